// CCaptureSink: a renderer for tests that keeps everything it receives: each sample's data,
// times, flags and announced type, the connection type, and the end-of-stream, flush and
// new-segment calls. It can be told which types to accept and offer, what allocator
// requirements to state, what to return from Receive, and to block in Receive (as a paused
// renderer does) until released, flushed or stopped.
//
// Threads: the streaming thread calls Receive; tests read the results from their own thread.
// m_cs guards everything recorded and the blocking switch; it is never held while a caller
// waits for anything but the release of a block.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/media/renderer.h"

// CLSID of the capture sink (a value of this project's own).
inline constexpr CLSID CLSID_CaptureSink{
    0x4F7A1C02, 0x5B1E, 0x4C39, {0x9A, 0x51, 0x2D, 0x7E, 0x1B, 0x60, 0xC3, 0x11}};

struct CapturedSample {
    std::vector<BYTE> data;     // the first GetActualDataLength() bytes
    LONG cbSize = 0;            // the buffer's size
    REFERENCE_TIME tStart = 0;  // valid when dwSampleFlags has AM_SAMPLE_TIMEVALID
    REFERENCE_TIME tStop = 0;   // valid when dwSampleFlags has AM_SAMPLE_STOPVALID
    DWORD dwSampleFlags = 0;    // AM_SAMPLE_* as the input pin recorded them
    DWORD dwTypeSpecificFlags = 0;
    bool bMediaTimeValid = false;
    LONGLONG mtStart = 0;
    LONGLONG mtStop = 0;
    bool bHasMediaType = false;  // the sample announced a type
    CMediaType mediaType;
};

struct CapturedSegment {
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    double dRate;
};

class CCaptureSink : public CBaseRenderer {
public:
    // A new sink with one reference for the caller.
    static ComPtr<CCaptureSink> Create();
    CCaptureSink(IUnknown* pUnk, HRESULT* phr);

    // Configuration (before connecting).
    // Types the sink accepts: empty accepts every type with a major type; a type matches when its
    // major type, subtype and format type are equal (format blocks are not compared).
    void SetAcceptedTypes(std::vector<CMediaType> types);
    // Refuses every type (a peer that agrees to nothing).
    void SetRefuseAllTypes(bool bRefuse);
    // Types offered by the input's enumerator.
    void SetOfferedTypes(std::vector<CMediaType> types);
    // Requirements stated through GetAllocatorRequirements (none unless set).
    void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props);
    // What Receive returns for each accepted sample (recorded all the same).
    void SetReceiveResult(HRESULT hr);

    // Blocking: while set, each Receive records its sample and then waits until ReleaseBlocked,
    // SetBlocking(false), a flush or Stop. A flush returns S_FALSE, Stop VFW_E_WRONG_STATE.
    void SetBlocking(bool bBlock);
    void ReleaseBlocked();
    // Waits until a Receive is blocked; false on time-out.
    bool WaitUntilBlocked(int msTimeout);

    // Results.
    std::vector<CapturedSample> Samples();
    std::size_t SampleCount();
    // Waits until at least n samples have been received; false on time-out.
    bool WaitForSamples(std::size_t n, int msTimeout);
    // End-of-stream calls since the sink last left the stopped state (samples and the other
    // counts are kept across runs until ClearSamples).
    bool WaitForEndOfStream(int msTimeout);
    int EndOfStreamCount();
    int BeginFlushCount();
    int EndFlushCount();
    std::vector<CapturedSegment> Segments();
    // The connection type of the input (empty when unconnected).
    CMediaType ConnectionType();
    void ClearSamples();

    IPin* Pin() { return InputPin(); }

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT DoRenderSample(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;

protected:
    ~CCaptureSink() override = default;

private:
    enum class Wake { None, Released, Flushed, Stopped };

    std::mutex m_cs;
    std::condition_variable m_cv;
    std::vector<CMediaType> m_accepted;       // guarded by m_cs
    std::vector<CMediaType> m_offered;        // guarded by m_cs
    bool m_bRefuseAll = false;                // guarded by m_cs
    bool m_bHasRequirements = false;          // guarded by m_cs
    ALLOCATOR_PROPERTIES m_requirements{};    // guarded by m_cs
    HRESULT m_hrReceive = S_OK;               // guarded by m_cs
    bool m_bBlock = false;                    // guarded by m_cs
    int m_nBlocked = 0;                       // callers waiting in Receive; guarded by m_cs
    unsigned m_nReleaseGeneration = 0;        // bumped by each release; guarded by m_cs
    Wake m_lastWake = Wake::None;             // why the last release happened; guarded by m_cs
    std::vector<CapturedSample> m_samples;    // guarded by m_cs
    std::vector<CapturedSegment> m_segments;  // guarded by m_cs
    int m_nEndOfStream = 0;                   // guarded by m_cs
    int m_nBeginFlush = 0;                    // guarded by m_cs
    int m_nEndFlush = 0;                      // guarded by m_cs
};
