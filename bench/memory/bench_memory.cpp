// bench_memory: what the mixer keeps resident for its inputs, and whether a long run with
// connection churn makes it grow. Not a Google Benchmark program: each mode takes seconds to
// minutes and prints memory, not times.
//
//   bench_memory [--inputs 1,16,64] [--seconds 5] [--fps 30]
//       For each input count, in a process of its own (so that each peak is its own): a mixer
//       graph with that many connected 1920 x 1080 RGB32 inputs laid out as a grid, streaming
//       for the given seconds so that every input's texture and back texture are in use. Prints
//       peak and current resident memory above a baseline taken before the graph was built, per
//       input, and against two frames per input (staging frame and texture).
//
//   bench_memory --churn [--duration 600] [--sample 10] [--tolerance 1.0] [--fps 30]
//       Four 1080p inputs (RGB32, RGB24, YUY2, RGB565) stream while two more are connected and
//       disconnected over and over (stop, connect, run, stop, disconnect, run), the output is
//       reconnected every tenth cycle (the device and every texture made anew), and a thread calls
//       the control interface. Resident memory is sampled every --sample seconds (beside it the C
//       heap's memory in use and the live Direct3D objects, which tell a leak from memory the heap
//       keeps after it was freed); the series and its least-squares slope are printed, and the
//       exit code is 1 when the slope exceeds --tolerance MB per minute (2 for bad arguments or a
//       graph that cannot be built).
//
// The sources deliver from one frame the program holds once per format, without buffers of
// their own, so the memory above the baseline is the mixer's, its output's and the sink's.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "filter/filter.h"
#include "filter/input_pin.h"
#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"
#include "platform/d3d9/d3d9_testing.h"
#include "platform/media/base_filter.h"
#include "platform/media/base_pin.h"
#include "platform/media/filter_graph.h"
#include "platform/media/mtype.h"
#include "tests/filter/compose_harness.h"

using namespace std::chrono_literals;
using compose_test::FrameBytes;
using compose_test::PatternFrame;
using compose_test::VideoType;

namespace {

constexpr LONG kWidth = 1920;
constexpr LONG kHeight = 1080;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kFrameBytes = 1920.0 * 1080.0 * 4.0;  // one 32-bit 1080p frame

constexpr CLSID kSourceClsid{0x6C2F8B20, 0x3D5E, 0x4F90, {0xAB, 0x12, 0x22, 0x33, 0x44, 0x55, 0x66, 0x70}};
constexpr CLSID kSinkClsid{0x6C2F8B21, 0x3D5E, 0x4F90, {0xAB, 0x12, 0x22, 0x33, 0x44, 0x55, 0x66, 0x71}};

// ---- Resident memory ----

struct Resident {
    double current = 0;  // VmRSS, bytes
    double peak = 0;     // VmHWM, bytes
};

// Reads this process's resident set and its high-water mark from /proc/self/status.
Resident ReadResident()
{
    Resident r;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        const auto kb = [&](std::string_view key) {
            return std::strtod(line.c_str() + key.size(), nullptr) * 1024.0;
        };
        if (line.rfind("VmRSS:", 0) == 0) r.current = kb("VmRSS:");
        if (line.rfind("VmHWM:", 0) == 0) r.peak = kb("VmHWM:");
    }
    return r;
}

// Bytes the C heap has handed out and not taken back (small and large blocks): what the program
// holds, where the resident set also counts freed memory the heap keeps for reuse.
double HeapInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd);
}

// ---- A source that delivers one shared frame ----

// A sample whose bytes are a frame the program holds, read only. Owned by its source pin, which
// delivers it on one thread at a time; the count only follows the receiver's AddRef and Release.
class CSharedFrameSample final : public IMediaSample {
public:
    explicit CSharedFrameSample(std::span<const BYTE> frame)
        : m_pFrame(const_cast<BYTE*>(frame.data())), m_cbFrame(static_cast<LONG>(frame.size()))
    {
    }

    void SetTimes(REFERENCE_TIME tStart, REFERENCE_TIME tStop)
    {
        m_tStart = tStart;
        m_tStop = tStop;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_cRef); }
    ULONG Release() override { return static_cast<ULONG>(--m_cRef); }

    HRESULT GetPointer(BYTE** ppBuffer) override
    {
        if (ppBuffer == nullptr) return E_POINTER;
        *ppBuffer = m_pFrame;
        return S_OK;
    }
    LONG GetSize() override { return m_cbFrame; }
    HRESULT GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override
    {
        if (pStart == nullptr || pEnd == nullptr) return E_POINTER;
        *pStart = m_tStart;
        *pEnd = m_tStop;
        return S_OK;
    }
    HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT IsSyncPoint() override { return S_OK; }
    HRESULT SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    HRESULT IsPreroll() override { return S_FALSE; }
    HRESULT SetPreroll(BOOL) override { return E_NOTIMPL; }
    LONG GetActualDataLength() override { return m_cbFrame; }
    HRESULT SetActualDataLength(LONG) override { return E_NOTIMPL; }
    HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override
    {
        if (ppMediaType == nullptr) return E_POINTER;
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT IsDiscontinuity() override { return S_FALSE; }
    HRESULT SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    BYTE* m_pFrame;
    LONG m_cbFrame;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    std::atomic<long> m_cRef{1};
};

class CSharedFrameSource;

// The source's output pin. While active it delivers the shared frame on a thread of its own at
// the given rate, as a live source does; Inactive stops and joins that thread before the
// allocator is decommitted, so that no delivery outlives the stopped state.
class CSharedFramePin final : public CBaseOutputPin {
public:
    CSharedFramePin(CSharedFrameSource* pFilter, CCritSec* pLock, const CMediaType& mt,
                    std::span<const BYTE> frame, double fps);
    ~CSharedFramePin() override { StopStreaming(); }

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt != nullptr && *pmt == m_mt ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override
    {
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
        return pMediaType->Set(m_mt);
    }
    // The frames never travel in the allocator's buffers: one buffer of one byte satisfies the
    // connection, and the mixer's input states no requirements of its own.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override
    {
        pProperties->cBuffers = 1;
        pProperties->cbBuffer = 1;
        ALLOCATOR_PROPERTIES actual{};
        return pAlloc->SetProperties(pProperties, &actual);
    }
    HRESULT Active() override
    {
        const HRESULT hr = CBaseOutputPin::Active();
        if (SUCCEEDED(hr)) StartStreaming();
        return hr;
    }
    HRESULT Inactive() override
    {
        StopStreaming();
        return CBaseOutputPin::Inactive();
    }

    long long Delivered() const { return m_nDelivered.load(); }

private:
    void StartStreaming()
    {
        m_bStop = false;
        m_thread = std::thread([this] { Stream(); });
    }
    void StopStreaming()
    {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void Stream()
    {
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / m_fFps));
        const REFERENCE_TIME tFrame = static_cast<REFERENCE_TIME>(UNITS / m_fFps);
        auto next = std::chrono::steady_clock::now();
        while (!m_bStop) {
            m_sample.SetTimes(m_tNext, m_tNext + tFrame);
            m_tNext += tFrame;
            if (Deliver(&m_sample) == S_OK) ++m_nDelivered;
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    CMediaType m_mt;
    CSharedFrameSample m_sample;
    double m_fFps;
    REFERENCE_TIME m_tNext = 0;
    std::atomic<bool> m_bStop{true};
    std::atomic<long long> m_nDelivered{0};
    std::thread m_thread;
};

class CSharedFrameSource final : public CCritSec, public CBaseFilter {
public:
    static ComPtr<CSharedFrameSource> Create(const CMediaType& mt, std::span<const BYTE> frame, double fps)
    {
        return ComPtr<CSharedFrameSource>(new CSharedFrameSource(mt, frame, fps));
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    IPin* Pin() { return &m_pin; }
    long long Delivered() const { return m_pin.Delivered(); }

private:
    CSharedFrameSource(const CMediaType& mt, std::span<const BYTE> frame, double fps)
        : CBaseFilter(nullptr, nullptr, this, kSourceClsid), m_pin(this, this, mt, frame, fps)
    {
    }
    CSharedFramePin m_pin;
};

CSharedFramePin::CSharedFramePin(CSharedFrameSource* pFilter, CCritSec* pLock, const CMediaType& mt,
                                 std::span<const BYTE> frame, double fps)
    : CBaseOutputPin(nullptr, pFilter, pLock, nullptr, L"Out"), m_mt(mt), m_sample(frame), m_fFps(fps)
{
}

// ---- A sink that keeps nothing ----

// Takes any FORMAT_VideoInfo video from the framework's own allocator (the output's one frame)
// and counts what it receives; it records nothing, so that it never grows.
class CCountingSinkPin final : public CBaseInputPin {
public:
    CCountingSinkPin(CBaseFilter* pFilter, CCritSec* pLock)
        : CBaseInputPin(nullptr, pFilter, pLock, nullptr, L"In")
    {
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        if (pmt == nullptr) return E_POINTER;
        return *pmt->Type() == MEDIATYPE_Video && *pmt->FormatType() == FORMAT_VideoInfo
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* pSample) override
    {
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr == S_OK) ++m_nReceived;
        return hr;
    }
    long long Received() const { return m_nReceived.load(); }

private:
    std::atomic<long long> m_nReceived{0};
};

class CCountingSink final : public CCritSec, public CBaseFilter {
public:
    static ComPtr<CCountingSink> Create() { return ComPtr<CCountingSink>(new CCountingSink()); }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    IPin* Pin() { return &m_pin; }
    long long Received() const { return m_pin.Received(); }

private:
    CCountingSink() : CBaseFilter(nullptr, nullptr, this, kSinkClsid), m_pin(this, this) {}
    CCountingSinkPin m_pin;
};

// ---- The graph ----

// A graph with a mixer, a counting sink on its output and shared-frame sources on its inputs.
// Called from one controlling thread.
class CMixerGraph {
public:
    CMixerGraph() : m_pGraph(CFilterGraph::Create()), m_pSink(CCountingSink::Create())
    {
        HRESULT hr = S_OK;
        CUnknown* pUnknown = CFilter::CreateInstance(nullptr, &hr);
        if (pUnknown == nullptr || FAILED(hr)) throw std::runtime_error("mixer not created");
        if (FAILED(pUnknown->NonDelegatingQueryInterface(
                IID_IBaseFilter, reinterpret_cast<void**>(m_pMixerFilter.ReleaseAndGetAddressOf()))) ||
            FAILED(m_pMixerFilter->QueryInterface(
                IID_IOrvalenControl, reinterpret_cast<void**>(m_pControl.ReleaseAndGetAddressOf()))))
            throw std::runtime_error("mixer without its interfaces");
        m_pMixer = static_cast<CFilter*>(pUnknown);
        if (FAILED(m_pGraph->AddFilter(m_pMixerFilter.Get(), L"Orvalen")) ||
            FAILED(m_pGraph->AddFilter(m_pSink.Get(), L"Sink")))
            throw std::runtime_error("filters not added");
    }
    ~CMixerGraph()
    {
        (void)m_pGraph->Stop();
        m_pControl = nullptr;
        for (auto& pSource : m_sources) (void)m_pGraph->RemoveFilter(pSource.Get());
        (void)m_pGraph->RemoveFilter(m_pSink.Get());
        (void)m_pGraph->RemoveFilter(m_pMixerFilter.Get());
    }
    CMixerGraph(const CMixerGraph&) = delete;
    CMixerGraph& operator=(const CMixerGraph&) = delete;

    // A source of the frame, in the graph and not connected.
    CSharedFrameSource* AddSource(const CMediaType& mt, std::span<const BYTE> frame, double fps)
    {
        m_sources.push_back(CSharedFrameSource::Create(mt, frame, fps));
        if (FAILED(m_pGraph->AddFilter(m_sources.back().Get(), nullptr)))
            throw std::runtime_error("source not added");
        return m_sources.back().Get();
    }
    // Connects the source to the mixer's first unconnected input (the graph stopped).
    HRESULT ConnectInput(CSharedFrameSource* pSource, const CMediaType& mt)
    {
        IPin* pFree = nullptr;
        {
            CAutoLock lock(m_pMixer->FilterLock());
            for (int i = 0; i < m_pMixer->InputCount() && pFree == nullptr; ++i)
                if (!m_pMixer->GetInputPin(i)->IsConnected()) pFree = m_pMixer->GetInputPin(i);
        }
        return pFree != nullptr ? m_pGraph->Connect(pSource->Pin(), pFree, &mt) : VFW_E_NO_ACCEPTABLE_TYPES;
    }
    HRESULT DisconnectInput(CSharedFrameSource* pSource) { return m_pGraph->DisconnectPin(pSource->Pin()); }
    HRESULT ConnectOutput() { return m_pGraph->Connect(m_pMixer->OutputPin(), m_pSink->Pin()); }
    HRESULT DisconnectOutput() { return m_pGraph->DisconnectPin(m_pSink->Pin()); }
    HRESULT Run() { return m_pGraph->Run(); }
    HRESULT Stop() { return m_pGraph->Stop(); }
    // Takes every queued graph event (nobody else reads them); the number of error events.
    int DrainEvents()
    {
        int errors = 0;
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (m_pGraph->GetEvent(&code, &p1, &p2, 0) == S_OK)
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) ++errors;
        return errors;
    }

    IOrvalenControl* Control() { return m_pControl.Get(); }
    long long Composed() const { return m_pSink->Received(); }

private:
    ComPtr<CFilterGraph> m_pGraph;
    ComPtr<IBaseFilter> m_pMixerFilter;
    CFilter* m_pMixer = nullptr;
    ComPtr<IOrvalenControl> m_pControl;
    ComPtr<CCountingSink> m_pSink;
    std::vector<ComPtr<CSharedFrameSource>> m_sources;
};

// Lays n layers out as a square grid over the frame (input k in row k / side, column k % side),
// so that every texture is drawn.
void LayOutGrid(IOrvalenControl* pControl, int n)
{
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const float cell = 1.0f / static_cast<float>(side);
    for (int k = 0; k < n; ++k) {
        const float x = -0.5f + cell * (static_cast<float>(k % side) + 0.5f);
        const float y = 0.5f - cell * (static_cast<float>(k / side) + 0.5f);
        (void)pControl->SetScaling(k, cell, cell);
        (void)pControl->SetTranslation(k, x, y, 0.0f);
    }
}

// ---- Peak memory per input count ----

struct PeakResult {
    int inputs = 0;
    double baseline = 0;  // VmRSS before the graph
    double peak = 0;      // VmHWM at the end
    double current = 0;   // VmRSS at the end of streaming, graph still running
    long long delivered = 0;
    long long composed = 0;
    bool ok = false;
};

PeakResult MeasureInputs(int n, double seconds, double fps)
{
    PeakResult result;
    result.inputs = n;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kWidth, kHeight);
    const std::vector<BYTE> frame = PatternFrame(mt, 1);
    result.baseline = ReadResident().current;
    {
        CMixerGraph graph;
        std::vector<CSharedFrameSource*> sources;
        for (int k = 0; k < n; ++k) {
            sources.push_back(graph.AddSource(mt, frame, fps));
            if (FAILED(graph.ConnectInput(sources.back(), mt))) return result;
        }
        if (FAILED(graph.ConnectOutput())) return result;
        LayOutGrid(graph.Control(), n);
        if (FAILED(graph.Run())) return result;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const Resident r = ReadResident();
        result.current = r.current;
        result.peak = r.peak;
        (void)graph.Stop();
        for (CSharedFrameSource* p : sources) result.delivered += p->Delivered();
        result.composed = graph.Composed();
        result.ok = true;
    }
    return result;
}

// Runs MeasureInputs in a child process, so that the high-water mark is that run's alone.
PeakResult MeasureInChild(int n, double seconds, double fps)
{
    int fds[2];
    if (pipe(fds) != 0) return PeakResult{n};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        PeakResult r{n};
        try {
            r = MeasureInputs(n, seconds, fps);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_memory: %s\n", e.what());
        }
        const ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    PeakResult r{n};
    if (pid > 0) {
        if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = PeakResult{n};
        int status = 0;
        (void)waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return r;
}

int RunPeaks(const std::vector<int>& counts, double seconds, double fps)
{
    std::printf(
        "Resident memory of the mixer with N connected 1920x1080 RGB32 inputs, %.0f s of streaming\n"
        "at %.0f frames a second per input; MB = MiB, above a baseline taken before the graph.\n"
        "One frame is %.2f MB; the goal per input is two (staging frame and texture).\n\n",
        seconds, fps, kFrameBytes / kMiB);
    std::printf("%6s %10s %10s %10s %12s %12s %10s %10s\n", "inputs", "base MB", "peak MB", "RSS MB",
                "peak/input", "frames/input", "delivered", "composed");
    std::vector<PeakResult> results;
    for (int n : counts) {
        // One count alone runs in this process (as a heap profiler sees it); several, each in a
        // child of its own.
        const PeakResult r =
            counts.size() == 1 ? MeasureInputs(n, seconds, fps) : MeasureInChild(n, seconds, fps);
        if (!r.ok) {
            std::printf("%6d   the graph could not be built\n", n);
            return 2;
        }
        const double peak = r.peak - r.baseline;
        std::printf("%6d %10.1f %10.1f %10.1f %12.2f %12.2f %10lld %10lld\n", n, r.baseline / kMiB,
                    peak / kMiB, (r.current - r.baseline) / kMiB, peak / n / kMiB, peak / n / kFrameBytes,
                    r.delivered, r.composed);
        results.push_back(r);
    }
    if (results.size() >= 2) {
        // The cost of one more input, from the smallest and largest runs, and what is left for
        // the output (back buffer, depth buffer, read-back surface, the output's buffer) and
        // the rest of the graph.
        const PeakResult& a = results.front();
        const PeakResult& b = results.back();
        const double perInput = ((b.peak - b.baseline) - (a.peak - a.baseline)) / (b.inputs - a.inputs);
        const double fixed = (a.peak - a.baseline) - perInput * a.inputs;
        std::printf("\nEach further input: %.2f MB peak = %.2f frames (goal 2.00).\n", perInput / kMiB,
                    perInput / kFrameBytes);
        std::printf(
            "Output and graph: %.1f MB peak = %.2f frames (the output's share: a back buffer, a read-back\n"
            "surface and an output buffer of one frame each, and a 16-bit depth buffer: 3.50 frames).\n",
            fixed / kMiB, fixed / kFrameBytes);
    }
    return 0;
}

// ---- Churn ----

// Calls the control interface's setters and getters over the inputs until stopped, a little
// slower than a user dragging a slider, with placements kept inside the frame.
void CallControls(IOrvalenControl* c, std::atomic<bool>& stop)
{
    unsigned n = 7;
    while (!stop) {
        n = n * 1103515245u + 12345u;
        int count = 0;
        (void)c->GetInputCount(&count);
        const int index = count > 0 ? static_cast<int>((n >> 16) % static_cast<unsigned>(count)) : 0;
        const float f = static_cast<float>((n >> 8) % 100) / 100.0f;
        float x = 0, y = 0, z = 0;
        float m[16] = {};
        BOOL b = FALSE;
        (void)c->SetScaling(index, 0.25f + f / 2, 0.75f - f / 2);
        (void)c->GetScaling(index, &x, &y);
        (void)c->SetRotation(index, 0.0f, 0.0f, 2.0f * std::numbers::pi_v<float> * f);
        (void)c->GetRotation(index, &x, &y, &z);
        (void)c->SetTranslation(index, f - 0.5f, 0.5f - f, 0.0f);
        (void)c->GetTranslation(index, &x, &y, &z);
        (void)c->SetAlpha(index, f);
        (void)c->GetAlpha(index, &x);
        (void)c->SetDepthTest(index, (n & 8) ? TRUE : FALSE);
        (void)c->SetInputVisible(index, (n & 16) ? TRUE : FALSE);
        (void)c->GetInputVisible(index, &b);
        (void)c->GetTransform(index, m);
        BSTR name = nullptr;
        if (SUCCEEDED(c->GetInputName(index, &name))) SysFreeString(name);
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(c->GetInputMediaType(index, &mt))) FreeMediaType(mt);
        std::this_thread::sleep_for(2ms);
    }
}

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d != 0 ? (n * sxy - sx * sy) / d : 0.0;
}

int RunChurn(double duration, double sampleEvery, double tolerance, double fps)
{
    const std::vector<const GUID*> subtypes = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_YUY2,
                                               &MEDIASUBTYPE_RGB565};
    std::vector<CMediaType> types;
    std::vector<std::vector<BYTE>> frames;
    for (std::size_t k = 0; k < subtypes.size(); ++k) {
        types.push_back(VideoType(*subtypes[k], kWidth, kHeight));
        frames.push_back(PatternFrame(types.back(), static_cast<unsigned>(k)));
    }

    CMixerGraph graph;
    std::vector<CSharedFrameSource*> streaming;
    for (std::size_t k = 0; k < types.size(); ++k) {
        streaming.push_back(graph.AddSource(types[k], frames[k], fps));
        if (FAILED(graph.ConnectInput(streaming.back(), types[k]))) return 2;
    }
    // The churned inputs: an RGB32 and a YUY2 one.
    CSharedFrameSource* spares[2] = {graph.AddSource(types[0], frames[0], fps),
                                     graph.AddSource(types[2], frames[2], fps)};
    const CMediaType* spareTypes[2] = {&types[0], &types[2]};
    if (FAILED(graph.ConnectOutput())) return 2;
    LayOutGrid(graph.Control(), static_cast<int>(types.size()));
    if (FAILED(graph.Run())) return 2;

    std::printf(
        "Connection churn at 1920x1080: 4 inputs streaming at %.0f frames a second, 2 inputs connected\n"
        "and disconnected in turn, the output reconnected every tenth cycle, control calls; RSS every\n"
        "%.0f s for %.0f s. MB = MiB.\n\n",
        fps, sampleEvery, duration);
    std::printf("%8s %10s %10s %12s %8s %10s %8s\n", "time s", "RSS MB", "heap MB", "D3D objects", "cycles",
                "composed", "errors");

    std::atomic<bool> stop{false};
    std::thread controls([&] { CallControls(graph.Control(), stop); });
    long long cycles = 0;
    int errors = 0;
    std::vector<double> times, rss;
    const auto start = std::chrono::steady_clock::now();
    auto nextSample = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(sampleEvery));
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(duration));
    // The graph connects only while stopped, so every step stops it, changes it and runs it again.
    while (std::chrono::steady_clock::now() < end) {
        const int which = static_cast<int>(cycles % 2);
        (void)graph.Stop();
        (void)graph.ConnectInput(spares[which], *spareTypes[which]);
        if (cycles % 10 == 9) {
            (void)graph.DisconnectOutput();
            (void)graph.ConnectOutput();
        }
        (void)graph.Run();
        std::this_thread::sleep_for(60ms);
        (void)graph.Stop();
        (void)graph.DisconnectInput(spares[which]);
        (void)graph.Run();
        std::this_thread::sleep_for(60ms);
        ++cycles;
        errors += graph.DrainEvents();

        if (std::chrono::steady_clock::now() >= nextSample) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double r = ReadResident().current / kMiB;
            times.push_back(t);
            rss.push_back(r);
            std::printf("%8.0f %10.1f %10.1f %12ld %8lld %10lld %8d\n", t, r, HeapInUse() / kMiB,
                        LiveD3D9ObjectCountForTesting(), cycles, graph.Composed(), errors);
            std::fflush(stdout);
            nextSample += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(sampleEvery));
        }
    }
    stop = true;
    controls.join();
    (void)graph.Stop();

    long long delivered = 0;
    for (CSharedFrameSource* p : streaming) delivered += p->Delivered();
    std::printf("\nSeries (MB):");
    for (double r : rss) std::printf(" %.1f", r);
    std::printf("\n");
    if (rss.size() < 3) {
        std::printf("Too few samples for a slope: run longer than three sample intervals.\n");
        return 2;
    }
    const double slope = Slope(times, rss) * 60.0;
    const auto [lo, hi] = std::minmax_element(rss.begin(), rss.end());
    std::printf(
        "%lld churn cycles, %lld frames delivered by the streaming inputs, %lld composed, %d error "
        "events.\nRSS %.1f .. %.1f MB; least-squares slope %+.3f MB per minute (tolerance %.3f).\n",
        cycles, delivered, graph.Composed(), errors, *lo, *hi, slope, tolerance);
    if (slope > tolerance) {
        std::printf("GROWTH: resident memory rises faster than the tolerance.\n");
        return 1;
    }
    std::printf("No growth.\n");
    return 0;
}

// ---- Arguments ----

bool ParseNumber(std::string_view text, double* pValue)
{
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, *pValue);
    return ec == std::errc() && p == end;
}

bool ParseCounts(std::string_view text, std::vector<int>* pCounts)
{
    pCounts->clear();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int n = 0;
        const auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        if (ec != std::errc() || p != item.data() + item.size() || n < 1 || n > 64) return false;
        pCounts->push_back(n);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return !pCounts->empty();
}

int Usage()
{
    std::fprintf(
        stderr,
        "usage: bench_memory [--inputs N,N,...] [--seconds S] [--fps F]\n"
        "       bench_memory --churn [--duration S] [--sample S] [--tolerance MB_PER_MINUTE] [--fps F]\n"
        "Input counts run from 1 to 64; durations, rates and\n"
        "the tolerance are numbers above 0.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    bool churn = false;
    std::vector<int> counts = {1, 16, 64};
    double seconds = 5, fps = 30, duration = 600, sampleEvery = 10, tolerance = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string_view value = hasValue ? std::string_view(argv[i + 1]) : std::string_view();
        double* pNumber = arg == "--seconds"     ? &seconds
                          : arg == "--fps"       ? &fps
                          : arg == "--duration"  ? &duration
                          : arg == "--sample"    ? &sampleEvery
                          : arg == "--tolerance" ? &tolerance
                                                 : nullptr;
        if (arg == "--churn") {
            churn = true;
        } else if (arg == "--inputs" && hasValue && ParseCounts(value, &counts)) {
            ++i;
        } else if (pNumber != nullptr && hasValue && ParseNumber(value, pNumber) && *pNumber > 0 &&
                   std::isfinite(*pNumber)) {
            ++i;
        } else {
            return Usage();
        }
    }
    try {
        return churn ? RunChurn(duration, sampleEvery, tolerance, fps) : RunPeaks(counts, seconds, fps);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_memory: %s\n", e.what());
        return 2;
    }
}
