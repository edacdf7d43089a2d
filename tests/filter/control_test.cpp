// IOrvalenControl: the result table of its 21 methods (bad indices, null pointers, the order of
// the tests, nothing written on failure), the alpha bounds, the custom matrix, index shifting
// after a removal and values surviving reconnection and state changes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "filter_test_support.h"

using orvtest::CTestSource;
using orvtest::Input;
using orvtest::MakeMixer;
using orvtest::VideoType;

namespace {

constexpr float kSentinel = -777.0f;
constexpr BOOL kSentinelBool = 0x5A5A;

// One method of the interface called with an index and with its pointers present or null. It
// returns the result and whether anything the call could write changed.
struct Call {
    HRESULT hr;
    bool wrote;
};
using Method = std::function<Call(IOrvalenControl*, int index, bool nullPointer)>;

// A snapshot of everything a setter can change on layer 0 and 1 and on the filter.
std::vector<float> Snapshot(IOrvalenControl* c)
{
    std::vector<float> v;
    int count = 0;
    (void)c->GetInputCount(&count);
    for (int i = 0; i < count; ++i) {
        BOOL b = 0;
        float x = 0, y = 0, z = 0, m[16] = {};
        (void)c->GetInputVisible(i, &b);
        v.push_back(static_cast<float>(b));
        (void)c->GetScaling(i, &x, &y);
        v.insert(v.end(), {x, y});
        (void)c->GetRotation(i, &x, &y, &z);
        v.insert(v.end(), {x, y, z});
        (void)c->GetTranslation(i, &x, &y, &z);
        v.insert(v.end(), {x, y, z});
        (void)c->GetTransform(i, m);
        v.insert(v.end(), m, m + 16);
        (void)c->GetAlpha(i, &x);
        v.push_back(x);
        (void)c->GetDepthTest(i, &b);
        v.push_back(static_cast<float>(b));
    }
    COLORREF cr = 0;
    (void)c->GetBackgroundColor(&cr);
    v.push_back(static_cast<float>(cr));
    int w = 0, h = 0;
    (void)c->GetOutputSize(&w, &h);
    v.insert(v.end(), {static_cast<float>(w), static_cast<float>(h)});
    return v;
}

// Setters: `wrote` is judged by comparing snapshots.
Method Setter(std::function<HRESULT(IOrvalenControl*, int)> f)
{
    return [f](IOrvalenControl* c, int index, bool) {
        const std::vector<float> before = Snapshot(c);
        const HRESULT hr = f(c, index);
        return Call{hr, Snapshot(c) != before};
    };
}

// A getter of n out-pointers called with none null (nullPointer false) or with each one null in
// turn: every call must give the same result, which is returned (S_FALSE, which no check
// expects, when they differ), and `wrote` is whether any call wrote anything.
Call EachPointerNull(bool nullPointer, int n, const std::function<Call(int nullArg)>& call)
{
    if (!nullPointer) return call(-1);
    Call combined = call(0);
    for (int k = 1; k < n; ++k) {
        const Call c = call(k);
        if (c.hr != combined.hr) combined.hr = S_FALSE;
        combined.wrote = combined.wrote || c.wrote;
    }
    return combined;
}

struct MethodCase {
    const char* name;
    Method call;
    bool hasPointer;    // takes an out-pointer that the table may pass as null
    bool pointerFirst;  // the pointer is tested before the index
};

std::vector<MethodCase> IndexedMethods()
{
    const float kMatrix[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1};
    return {
        {"SetInputVisible", Setter([](IOrvalenControl* c, int i) { return c->SetInputVisible(i, FALSE); }),
         false, false},
        {"GetInputVisible",
         [](IOrvalenControl* c, int i, bool null) {
             BOOL b = kSentinelBool;
             const HRESULT hr = c->GetInputVisible(i, null ? nullptr : &b);
             return Call{hr, b != kSentinelBool};
         },
         true, false},
        {"SetScaling", Setter([](IOrvalenControl* c, int i) { return c->SetScaling(i, 2, 3); }), false,
         false},
        {"GetScaling",
         [](IOrvalenControl* c, int i, bool null) {
             return EachPointerNull(null, 2, [c, i](int nullArg) {
                 float v[2] = {kSentinel, kSentinel};
                 const HRESULT hr =
                     c->GetScaling(i, nullArg == 0 ? nullptr : &v[0], nullArg == 1 ? nullptr : &v[1]);
                 return Call{hr, v[0] != kSentinel || v[1] != kSentinel};
             });
         },
         true, false},
        {"SetRotation", Setter([](IOrvalenControl* c, int i) { return c->SetRotation(i, 1, 2, 3); }), false,
         false},
        {"GetRotation",
         [](IOrvalenControl* c, int i, bool null) {
             return EachPointerNull(null, 3, [c, i](int nullArg) {
                 float v[3] = {kSentinel, kSentinel, kSentinel};
                 const HRESULT hr =
                     c->GetRotation(i, nullArg == 0 ? nullptr : &v[0], nullArg == 1 ? nullptr : &v[1],
                                    nullArg == 2 ? nullptr : &v[2]);
                 return Call{hr, v[0] != kSentinel || v[1] != kSentinel || v[2] != kSentinel};
             });
         },
         true, false},
        {"SetTranslation",
         Setter([](IOrvalenControl* c, int i) { return c->SetTranslation(i, 0.1f, 0.2f, 0.3f); }), false,
         false},
        {"GetTranslation",
         [](IOrvalenControl* c, int i, bool null) {
             return EachPointerNull(null, 3, [c, i](int nullArg) {
                 float v[3] = {kSentinel, kSentinel, kSentinel};
                 const HRESULT hr =
                     c->GetTranslation(i, nullArg == 0 ? nullptr : &v[0], nullArg == 1 ? nullptr : &v[1],
                                       nullArg == 2 ? nullptr : &v[2]);
                 return Call{hr, v[0] != kSentinel || v[1] != kSentinel || v[2] != kSentinel};
             });
         },
         true, false},
        {"SetTransform", Setter([kMatrix](IOrvalenControl* c, int i) { return c->SetTransform(i, kMatrix); }),
         false, false},
        {"GetTransform",
         [](IOrvalenControl* c, int i, bool null) {
             float m[16];
             std::fill(std::begin(m), std::end(m), kSentinel);
             const HRESULT hr = c->GetTransform(i, null ? nullptr : m);
             return Call{hr, std::any_of(std::begin(m), std::end(m), [](float f) { return f != kSentinel; })};
         },
         true, false},
        {"SetAlpha", Setter([](IOrvalenControl* c, int i) { return c->SetAlpha(i, 0.5f); }), false, false},
        {"GetAlpha",
         [](IOrvalenControl* c, int i, bool null) {
             float a = kSentinel;
             const HRESULT hr = c->GetAlpha(i, null ? nullptr : &a);
             return Call{hr, a != kSentinel};
         },
         true, true},
        {"SetDepthTest", Setter([](IOrvalenControl* c, int i) { return c->SetDepthTest(i, FALSE); }), false,
         false},
        {"GetDepthTest",
         [](IOrvalenControl* c, int i, bool null) {
             BOOL b = kSentinelBool;
             const HRESULT hr = c->GetDepthTest(i, null ? nullptr : &b);
             return Call{hr, b != kSentinelBool};
         },
         true, false},
        {"GetInputName",
         [](IOrvalenControl* c, int i, bool null) {
             static OLECHAR s_sentinel[] = L"sentinel";
             BSTR sentinel = s_sentinel;
             BSTR name = sentinel;
             const HRESULT hr = c->GetInputName(i, null ? nullptr : &name);
             const bool wrote = name != sentinel;
             if (SUCCEEDED(hr)) SysFreeString(name);
             return Call{hr, wrote};
         },
         true, true},
        {"GetInputMediaType",
         [](IOrvalenControl* c, int i, bool null) {
             AM_MEDIA_TYPE mt;
             std::memset(&mt, 0xAB, sizeof(mt));
             const HRESULT hr = c->GetInputMediaType(i, null ? nullptr : &mt);
             const bool wrote = mt.cbFormat != 0xABABABABu;
             if (hr == S_OK || hr == VFW_E_NOT_CONNECTED) FreeMediaType(mt);
             return Call{hr, wrote};
         },
         true, true},
    };
}

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pMixer = MakeMixer();
        ASSERT_TRUE(m_pMixer);
        ASSERT_EQ(S_OK,
                  m_pMixer->QueryInterface(IID_IOrvalenControl,
                                           reinterpret_cast<void**>(m_pControl.ReleaseAndGetAddressOf())));
    }
    void TearDown() override
    {
        if (m_pMixer) orvtest::DisconnectAllInputs(m_pMixer.Get());
    }

    HRESULT ConnectInput(int index, LONG width = 8, LONG height = 4, const GUID& subtype = MEDIASUBTYPE_RGB32)
    {
        CMediaType mt = VideoType(subtype, width, height);
        m_sources.emplace_back(new CTestSource(mt));
        return m_sources.back()->Pin()->Connect(Input(m_pMixer.Get(), index), &mt);
    }

    void DisconnectInput(int index)
    {
        CInputPin* pPin = Input(m_pMixer.Get(), index);
        ComPtr<IPin> pPeer;
        ASSERT_EQ(S_OK, pPin->ConnectedTo(pPeer.ReleaseAndGetAddressOf()));
        ASSERT_EQ(S_OK, pPin->Disconnect());
        ASSERT_EQ(S_OK, pPeer->Disconnect());
    }

    int InputCount()
    {
        int n = -1;
        EXPECT_EQ(S_OK, m_pControl->GetInputCount(&n));
        return n;
    }

    std::vector<ComPtr<CTestSource>> m_sources;
    ComPtr<CFilter> m_pMixer;
    ComPtr<IOrvalenControl> m_pControl;
};

TEST_F(ControlTest, ResultTableOfTheIndexedMethods)
{
    ASSERT_EQ(S_OK, ConnectInput(0));  // two inputs: the table also checks that index 1 is good
    const int count = InputCount();
    ASSERT_EQ(2, count);
    const int badIndices[] = {-1, -2, count, count + 1, 1000, std::numeric_limits<int>::min()};

    for (const MethodCase& m : IndexedMethods()) {
        SCOPED_TRACE(m.name);
        for (int bad : badIndices) {
            SCOPED_TRACE(bad);
            const Call withPointer = m.call(m_pControl.Get(), bad, false);
            EXPECT_EQ(E_INVALIDARG, withPointer.hr);
            EXPECT_FALSE(withPointer.wrote);
            if (m.hasPointer) {
                const Call bothBad = m.call(m_pControl.Get(), bad, true);
                EXPECT_EQ(m.pointerFirst ? E_POINTER : E_INVALIDARG, bothBad.hr);
                EXPECT_FALSE(bothBad.wrote);
            }
        }
        if (m.hasPointer) {
            const Call nullOnly = m.call(m_pControl.Get(), 1, true);
            EXPECT_EQ(E_POINTER, nullOnly.hr);
            EXPECT_FALSE(nullOnly.wrote);
        }
        const Call good = m.call(m_pControl.Get(), 0, false);
        EXPECT_EQ(S_OK, good.hr);
    }
}

TEST_F(ControlTest, ResultTableOfTheFilterWideMethods)
{
    EXPECT_EQ(E_POINTER, m_pControl->GetInputCount(nullptr));
    EXPECT_EQ(E_POINTER, m_pControl->GetBackgroundColor(nullptr));
    int w = 11, h = 12;
    EXPECT_EQ(E_POINTER, m_pControl->GetOutputSize(nullptr, &h));
    EXPECT_EQ(E_POINTER, m_pControl->GetOutputSize(&w, nullptr));
    EXPECT_EQ(11, w);
    EXPECT_EQ(12, h);

    struct SizeCase {
        int width, height;
        HRESULT hr;
    };
    for (const SizeCase& c : {SizeCase{0, 480, E_INVALIDARG}, SizeCase{640, 0, E_INVALIDARG},
                              SizeCase{-640, 480, E_INVALIDARG}, SizeCase{640, -480, E_INVALIDARG},
                              SizeCase{65536, 65536, E_INVALIDARG}, SizeCase{320, 240, S_OK}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(c.hr, m_pControl->SetOutputSize(c.width, c.height));
    }
    EXPECT_EQ(S_OK, m_pControl->GetOutputSize(&w, &h));
    EXPECT_EQ(320, w);
    EXPECT_EQ(240, h);
}

TEST_F(ControlTest, NewFilterDefaults)
{
    EXPECT_EQ(1, InputCount());
    int w = -1, h = -1;
    EXPECT_EQ(S_OK, m_pControl->GetOutputSize(&w, &h));
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);
    COLORREF cr = 1;
    EXPECT_EQ(S_OK, m_pControl->GetBackgroundColor(&cr));
    EXPECT_EQ(0u, cr);

    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0xAB, sizeof(mt));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pControl->GetInputMediaType(0, &mt));
    EXPECT_EQ(GUID_NULL, mt.majortype);
    EXPECT_EQ(GUID_NULL, mt.subtype);
    EXPECT_EQ(GUID_NULL, mt.formattype);
    EXPECT_EQ(TRUE, mt.bFixedSizeSamples);
    EXPECT_EQ(FALSE, mt.bTemporalCompression);
    EXPECT_EQ(1u, mt.lSampleSize);
    EXPECT_EQ(0u, mt.cbFormat);
    EXPECT_EQ(nullptr, mt.pbFormat);
    EXPECT_EQ(nullptr, mt.pUnk);

    BOOL b = 0;
    float x = 0, y = 0, z = 0, m[16];
    EXPECT_EQ(S_OK, m_pControl->GetInputVisible(0, &b));
    EXPECT_EQ(TRUE, b);
    EXPECT_EQ(S_OK, m_pControl->GetDepthTest(0, &b));
    EXPECT_EQ(TRUE, b);
    EXPECT_EQ(S_OK, m_pControl->GetAlpha(0, &x));
    EXPECT_EQ(1.0f, x);
    EXPECT_EQ(S_OK, m_pControl->GetScaling(0, &x, &y));
    EXPECT_EQ(1.0f, x);
    EXPECT_EQ(1.0f, y);
    EXPECT_EQ(S_OK, m_pControl->GetTransform(0, m));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, m[i]) << i;
    EXPECT_EQ(S_OK, m_pControl->GetRotation(0, &x, &y, &z));
    EXPECT_EQ(0.0f, x + y + z);
}

TEST_F(ControlTest, ValuesComeBackExactlyAsSet)
{
    EXPECT_EQ(S_OK, m_pControl->SetInputVisible(0, 7));
    EXPECT_EQ(S_OK, m_pControl->SetDepthTest(0, 3));
    EXPECT_EQ(S_OK, m_pControl->SetRotation(0, 7.5f, -20.0f, 1e-3f));
    EXPECT_EQ(S_OK, m_pControl->SetScaling(0, -2.0f, 3.5f));
    EXPECT_EQ(S_OK, m_pControl->SetTranslation(0, 0.5f, -1.25f, 4.0f));
    EXPECT_EQ(S_OK, m_pControl->SetBackgroundColor(0xFF0000FFu));

    BOOL b = 0;
    float x = 0, y = 0, z = 0;
    EXPECT_EQ(S_OK, m_pControl->GetInputVisible(0, &b));
    EXPECT_EQ(7, b);
    EXPECT_EQ(S_OK, m_pControl->GetDepthTest(0, &b));
    EXPECT_EQ(3, b);
    EXPECT_EQ(S_OK, m_pControl->GetRotation(0, &x, &y, &z));
    EXPECT_EQ(7.5f, x);
    EXPECT_EQ(-20.0f, y);
    EXPECT_EQ(1e-3f, z);
    EXPECT_EQ(S_OK, m_pControl->GetScaling(0, &x, &y));
    EXPECT_EQ(-2.0f, x);
    EXPECT_EQ(3.5f, y);
    EXPECT_EQ(S_OK, m_pControl->GetTranslation(0, &x, &y, &z));
    EXPECT_EQ(0.5f, x);
    EXPECT_EQ(-1.25f, y);
    EXPECT_EQ(4.0f, z);
    COLORREF cr = 0;
    EXPECT_EQ(S_OK, m_pControl->GetBackgroundColor(&cr));
    EXPECT_EQ(0xFF0000FFu, cr);

    BSTR name = nullptr;
    ASSERT_EQ(S_OK, m_pControl->GetInputName(0, &name));
    EXPECT_EQ(std::wstring(L"Input0"), std::wstring(name, SysStringLen(name)));
    SysFreeString(name);
}

TEST_F(ControlTest, AlphaBounds)
{
    for (float ok : {0.0f, 0.5f, 1.0f}) {
        EXPECT_EQ(S_OK, m_pControl->SetAlpha(0, ok));
        float a = -1;
        EXPECT_EQ(S_OK, m_pControl->GetAlpha(0, &a));
        EXPECT_EQ(ok, a);
    }
    for (float bad : {1.5f, 255.0f, -0.25f, std::nextafter(1.0f, 2.0f),
                      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(E_INVALIDARG, m_pControl->SetAlpha(0, bad));
        float a = -1;
        EXPECT_EQ(S_OK, m_pControl->GetAlpha(0, &a));
        EXPECT_EQ(1.0f, a);  // the last accepted value
    }
}

TEST_F(ControlTest, CustomMatrixReplacesAndThenRestoresThePlacement)
{
    const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    float got[16];
    EXPECT_EQ(S_OK, m_pControl->SetTransform(0, nullptr));  // no custom matrix: nothing changes
    EXPECT_EQ(S_OK, m_pControl->GetTransform(0, got));
    EXPECT_EQ(1.0f, got[0]);
    EXPECT_EQ(0.0f, got[1]);

    EXPECT_EQ(S_OK, m_pControl->SetScaling(0, 2, 2));
    EXPECT_EQ(S_OK, m_pControl->SetTransform(0, m));
    EXPECT_EQ(S_OK, m_pControl->SetTranslation(0, 0.5f, 0, 0));  // kept aside while m is in force
    EXPECT_EQ(S_OK, m_pControl->GetTransform(0, got));
    EXPECT_TRUE(std::equal(std::begin(m), std::end(m), got));
    {
        CInputPin* pPin = Input(m_pMixer.Get(), 0);  // the filter lock, not after the render lock
        CAutoLock lock(m_pMixer->RenderLock());
        const Matrix4 l = pPin->Layer().CompositeMatrix();
        EXPECT_EQ(13.0f, l._41);
    }

    EXPECT_EQ(S_OK, m_pControl->SetTransform(0, nullptr));
    EXPECT_EQ(S_OK, m_pControl->GetTransform(0, got));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, got[i]) << i;
    CInputPin* pPin = Input(m_pMixer.Get(), 0);
    CAutoLock lock(m_pMixer->RenderLock());
    const Matrix4 l = pPin->Layer().CompositeMatrix();
    EXPECT_EQ(2.0f, l._11);
    EXPECT_EQ(0.5f, l._41);
}

TEST_F(ControlTest, IndicesShiftAfterARemoval)
{
    ASSERT_EQ(S_OK, ConnectInput(0));
    ASSERT_EQ(S_OK, ConnectInput(1));  // Input0, Input1 connected, Input2 free
    ASSERT_EQ(3, InputCount());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, m_pControl->SetAlpha(i, 0.25f * static_cast<float>(i + 1)));

    DisconnectInput(0);  // Input0 and Input2 free: the source's release destroys Input0
    ASSERT_EQ(2, InputCount());
    float a = 0;
    EXPECT_EQ(S_OK, m_pControl->GetAlpha(0, &a));
    EXPECT_EQ(0.5f, a);  // what index 1 held
    EXPECT_EQ(S_OK, m_pControl->GetAlpha(1, &a));
    EXPECT_EQ(0.75f, a);
    EXPECT_EQ(E_INVALIDARG, m_pControl->GetAlpha(2, &a));
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, m_pControl->GetInputName(0, &name));
    EXPECT_EQ(std::wstring(L"Input1"), std::wstring(name));
    SysFreeString(name);
}

TEST_F(ControlTest, ValuesSurviveReconnectionAndStateChanges)
{
    ASSERT_EQ(S_OK, ConnectInput(0, 8, 4));
    const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(S_OK, m_pControl->SetInputVisible(0, FALSE));
    ASSERT_EQ(S_OK, m_pControl->SetScaling(0, 0.5f, 0.25f));
    ASSERT_EQ(S_OK, m_pControl->SetRotation(0, 0.1f, 0.2f, 0.3f));
    ASSERT_EQ(S_OK, m_pControl->SetTranslation(0, 0.1f, 0.2f, 0.3f));
    ASSERT_EQ(S_OK, m_pControl->SetTransform(0, m));
    ASSERT_EQ(S_OK, m_pControl->SetAlpha(0, 0.5f));
    ASSERT_EQ(S_OK, m_pControl->SetDepthTest(0, FALSE));
    ASSERT_EQ(S_OK, m_pControl->SetBackgroundColor(0x00123456));
    const std::vector<float> before = Snapshot(m_pControl.Get());

    ASSERT_EQ(S_OK, m_pMixer->Pause());
    ASSERT_EQ(S_OK, m_pMixer->Run(0));
    ASSERT_EQ(S_OK, m_pMixer->Stop());
    EXPECT_EQ(before, Snapshot(m_pControl.Get()));

    // Reconnected at another size and format.
    CInputPin* pPin = Input(m_pMixer.Get(), 0);
    ComPtr<IPin> hold(pPin);  // keeps Input0 while it is briefly free beside Input1
    DisconnectInput(0);
    ASSERT_EQ(S_OK, ConnectInput(0, 16, -6, MEDIASUBTYPE_RGB24));
    EXPECT_EQ(pPin, Input(m_pMixer.Get(), 0));
    EXPECT_EQ(before, Snapshot(m_pControl.Get()));

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, m_pControl->GetInputMediaType(0, &mt));
    EXPECT_EQ(MEDIASUBTYPE_RGB24, mt.subtype);
    ASSERT_GE(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(-6, orvtest::Vih(mt)->bmiHeader.biHeight);
    FreeMediaType(mt);
}

}  // namespace
