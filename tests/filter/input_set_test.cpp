// The filter object and its input set: pin positions and names as inputs come and go, the pin
// version, the limit of 64 inputs, the release rule for surplus free inputs, the lifetime of a
// pin held from outside, and the filter's own interfaces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter_test_support.h"

using orvtest::CTestSource;
using orvtest::Input;
using orvtest::MakeMixer;
using orvtest::PinName;
using orvtest::VideoType;

namespace {

class InputSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_nLiveAtStart = CModuleCounters::LiveObjects();
        m_pMixer = MakeMixer();
        ASSERT_TRUE(m_pMixer);
    }
    void TearDown() override
    {
        if (m_pMixer) orvtest::DisconnectAllInputs(m_pMixer.Get());
    }

    // Connects a new source to the mixer's input at list position index.
    HRESULT ConnectInput(int index)
    {
        CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 8, 4);
        m_sources.emplace_back(new CTestSource(mt));
        return m_sources.back()->Pin()->Connect(Input(m_pMixer.Get(), index), &mt);
    }

    // Disconnects the input at index: first the mixer's side, then the source's, whose release of
    // its reference is the one that may destroy the pin.
    void DisconnectInput(int index)
    {
        CInputPin* pPin = Input(m_pMixer.Get(), index);
        ComPtr<IPin> pPeer;
        ASSERT_EQ(S_OK, pPin->ConnectedTo(pPeer.ReleaseAndGetAddressOf()));
        ASSERT_EQ(S_OK, pPin->Disconnect());
        ASSERT_EQ(S_OK, pPeer->Disconnect());
    }

    std::vector<std::wstring> PinNames()
    {
        std::vector<std::wstring> names;
        for (int n = 0; n < m_pMixer->GetPinCount(); ++n) names.push_back(PinName(m_pMixer->GetPin(n)));
        return names;
    }

    long m_nLiveAtStart = 0;
    std::vector<ComPtr<CTestSource>> m_sources;  // outlive the mixer's pins' connections
    ComPtr<CFilter> m_pMixer;
};

TEST_F(InputSetTest, NewFilterHasOutputAndInput0)
{
    EXPECT_EQ(2, m_pMixer->GetPinCount());
    EXPECT_EQ((std::vector<std::wstring>{L"Output", L"Input0"}), PinNames());
    EXPECT_EQ(nullptr, m_pMixer->GetPin(2));
    EXPECT_EQ(nullptr, m_pMixer->GetPin(-1));
    EXPECT_EQ(PINDIR_OUTPUT, m_pMixer->GetPin(0)->Direction());
    EXPECT_EQ(PINDIR_INPUT, m_pMixer->GetPin(1)->Direction());
}

TEST_F(InputSetTest, ConnectingAppendsAFreeInputAndRaisesThePinVersion)
{
    const LONG version = m_pMixer->GetPinVersion();
    ASSERT_EQ(S_OK, ConnectInput(0));
    EXPECT_EQ((std::vector<std::wstring>{L"Output", L"Input0", L"Input1"}), PinNames());
    EXPECT_NE(version, m_pMixer->GetPinVersion());

    ASSERT_EQ(S_OK, ConnectInput(1));
    EXPECT_EQ((std::vector<std::wstring>{L"Output", L"Input0", L"Input1", L"Input2"}), PinNames());
}

TEST_F(InputSetTest, PinEnumeratorNoticesANewInput)
{
    ComPtr<IEnumPins> pEnum;
    ASSERT_EQ(S_OK, m_pMixer->EnumPins(pEnum.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, ConnectInput(0));
    IPin* pPin = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Next(1, &pPin, &fetched));
    ASSERT_EQ(S_OK, pEnum->Reset());
    std::vector<IPin*> pins(8, nullptr);
    EXPECT_EQ(S_FALSE, pEnum->Next(8, pins.data(), &fetched));
    EXPECT_EQ(3u, fetched);
    for (ULONG i = 0; i < fetched; ++i) pins[i]->Release();

    // A clone carries on from the same position.
    ASSERT_EQ(S_OK, pEnum->Reset());
    ASSERT_EQ(S_OK, pEnum->Skip(2));
    ComPtr<IEnumPins> pClone;
    ASSERT_EQ(S_OK, pEnum->Clone(pClone.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, pClone->Next(1, &pPin, &fetched));
    EXPECT_EQ(static_cast<IPin*>(Input(m_pMixer.Get(), 1)), pPin);
    pPin->Release();
    EXPECT_EQ(S_FALSE, pClone->Next(1, &pPin, &fetched));
}

TEST_F(InputSetTest, RemovedInputShiftsTheOthersUpAndNumbersAreNotReused)
{
    ASSERT_EQ(S_OK, ConnectInput(0));
    ASSERT_EQ(S_OK, ConnectInput(1));  // Input0, Input1 connected; Input2 free
    const LONG version = m_pMixer->GetPinVersion();

    DisconnectInput(1);  // Input1 and Input2 free: the source's release destroys Input1
    EXPECT_EQ((std::vector<std::wstring>{L"Output", L"Input0", L"Input2"}), PinNames());
    EXPECT_NE(version, m_pMixer->GetPinVersion());

    ASSERT_EQ(S_OK, ConnectInput(1));  // Input2 now stands at list position 1
    EXPECT_EQ((std::vector<std::wstring>{L"Output", L"Input0", L"Input2", L"Input3"}), PinNames());
}

TEST_F(InputSetTest, TheFirstReleaseToOneOfTwoFreeInputsDestroysIt)
{
    ASSERT_EQ(S_OK, ConnectInput(0));
    CInputPin* pInput0 = Input(m_pMixer.Get(), 0);
    CInputPin* pInput1 = Input(m_pMixer.Get(), 1);
    ComPtr<IPin> hold0(pInput0), hold1(pInput1);  // both counts above 1

    ComPtr<IPin> pPeer;
    ASSERT_EQ(S_OK, pInput0->ConnectedTo(pPeer.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, pInput0->Disconnect());
    ASSERT_EQ(S_OK, pPeer->Disconnect());  // drops the source's reference; ours keeps Input0
    EXPECT_EQ(3, m_pMixer->GetPinCount());

    hold1.Reset();  // Input1's count falls to the list's one while Input0 is free too
    EXPECT_EQ((std::vector<std::wstring>{L"Output", L"Input0"}), PinNames());
    hold0.Reset();  // Input0 is now the only free input: it stays
    EXPECT_EQ((std::vector<std::wstring>{L"Output", L"Input0"}), PinNames());
}

TEST_F(InputSetTest, TakingAndDroppingAReferenceToTheOnlyFreeInputKeepsIt)
{
    CInputPin* pPin = Input(m_pMixer.Get(), 0);
    static_cast<IPin*>(pPin)->AddRef();
    EXPECT_EQ(2, pPin->PinRefCountForTesting());
    static_cast<IPin*>(pPin)->Release();
    EXPECT_EQ(2, m_pMixer->GetPinCount());
    EXPECT_EQ(pPin, Input(m_pMixer.Get(), 0));
    EXPECT_EQ(1, pPin->PinRefCountForTesting());
}

TEST_F(InputSetTest, SixtyFourInputsAndNoMore)
{
    for (int i = 0; i < kMaxInputs; ++i) ASSERT_EQ(S_OK, ConnectInput(i)) << "input " << i;
    EXPECT_EQ(kMaxInputs + 1, m_pMixer->GetPinCount());
    EXPECT_EQ(L"Input63", PinName(m_pMixer->GetPin(kMaxInputs)));
    EXPECT_EQ(nullptr, m_pMixer->GetPin(kMaxInputs + 1));
    EXPECT_EQ(0, [&] {
        CAutoLock lock(m_pMixer->InputLock());
        return m_pMixer->CountUnconnectedInputs();
    }());

    // A disconnected input stays (it is the only free one) and connecting it again adds none.
    DisconnectInput(10);
    EXPECT_EQ(kMaxInputs + 1, m_pMixer->GetPinCount());
    ASSERT_EQ(S_OK, ConnectInput(10));
    EXPECT_EQ(kMaxInputs + 1, m_pMixer->GetPinCount());
    EXPECT_EQ(L"Input63", PinName(m_pMixer->GetPin(kMaxInputs)));
}

TEST_F(InputSetTest, AHeldPinKeepsItsFilterAliveAndGoesWithIt)
{
    ComPtr<IPin> pPin(Input(m_pMixer.Get(), 0));
    m_pMixer.Reset();  // the application's last reference to the filter

    // The pin still reaches a live filter.
    PIN_INFO info{};
    ASSERT_EQ(S_OK, pPin->QueryPinInfo(&info));
    EXPECT_EQ(std::wstring(L"Input0"), info.achName);
    ASSERT_NE(nullptr, info.pFilter);
    int count = 0;
    {
        ComPtr<IOrvalenControl> pControl;
        ASSERT_EQ(S_OK,
                  info.pFilter->QueryInterface(IID_IOrvalenControl,
                                               reinterpret_cast<void**>(pControl.ReleaseAndGetAddressOf())));
        EXPECT_EQ(S_OK, pControl->GetInputCount(&count));
    }
    EXPECT_EQ(1, count);
    info.pFilter->Release();

    pPin.Reset();  // the last reference of all: filter and pins go
    EXPECT_EQ(m_nLiveAtStart, CModuleCounters::LiveObjects());
}

TEST_F(InputSetTest, DestroyingTheFilterDestroysEveryInput)
{
    ASSERT_EQ(S_OK, ConnectInput(0));
    ASSERT_EQ(S_OK, ConnectInput(1));
    for (auto& pSource : m_sources) ASSERT_EQ(S_OK, pSource->Pin()->Disconnect());
    for (int i = 0; i < 2; ++i) ASSERT_EQ(S_OK, Input(m_pMixer.Get(), i)->Disconnect());
    m_pMixer.Reset();
    m_sources.clear();
    EXPECT_EQ(m_nLiveAtStart, CModuleCounters::LiveObjects());
}

TEST_F(InputSetTest, InterfacesCountOnTheFilter)
{
    const ULONG before = m_pMixer->RefCountForTesting();
    ComPtr<IOrvalenControl> pControl;
    ComPtr<ISpecifyPropertyPages> pPages;
    ASSERT_EQ(S_OK, m_pMixer->QueryInterface(IID_IOrvalenControl,
                                             reinterpret_cast<void**>(pControl.ReleaseAndGetAddressOf())));
    ASSERT_EQ(S_OK, m_pMixer->QueryInterface(IID_ISpecifyPropertyPages,
                                             reinterpret_cast<void**>(pPages.ReleaseAndGetAddressOf())));
    EXPECT_EQ(before + 2, m_pMixer->RefCountForTesting());

    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, m_pMixer->QueryInterface(IID_IMemInputPin, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, m_pMixer->NonDelegatingQueryInterface(IID_IOrvalenControl, nullptr));
    ComPtr<IBaseFilter> pBase;
    EXPECT_EQ(S_OK, pControl->QueryInterface(IID_IBaseFilter,
                                             reinterpret_cast<void**>(pBase.ReleaseAndGetAddressOf())));
}

TEST_F(InputSetTest, GetPagesNamesThePropertyPage)
{
    CAUUID pages{};
    EXPECT_EQ(E_POINTER, m_pMixer->GetPages(nullptr));
    ASSERT_EQ(S_OK, m_pMixer->GetPages(&pages));
    ASSERT_EQ(1u, pages.cElems);
    EXPECT_EQ(CLSID_OrvalenProperties, pages.pElems[0]);
    CoTaskMemFree(pages.pElems);
}

TEST_F(InputSetTest, StopOnAStoppedFilterLeavesItStopped)
{
    EXPECT_EQ(S_OK, m_pMixer->Stop());
    FILTER_STATE state = State_Running;
    EXPECT_EQ(S_OK, m_pMixer->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
}

TEST(InputSetCreationTest, AFilterWithoutInput0HasOnlyItsOutput)
{
    CFilter::SetInputPinCreationFailsForTesting(true);
    ComPtr<CFilter> pMixer = MakeMixer();
    CFilter::SetInputPinCreationFailsForTesting(false);
    ASSERT_TRUE(pMixer);
    EXPECT_EQ(1, pMixer->GetPinCount());
    EXPECT_EQ(nullptr, pMixer->GetPin(1));
    int count = -1;
    EXPECT_EQ(S_OK, pMixer->GetInputCount(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(E_INVALIDARG, pMixer->SetAlpha(0, 0.5f));
    CMediaType mt;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pMixer->OutputPin()->GetMediaType(0, &mt));
}

}  // namespace

namespace {

// An object that aggregates a mixer: it hands out the mixer's interfaces as its own.
class COuter final : public CUnknown, public IUnknown {
public:
    ORVALEN_DECLARE_IUNKNOWN
    COuter()
    {
        HRESULT hr = S_OK;
        m_pInner = CFilter::CreateInstance(GetOwner(), &hr);
        if (m_pInner != nullptr) m_pInner->NonDelegatingAddRef();
    }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IOrvalenControl || riid == IID_IBaseFilter)
            return m_pInner->NonDelegatingQueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    CFilter* Mixer() { return static_cast<CFilter*>(m_pInner); }

private:
    ~COuter() override
    {
        if (m_pInner != nullptr) m_pInner->NonDelegatingRelease();
    }
    CUnknown* m_pInner = nullptr;
};

TEST(InputSetAggregationTest, InterfacesAndHeldPinsCountOnTheOuterObject)
{
    const long liveAtStart = CModuleCounters::LiveObjects();
    {
        ComPtr<COuter> pOuter(new COuter);
        ASSERT_NE(nullptr, pOuter->Mixer());
        const ULONG outerBefore = pOuter->RefCountForTesting();
        ComPtr<IOrvalenControl> pControl;
        ASSERT_EQ(S_OK, pOuter->QueryInterface(IID_IOrvalenControl,
                                               reinterpret_cast<void**>(pControl.ReleaseAndGetAddressOf())));
        EXPECT_EQ(outerBefore + 1, pOuter->RefCountForTesting());
        // The control interface's QueryInterface goes to the outer object, which knows no pages.
        void* pv = nullptr;
        EXPECT_EQ(E_NOINTERFACE, pControl->QueryInterface(IID_ISpecifyPropertyPages, &pv));

        ComPtr<IPin> pPin(Input(pOuter->Mixer(), 0));  // an outside reference holds the outer object
        EXPECT_EQ(outerBefore + 2, pOuter->RefCountForTesting());
        pControl.Reset();
        pOuter.Reset();
        int count = 0;
        PIN_INFO info{};
        ASSERT_EQ(S_OK, pPin->QueryPinInfo(&info));
        ASSERT_EQ(S_OK,
                  info.pFilter->QueryInterface(IID_IOrvalenControl,
                                               reinterpret_cast<void**>(pControl.ReleaseAndGetAddressOf())));
        info.pFilter->Release();
        EXPECT_EQ(S_OK, pControl->GetInputCount(&count));
        EXPECT_EQ(1, count);
    }
    EXPECT_EQ(liveAtStart, CModuleCounters::LiveObjects());
}

}  // namespace
