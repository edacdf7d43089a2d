// CFilterGraph: a filter graph with a reference clock and an event queue.
//
// The graph holds one reference on each filter it contains and tells each filter about itself
// through JoinFilterGraph. It connects output pins to input pins (with a given type or by the
// pins' own agreement), and moves all filters together between stopped, paused and running,
// always downstream filters before the filters that feed them, so that a filter never delivers
// into one that is not yet ready (or no longer running).
//
// Events: filters post through IMediaEventSink. EC_COMPLETE is queued once every renderer (a
// filter with connected inputs and no output pins) has posted it since the graph last left the
// stopped state; every other event is queued as posted. WaitForCompletion ends with the first of
// EC_COMPLETE, EC_ERRORABORT, EC_USERABORT and EC_STREAM_ERROR_STOPPED.
//
// Threads: the C++ API and IFilterGraph are called from one controlling thread at a time
// (m_csGraph serialises them); Notify comes from any thread (m_csEvents).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/unknown.h"
#include "platform/media/crit_sec.h"
#include "platform/media/interfaces.h"
#include "platform/media/system_clock.h"

struct GraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class CFilterGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    ORVALEN_DECLARE_IUNKNOWN

    // A new graph with one reference for the caller.
    static ComPtr<CFilterGraph> Create();
    explicit CFilterGraph(IUnknown* pUnk = nullptr);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph. AddFilter fails with VFW_E_DUPLICATE_NAME for a name already used; a null
    // name gets "Filter N". RemoveFilter stops the filter, disconnects its pins and releases it.
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) override;
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) override;
    HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) override;
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override;

    // IMediaEventSink
    HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // Connects an output pin to an input pin: with pmt when given, else by the pins' agreement.
    // Both pins must belong to filters in this graph (VFW_E_NOT_IN_GRAPH) and the graph must be
    // stopped (VFW_E_NOT_STOPPED). Without pmt, when the pins cannot connect directly and COM is
    // initialised on the calling thread, the graph tries to put one filter between them, as
    // automatic graph building does: the filter mapper's filters whose merit is above
    // MERIT_DO_NOT_USE and that have an input taking a type the output offers, highest merit first
    // (platform/media/graph_builder.cpp). The first that connects on both sides stays in the graph;
    // when none does, the direct connection's failure is returned and the graph is as it was.
    HRESULT Connect(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt = nullptr);
    // Disconnects both ends of the connection that pPin is part of.
    HRESULT DisconnectPin(IPin* pPin);

    // State changes of every filter, downstream filters first. Run from stopped pauses first;
    // its start time is the clock's time plus a short lead so that every filter is running
    // before the first sample is due. Run after a Pause from running picks a start time at which
    // the stream time goes on from where the pause left it. The first failure is returned; Stop
    // stops every filter whatever they return.
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // The graph's state in *pState; VFW_S_STATE_INTERMEDIATE while a filter has not completed its
    // change within dwMSecs (a source still cueing its first sample after Pause), else S_OK. A
    // caller that wants the first samples on time pauses, waits here, then runs.
    HRESULT GetState(DWORD dwMSecs, FILTER_STATE* pState);
    FILTER_STATE State() const { return m_State; }

    // Waits for the end of the stream (see the header comment). S_OK with the event's code in
    // *pEvCode; E_ABORT when the time-out passes first; VFW_E_WRONG_STATE while stopped.
    HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode);
    // Takes the oldest event, waiting up to msTimeout; E_ABORT when none comes.
    HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout);
    // Every queued event, oldest first, without taking them.
    std::vector<GraphEvent> PeekEventsForTesting();

    IReferenceClock* Clock()
    {
        CAutoLock lock(&m_csGraph);
        return m_pClock.Get();
    }
    // Replaces the clock given to the filters at the next state change (null: the filters run
    // without a clock).
    void SetClock(IReferenceClock* pClock);

    // The filters in the order they were added (references for the caller).
    std::vector<ComPtr<IBaseFilter>> Filters();

    // A readable description: each filter with its pins, directions, peers and connection types.
    std::string Dump();

protected:
    ~CFilterGraph() override;

private:
    struct Entry {
        ComPtr<IBaseFilter> pFilter;
        std::wstring name;
    };

    bool ContainsFilterOfPin(IPin* pPin) ORVALEN_REQUIRES(m_csGraph);
    // The intermediate step of Connect; a failure when no registered filter bridges the pins.
    HRESULT ConnectThroughIntermediateLocked(IPin* pOut, IPin* pIn) ORVALEN_REQUIRES(m_csGraph);
    // Filters ordered so that each comes before the filters that deliver to it.
    std::vector<IBaseFilter*> DownstreamFirstOrder() ORVALEN_REQUIRES(m_csGraph);
    bool IsRenderer(IBaseFilter* pFilter);
    void ResetCompletion() ORVALEN_REQUIRES(m_csGraph);
    HRESULT PauseLocked() ORVALEN_REQUIRES(m_csGraph);

    CCritSec m_csGraph;
    std::vector<Entry> m_filters ORVALEN_GUARDED_BY(m_csGraph);
    ComPtr<IReferenceClock> m_pClock ORVALEN_GUARDED_BY(m_csGraph);
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    int m_nNextName ORVALEN_GUARDED_BY(m_csGraph) = 1;
    REFERENCE_TIME m_rtRunStart ORVALEN_GUARDED_BY(m_csGraph) = 0;      // start time of the last Run
    REFERENCE_TIME m_rtPausedStream ORVALEN_GUARDED_BY(m_csGraph) = 0;  // stream time when paused
    bool m_bResume ORVALEN_GUARDED_BY(m_csGraph) = false;               // paused from running since

    std::mutex m_csEvents;
    std::condition_variable m_cvEvents;
    std::deque<GraphEvent> m_events;                 // guarded by m_csEvents
    std::vector<IBaseFilter*> m_completedRenderers;  // weak; guarded by m_csEvents
    std::vector<IBaseFilter*> m_renderers;           // weak, found when leaving stopped; m_csEvents
    bool m_bCompleteSent = false;                    // guarded by m_csEvents
    LONG m_lCompletionCode = 0;                      // 0 until the stream ends; m_csEvents
};
