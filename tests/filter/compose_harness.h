// Test harness for the mixer's streaming path: a source that pushes exactly the frames and sample
// properties a test gives it, a sink that records every sample it receives (and can block in
// Receive as a paused renderer does), and a rig that puts them into a real filter graph around a
// mixer, with the performance counter replaced by a test clock.
//
// Threads: Push may be called from any thread (one per source at most); the sink records under
// its own mutex and its accessors copy what was recorded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "filter/filter.h"
#include "filter/input_pin.h"
#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/media/allocator.h"
#include "platform/media/base_filter.h"
#include "platform/media/base_pin.h"
#include "platform/media/filter_graph.h"
#include "platform/media/mtype.h"
#include "platform/win/win_testing.h"

namespace compose_test {

// A FORMAT_VideoInfo video type of the subtype (RGB32, RGB24, RGB565 or YUY2), with biHeight as
// given (negative: top-down RGB), biSizeImage and the sample size of one packed frame.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame = 333333);

// Bytes of one packed frame of the type.
std::size_t FrameBytes(const AM_MEDIA_TYPE& mt);

// What a pushed sample carries besides its data.
struct SampleFields {
    DWORD flags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT;  // AM_SAMPLE_*
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 333333;
    DWORD typeSpecificFlags = 0;
    std::optional<std::pair<LONGLONG, LONGLONG>> mediaTime;
    const AM_MEDIA_TYPE* pNewType = nullptr;  // announced with the sample (AM_SAMPLE_TYPECHANGED)
};

class CFrameSource;

class CFrameSourcePin : public CBaseOutputPin {
public:
    CFrameSourcePin(CFrameSource* pFilter, CCritSec* pLock, const CMediaType& mt, LONG cbBuffer,
                    LONG cBuffers);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;

    HRESULT Push(std::span<const BYTE> data, const SampleFields& fields);

private:
    CMediaType m_mtOffered;
    LONG m_cbBuffer;
    LONG m_cBuffers;
};

// A filter with one output pin "Out" that offers exactly one type and delivers, on the caller's
// thread, the frames given to Push. Its buffers hold cbBuffer bytes (one frame by default); it
// asks its allocator for cBuffers of them (one by default).
class CFrameSource : public CCritSec, public CBaseFilter {
public:
    static ComPtr<CFrameSource> Create(const CMediaType& mt, LONG cbBuffer = 0, LONG cBuffers = 1);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    IPin* Pin() { return &m_pin; }
    const CMediaType& Type() const { return m_mt; }
    // Copies data (at most one buffer) into a delivery buffer with the given fields and
    // delivers it: the result of the mixer input's Receive, or the allocator's failure.
    HRESULT Push(std::span<const BYTE> data, const SampleFields& fields = {})
    {
        return m_pin.Push(data, fields);
    }

private:
    CFrameSource(const CMediaType& mt, LONG cbBuffer, LONG cBuffers);

    CMediaType m_mt;
    CFrameSourcePin m_pin;
};

// One sample as the sink saw it.
struct CapturedSample {
    std::vector<BYTE> data;  // GetSize() bytes
    LONG lActual = 0;
    HRESULT hrTime = E_FAIL;
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    bool bSyncPoint = false;
    bool bDiscontinuity = false;
    bool bPreroll = false;
    HRESULT hrMediaTime = E_FAIL;
    LONGLONG mtStart = 0;
    LONGLONG mtStop = 0;
    bool bHasProps2 = false;  // the sample offered IMediaSample2
    DWORD dwSampleFlags = 0;  // from IMediaSample2
    DWORD dwTypeSpecificFlags = 0;
};

// What one GetBuffer call on the sink's allocator asked for: the time hints given, if any, and
// the flags.
struct BufferRequest {
    std::optional<REFERENCE_TIME> tStart, tStop;
    DWORD dwFlags = 0;
};

class CFrameSink;
class CRecordingAllocator;

class CFrameSinkPin : public CBaseInputPin {
public:
    CFrameSinkPin(CFrameSink* pFilter, CCritSec* pLock);
    ~CFrameSinkPin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    friend class CFrameSink;
    CFrameSink* m_pSink;
};

// A renderer-like filter with one input pin "In" that accepts any FORMAT_VideoInfo video and
// keeps every sample it receives. It offers its own memory allocator, or one whose samples offer
// only IMediaSample (not IMediaSample2) when asked.
class CFrameSink : public CCritSec, public CBaseFilter {
public:
    static ComPtr<CFrameSink> Create(bool plainSamples = false);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    IPin* Pin() { return &m_pin; }

    std::vector<CapturedSample> Samples();
    std::size_t SampleCount();
    int EndOfStreamCount();
    int BeginFlushCount();
    int EndFlushCount();
    std::vector<std::tuple<REFERENCE_TIME, REFERENCE_TIME, double>> Segments();

    // The allocator the sink offers (its faults can be set by a test).
    CMemAllocator* Allocator() { return m_pMemAllocator.Get(); }
    // Every GetBuffer call made on the sink's allocator, in order.
    std::vector<BufferRequest> BufferRequests();
    // The next Receive calls return hr after recording (S_FALSE, say).
    void SetReceiveResult(HRESULT hr);
    // While cleared, samples are counted with their properties but their data is not copied.
    void SetKeepData(bool keep);
    // While set, Receive waits (before recording) until released or until a flush begins.
    void SetBlocking(bool block);
    // Waits until a Receive is blocked; false after the time-out.
    bool WaitUntilBlocked(int msTimeout);

private:
    friend class CFrameSinkPin;
    explicit CFrameSink(bool plainSamples);

    CFrameSinkPin m_pin;
    ComPtr<CMemAllocator> m_pMemAllocator;
    ComPtr<CRecordingAllocator> m_pRecorder;  // over m_pMemAllocator
    ComPtr<IMemAllocator> m_pOffered;         // m_pRecorder as an IMemAllocator

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<CapturedSample> m_samples;
    int m_nEndOfStream = 0;
    int m_nBeginFlush = 0;
    int m_nEndFlush = 0;
    bool m_bFlushing = false;
    bool m_bBlock = false;
    bool m_bKeepData = true;
    int m_nBlocked = 0;
    HRESULT m_hrReceive = S_OK;
    std::vector<std::tuple<REFERENCE_TIME, REFERENCE_TIME, double>> m_segments;
};

// A graph with a mixer, sources on its inputs and a sink on its output, and a test clock whose
// frequency makes one frame interval (1/30 s) exactly kFrameTicks ticks.
class CMixerRig {
public:
    static constexpr LONGLONG kFrequency = 30'000'000;
    static constexpr LONGLONG kFrameTicks = kFrequency / 30;

    // plainOutputSamples: the sink's samples offer IMediaSample only. realClock: the steady
    // performance counter instead of the test clock (for tests that stream in real time).
    explicit CMixerRig(bool plainOutputSamples = false, bool realClock = false);
    ~CMixerRig();
    CMixerRig(const CMixerRig&) = delete;
    CMixerRig& operator=(const CMixerRig&) = delete;

    // A source of this type connected to the mixer's first unconnected input; its index.
    int AddInput(const CMediaType& mt, LONG cbBuffer = 0, LONG cBuffers = 1);
    // A source that is not connected (for connection churn).
    ComPtr<CFrameSource> MakeSource(const CMediaType& mt);
    // Connects the mixer's output to the sink, with the given type or by agreement.
    HRESULT ConnectOutput(const AM_MEDIA_TYPE* pmt = nullptr);

    HRESULT Run() { return m_pGraph->Run(); }
    // Runs the graph as if a frame had just been let through at the clock's current reading, so
    // that pushes before the clock moves on reach the textures without making frames.
    HRESULT RunAfterAFrame();
    HRESULT Pause() { return m_pGraph->Pause(); }
    HRESULT Stop() { return m_pGraph->Stop(); }

    // Moves the clock on by one frame interval, then pushes the frame into input k.
    HRESULT PushDue(int k, std::span<const BYTE> data, const SampleFields& fields = {});
    // Pushes without moving the clock.
    HRESULT Push(int k, std::span<const BYTE> data, const SampleFields& fields = {});

    CFilter* Mixer() { return m_pMixer; }
    IOrvalenControl* Control() { return m_pControl.Get(); }
    CFrameSink* Sink() { return m_pSink.Get(); }
    CFrameSource* Source(int k) { return m_sources.at(static_cast<std::size_t>(k)).Get(); }
    CFilterGraph* Graph() { return m_pGraph.Get(); }
    CTestClockScope& Clock() { return m_clock; }
    // The mixer's input pin at list position k, and its output pin.
    IPin* InputPin(int k);
    IPin* OutputPin();

private:
    CTestClockScope m_clock{1'000'000'000, kFrequency};
    CD3D9TestScope m_d3dScope;
    ComPtr<CFilterGraph> m_pGraph;
    ComPtr<IBaseFilter> m_pMixerFilter;
    CFilter* m_pMixer = nullptr;
    ComPtr<IOrvalenControl> m_pControl;
    ComPtr<CFrameSink> m_pSink;
    std::vector<ComPtr<CFrameSource>> m_sources;       // on inputs 0, 1, ... in order
    std::vector<ComPtr<CFrameSource>> m_spareSources;  // made by MakeSource
};

// A packed frame of the type with every pixel `pixel`: its bytes repeated, so it holds one pixel
// of the format (a macropixel Y0 U Y1 V for YUY2; 4 bytes of RGB32 alone also fill RGB32).
std::vector<BYTE> SolidFrame(const AM_MEDIA_TYPE& mt, std::span<const BYTE> pixel);
// An RGB32 frame as it comes out of the renderer: the fourth byte of every pixel is 255, whatever
// the input's was (the layer textures and the back buffer carry no alpha).
std::vector<BYTE> WithOpaqueX(std::vector<BYTE> frame);
// Bytes deterministic in (seed, position): a picture with no two rows alike.
std::vector<BYTE> PatternFrame(const AM_MEDIA_TYPE& mt, unsigned seed);

}  // namespace compose_test
