#include "platform/media/filter_graph.h"

#include <algorithm>
#include <cwchar>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "platform/media/mtype.h"

namespace {

// Run starts the stream this far after the clock's present, so that every filter has been told
// to run before its first sample is due.
constexpr REFERENCE_TIME kRunLead = UNITS / 100;  // 10 ms

std::string Narrow(const std::wstring& w)
{
    std::string s;
    s.reserve(w.size());
    for (wchar_t c : w) s.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    return s;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* pFilter)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pEnum;
    if (FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()))) return pins;
    for (;;) {
        IPin* pPin = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &pPin, &fetched) != S_OK || fetched != 1) break;
        pins.push_back(ComPtr<IPin>::Adopt(pPin));
    }
    return pins;
}

PIN_DIRECTION DirectionOf(IPin* pPin)
{
    PIN_DIRECTION dir = PINDIR_INPUT;
    (void)pPin->QueryDirection(&dir);
    return dir;
}

ComPtr<IBaseFilter> FilterOfPin(IPin* pPin)
{
    PIN_INFO info{};
    if (FAILED(pPin->QueryPinInfo(&info))) return nullptr;
    return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

// The same object seen through IUnknown, for identity comparisons.
IUnknown* Identity(IUnknown* p)
{
    IUnknown* pUnk = nullptr;
    if (p == nullptr || FAILED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk))))
        return nullptr;
    pUnk->Release();  // the object stays alive through p
    return pUnk;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filter enumerator over a snapshot of the graph's filters.

namespace {

class CEnumFilters : public CUnknown, public IEnumFilters {
public:
    ORVALEN_DECLARE_IUNKNOWN
    explicit CEnumFilters(std::vector<ComPtr<IBaseFilter>> filters, std::size_t position = 0)
        : CUnknown(nullptr), m_filters(std::move(filters)), m_position(position)
    {
    }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IEnumFilters || riid == IID_IUnknown)
            return GetInterface(static_cast<IEnumFilters*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override
    {
        if (ppFilter == nullptr) return E_POINTER;
        if (pcFetched == nullptr && cFilters > 1) return E_INVALIDARG;
        ULONG fetched = 0;
        while (fetched < cFilters && m_position < m_filters.size()) {
            ppFilter[fetched] = m_filters[m_position++].Get();
            ppFilter[fetched++]->AddRef();
        }
        if (pcFetched != nullptr) *pcFetched = fetched;
        return fetched == cFilters ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) override
    {
        if (m_filters.size() - m_position < cFilters) {
            m_position = m_filters.size();
            return S_FALSE;
        }
        m_position += cFilters;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) override
    {
        if (ppEnum == nullptr) return E_POINTER;
        auto* pEnum = new CEnumFilters(m_filters, m_position);
        return GetInterface(static_cast<IEnumFilters*>(pEnum), reinterpret_cast<void**>(ppEnum));
    }

private:
    ~CEnumFilters() override = default;
    std::vector<ComPtr<IBaseFilter>> m_filters;
    std::size_t m_position;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// CFilterGraph

ComPtr<CFilterGraph> CFilterGraph::Create()
{
    return ComPtr<CFilterGraph>(new CFilterGraph(nullptr));
}

CFilterGraph::CFilterGraph(IUnknown* pUnk) : CUnknown(pUnk)
{
    m_pClock = ComPtr<IReferenceClock>(new CSystemClock(nullptr));
}

CFilterGraph::~CFilterGraph()
{
    // Tear down as an application would: stop, break every connection, let every filter go.
    (void)Stop();
    std::vector<Entry> filters;
    {
        CAutoLock lock(&m_csGraph);
        for (Entry& e : m_filters)
            for (ComPtr<IPin>& pin : PinsOf(e.pFilter.Get())) (void)pin->Disconnect();
        filters.swap(m_filters);
    }
    for (Entry& e : filters) {
        (void)e.pFilter->SetSyncSource(nullptr);
        (void)e.pFilter->JoinFilterGraph(nullptr, nullptr);
    }
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName)
{
    if (pFilter == nullptr) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    IUnknown* id = Identity(pFilter);
    for (const Entry& e : m_filters)
        if (Identity(e.pFilter.Get()) == id) return E_INVALIDARG;  // already in the graph

    std::wstring name;
    if (pName != nullptr && *pName != L'\0') {
        name = pName;
        for (const Entry& e : m_filters)
            if (e.name == name) return VFW_E_DUPLICATE_NAME;
    } else {
        for (;;) {
            name = L"Filter " + std::to_wstring(m_nNextName++);
            if (std::none_of(m_filters.begin(), m_filters.end(),
                             [&](const Entry& e) { return e.name == name; }))
                break;
        }
    }
    HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
    if (FAILED(hr)) return hr;
    hr = pFilter->SetSyncSource(m_pClock.Get());
    if (FAILED(hr)) {
        (void)pFilter->JoinFilterGraph(nullptr, nullptr);
        return hr;
    }
    m_filters.push_back(Entry{ComPtr<IBaseFilter>(pFilter), name});
    return S_OK;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* pFilter)
{
    if (pFilter == nullptr) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    IUnknown* id = Identity(pFilter);
    auto it = std::find_if(m_filters.begin(), m_filters.end(),
                           [&](const Entry& e) { return Identity(e.pFilter.Get()) == id; });
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    (void)pFilter->Stop();
    for (ComPtr<IPin>& pin : PinsOf(pFilter)) (void)DisconnectPin(pin.Get());
    (void)pFilter->SetSyncSource(nullptr);
    (void)pFilter->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(it);
    return S_OK;
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** ppEnum)
{
    if (ppEnum == nullptr) return E_POINTER;
    auto* pEnum = new CEnumFilters(Filters());
    return GetInterface(static_cast<IEnumFilters*>(pEnum), reinterpret_cast<void**>(ppEnum));
}

HRESULT CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter)
{
    if (pName == nullptr || ppFilter == nullptr) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    *ppFilter = nullptr;
    for (const Entry& e : m_filters) {
        if (e.name == pName) {
            *ppFilter = e.pFilter.Get();
            (*ppFilter)->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

bool CFilterGraph::ContainsFilterOfPin(IPin* pPin)
{
    ComPtr<IBaseFilter> pFilter = FilterOfPin(pPin);
    if (!pFilter) return false;
    IUnknown* id = Identity(pFilter.Get());
    return std::any_of(m_filters.begin(), m_filters.end(),
                       [&](const Entry& e) { return Identity(e.pFilter.Get()) == id; });
}

HRESULT CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt)
{
    return Connect(ppinOut, ppinIn, pmt);
}

HRESULT CFilterGraph::Connect(IPin* pOut, IPin* pIn, const AM_MEDIA_TYPE* pmt)
{
    if (pOut == nullptr || pIn == nullptr) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!ContainsFilterOfPin(pOut) || !ContainsFilterOfPin(pIn)) return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(pOut) != PINDIR_OUTPUT || DirectionOf(pIn) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    const HRESULT hr = pOut->Connect(pIn, pmt);
    if (SUCCEEDED(hr) || pmt != nullptr) return hr;
    return SUCCEEDED(ConnectThroughIntermediateLocked(pOut, pIn)) ? S_OK : hr;
}

HRESULT CFilterGraph::Reconnect(IPin* ppin)
{
    if (ppin == nullptr) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IPin> pPeer;
    HRESULT hr = ppin->ConnectedTo(pPeer.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    CMediaType mt;
    hr = ppin->ConnectionMediaType(&mt);
    if (FAILED(hr)) return hr;
    IPin* pOut = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : pPeer.Get();
    IPin* pIn = pOut == ppin ? pPeer.Get() : ppin;
    (void)pOut->Disconnect();
    (void)pIn->Disconnect();
    return pOut->Connect(pIn, &mt);
}

HRESULT CFilterGraph::Disconnect(IPin* ppin)
{
    if (ppin == nullptr) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    return ppin->Disconnect();
}

HRESULT CFilterGraph::DisconnectPin(IPin* pPin)
{
    if (pPin == nullptr) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    ComPtr<IPin> pPeer;
    if (FAILED(pPin->ConnectedTo(pPeer.ReleaseAndGetAddressOf())) || !pPeer) return S_FALSE;
    HRESULT hr = pPin->Disconnect();
    if (FAILED(hr)) return hr;
    return pPeer->Disconnect();
}

HRESULT CFilterGraph::SetDefaultSyncSource()
{
    CAutoLock lock(&m_csGraph);
    m_pClock = ComPtr<IReferenceClock>(new CSystemClock(nullptr));
    for (Entry& e : m_filters) (void)e.pFilter->SetSyncSource(m_pClock.Get());
    return S_OK;
}

void CFilterGraph::SetClock(IReferenceClock* pClock)
{
    CAutoLock lock(&m_csGraph);
    m_pClock = ComPtr<IReferenceClock>(pClock);
    for (Entry& e : m_filters) (void)e.pFilter->SetSyncSource(pClock);
}

std::vector<ComPtr<IBaseFilter>> CFilterGraph::Filters()
{
    CAutoLock lock(&m_csGraph);
    std::vector<ComPtr<IBaseFilter>> filters;
    for (const Entry& e : m_filters) filters.push_back(e.pFilter);
    return filters;
}

bool CFilterGraph::IsRenderer(IBaseFilter* pFilter)
{
    bool bConnectedInput = false;
    for (ComPtr<IPin>& pin : PinsOf(pFilter)) {
        if (DirectionOf(pin.Get()) == PINDIR_OUTPUT) return false;
        ComPtr<IPin> pPeer;
        if (SUCCEEDED(pin->ConnectedTo(pPeer.ReleaseAndGetAddressOf())) && pPeer) bConnectedInput = true;
    }
    return bConnectedInput;
}

std::vector<IBaseFilter*> CFilterGraph::DownstreamFirstOrder()
{
    // Depth-first over output connections: a filter is placed after everything it feeds.
    std::map<IUnknown*, IBaseFilter*> byIdentity;
    for (const Entry& e : m_filters) byIdentity[Identity(e.pFilter.Get())] = e.pFilter.Get();
    std::vector<IBaseFilter*> order;
    std::set<IUnknown*> placed;
    std::set<IUnknown*> visiting;
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* pFilter) {
        IUnknown* id = Identity(pFilter);
        if (placed.count(id) || visiting.count(id)) return;  // a cycle is broken where it is met
        visiting.insert(id);
        for (ComPtr<IPin>& pin : PinsOf(pFilter)) {
            if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
            ComPtr<IPin> pPeer;
            if (FAILED(pin->ConnectedTo(pPeer.ReleaseAndGetAddressOf())) || !pPeer) continue;
            ComPtr<IBaseFilter> pDown = FilterOfPin(pPeer.Get());
            if (!pDown) continue;
            auto it = byIdentity.find(Identity(pDown.Get()));
            if (it != byIdentity.end()) visit(it->second);
        }
        visiting.erase(id);
        placed.insert(id);
        order.push_back(pFilter);
    };
    for (const Entry& e : m_filters) visit(e.pFilter.Get());
    return order;
}

void CFilterGraph::ResetCompletion()
{
    std::vector<IBaseFilter*> renderers;
    for (const Entry& e : m_filters)
        if (IsRenderer(e.pFilter.Get())) renderers.push_back(e.pFilter.Get());
    std::lock_guard<std::mutex> lock(m_csEvents);
    m_renderers = std::move(renderers);
    m_completedRenderers.clear();
    m_bCompleteSent = false;
    m_lCompletionCode = 0;
}

HRESULT CFilterGraph::PauseLocked()
{
    if (m_State == State_Stopped) ResetCompletion();
    for (IBaseFilter* pFilter : DownstreamFirstOrder()) {
        const HRESULT hr = pFilter->Pause();
        if (FAILED(hr)) {
            (void)Stop();
            return hr;
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CFilterGraph::Pause()
{
    CAutoLock lock(&m_csGraph);
    if (m_State == State_Running) {
        // The stream time reached so far, for Run to go on from.
        REFERENCE_TIME now = 0;
        if (m_pClock) (void)m_pClock->GetTime(&now);
        m_rtPausedStream = std::max<REFERENCE_TIME>(0, now - m_rtRunStart);
        m_bResume = true;
    }
    return PauseLocked();
}

HRESULT CFilterGraph::Run()
{
    CAutoLock lock(&m_csGraph);
    if (m_State == State_Running) return S_OK;
    if (m_State == State_Stopped) {
        const HRESULT hr = PauseLocked();
        if (FAILED(hr)) return hr;
    }
    REFERENCE_TIME now = 0;
    if (m_pClock) (void)m_pClock->GetTime(&now);
    // After a pause the stream time goes on from where it stood, so that sources and renderers
    // carry on with the next sample rather than wait for the time already played to come again.
    const REFERENCE_TIME tStart = now + kRunLead - (m_bResume ? m_rtPausedStream : 0);
    m_rtRunStart = tStart;
    m_bResume = false;
    for (IBaseFilter* pFilter : DownstreamFirstOrder()) {
        const HRESULT hr = pFilter->Run(tStart);
        if (FAILED(hr)) {
            (void)Stop();
            return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CFilterGraph::GetState(DWORD dwMSecs, FILTER_STATE* pState)
{
    if (pState == nullptr) return E_POINTER;
    CAutoLock lock(&m_csGraph);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMSecs);
    HRESULT hrResult = S_OK;
    for (const Entry& e : m_filters) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        FILTER_STATE state = State_Stopped;
        const HRESULT hr =
            e.pFilter->GetState(static_cast<DWORD>(std::max<std::int64_t>(0, left.count())), &state);
        if (FAILED(hr)) return hr;
        if (hr == VFW_S_STATE_INTERMEDIATE) hrResult = hr;
    }
    *pState = m_State;
    return hrResult;
}

HRESULT CFilterGraph::Stop()
{
    CAutoLock lock(&m_csGraph);
    HRESULT hrFirst = S_OK;
    for (IBaseFilter* pFilter : DownstreamFirstOrder()) {
        const HRESULT hr = pFilter->Stop();
        if (FAILED(hr) && SUCCEEDED(hrFirst)) hrFirst = hr;
    }
    m_State = State_Stopped;
    m_bResume = false;
    return hrFirst;
}

HRESULT CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    std::lock_guard<std::mutex> lock(m_csEvents);
    if (EventCode == EC_COMPLETE) {
        // One EC_COMPLETE for the graph, once every renderer has sent its own; other filters'
        // completions do not count (unless the graph has no renderer at all).
        auto* pFilter = reinterpret_cast<IBaseFilter*>(EventParam2);
        const bool bRenderer =
            std::find(m_renderers.begin(), m_renderers.end(), pFilter) != m_renderers.end();
        if (bRenderer && std::find(m_completedRenderers.begin(), m_completedRenderers.end(), pFilter) ==
                             m_completedRenderers.end())
            m_completedRenderers.push_back(pFilter);
        if (m_bCompleteSent || (!m_renderers.empty() && m_completedRenderers.size() < m_renderers.size()))
            return S_OK;
        m_bCompleteSent = true;
        m_events.push_back(GraphEvent{EC_COMPLETE, EventParam1, 0});
    } else {
        m_events.push_back(GraphEvent{EventCode, EventParam1, EventParam2});
    }
    const bool bEnds = EventCode == EC_COMPLETE || EventCode == EC_ERRORABORT || EventCode == EC_USERABORT ||
                       EventCode == EC_STREAM_ERROR_STOPPED;
    if (bEnds && m_lCompletionCode == 0) m_lCompletionCode = EventCode;
    m_cvEvents.notify_all();
    return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode)
{
    if (pEvCode == nullptr) return E_POINTER;
    *pEvCode = 0;
    if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
    std::unique_lock<std::mutex> lock(m_csEvents);
    const bool ended = m_cvEvents.wait_for(lock, std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout),
                                           [&] { return m_lCompletionCode != 0; });
    if (!ended) return E_ABORT;
    *pEvCode = m_lCompletionCode;
    return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout)
{
    if (lEventCode == nullptr || lParam1 == nullptr || lParam2 == nullptr) return E_POINTER;
    std::unique_lock<std::mutex> lock(m_csEvents);
    if (!m_cvEvents.wait_for(lock, std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout),
                             [&] { return !m_events.empty(); }))
        return E_ABORT;
    const GraphEvent ev = m_events.front();
    m_events.pop_front();
    *lEventCode = ev.code;
    *lParam1 = ev.param1;
    *lParam2 = ev.param2;
    return S_OK;
}

std::vector<GraphEvent> CFilterGraph::PeekEventsForTesting()
{
    std::lock_guard<std::mutex> lock(m_csEvents);
    return {m_events.begin(), m_events.end()};
}

std::string CFilterGraph::Dump()
{
    CAutoLock lock(&m_csGraph);
    std::ostringstream out;
    static const char* const kStates[] = {"stopped", "paused", "running"};
    out << "Graph (" << kStates[m_State.load()] << "), " << m_filters.size() << " filter(s)\n";
    for (const Entry& e : m_filters) {
        CLSID clsid = GUID_NULL;
        (void)e.pFilter->GetClassID(&clsid);
        out << "  " << Narrow(e.name) << " " << GuidToString(clsid) << "\n";
        for (ComPtr<IPin>& pin : PinsOf(e.pFilter.Get())) {
            PIN_INFO info{};
            if (FAILED(pin->QueryPinInfo(&info))) continue;
            if (info.pFilter != nullptr) info.pFilter->Release();
            out << "    " << (info.dir == PINDIR_INPUT ? "in  " : "out ") << Narrow(info.achName);
            ComPtr<IPin> pPeer;
            if (SUCCEEDED(pin->ConnectedTo(pPeer.ReleaseAndGetAddressOf())) && pPeer) {
                PIN_INFO peer{};
                std::string peerFilter = "?";
                if (SUCCEEDED(pPeer->QueryPinInfo(&peer))) {
                    if (peer.pFilter != nullptr) {
                        FILTER_INFO fi{};
                        if (SUCCEEDED(peer.pFilter->QueryFilterInfo(&fi))) {
                            peerFilter = Narrow(fi.achName);
                            if (fi.pGraph != nullptr) fi.pGraph->Release();
                        }
                        peer.pFilter->Release();
                    }
                }
                out << (info.dir == PINDIR_INPUT ? " <- " : " -> ") << peerFilter << "."
                    << Narrow(peer.achName);
                CMediaType mt;
                if (SUCCEEDED(pin->ConnectionMediaType(&mt))) out << " [" << MediaTypeToString(mt) << "]";
            } else {
                out << " (unconnected)";
            }
            out << "\n";
        }
    }
    return out.str();
}
