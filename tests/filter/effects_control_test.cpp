// IOrvalenLayerEffects: reached from the filter, its defaults, and the result table of its
// methods (bad indices and values, null pointers, the index tested before the pointers and the
// values, nothing written or changed on failure).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "filter_test_support.h"

using orvtest::CTestSource;
using orvtest::Input;
using orvtest::MakeMixer;
using orvtest::VideoType;

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kSentinel = -777.0f;
constexpr int kSentinelInt = -7777;

// Everything the setters can change, on every layer and on the filter.
std::vector<double> Snapshot(IOrvalenLayerEffects* e, int count)
{
    std::vector<double> v;
    for (int i = 0; i < count; ++i) {
        int x = 0, y = 0, w = 0, h = 0, n = 0;
        (void)e->GetCrop(i, &x, &y, &w, &h);
        v.insert(v.end(), {double(x), double(y), double(w), double(h)});
        (void)e->GetBlendMode(i, &n);
        v.push_back(n);
        (void)e->GetSamplingFilter(i, &n);
        v.push_back(n);
        BOOL on = 0;
        COLORREF key = 0;
        float a = 0, b = 0, c = 0;
        (void)e->GetChromaKey(i, &on, &key, &a, &b, &c);
        v.insert(v.end(), {double(on), double(key), a, b, c});
        (void)e->GetLumaKey(i, &on, &a, &b, &c);
        v.insert(v.end(), {double(on), a, b, c});
        float corners[8] = {};
        (void)e->GetCornerPin(i, corners);
        v.insert(v.end(), corners, corners + 8);
    }
    int num = 0, den = 0;
    (void)e->GetOutputRate(&num, &den);
    v.insert(v.end(), {double(num), double(den)});
    BOOL logo = 0;
    (void)e->GetLogoVisible(&logo);
    v.push_back(logo);
    return v;
}

class EffectsControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pMixer = MakeMixer();
        ASSERT_TRUE(m_pMixer);
        ASSERT_EQ(S_OK,
                  m_pMixer->QueryInterface(IID_IOrvalenLayerEffects,
                                           reinterpret_cast<void**>(m_pEffects.ReleaseAndGetAddressOf())));
        CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 8, 4);
        m_pSource = ComPtr<CTestSource>(new CTestSource(mt));
        ASSERT_EQ(S_OK, m_pSource->Pin()->Connect(Input(m_pMixer.Get(), 0), &mt));  // two inputs now
    }
    void TearDown() override
    {
        if (m_pMixer) orvtest::DisconnectAllInputs(m_pMixer.Get());
    }

    // The result of a call and whether it changed any setting.
    struct Outcome {
        HRESULT hr;
        bool changed;
    };
    Outcome Run(const std::function<HRESULT(IOrvalenLayerEffects*)>& call)
    {
        const auto before = Snapshot(m_pEffects.Get(), 2);
        const HRESULT hr = call(m_pEffects.Get());
        const auto after = Snapshot(m_pEffects.Get(), 2);
        // NaN never equals itself: compare bit for bit through the doubles' values.
        bool changed = before.size() != after.size();
        for (std::size_t i = 0; !changed && i < before.size(); ++i)
            changed = !(before[i] == after[i] || (std::isnan(before[i]) && std::isnan(after[i])));
        return {hr, changed};
    }

    ComPtr<CFilter> m_pMixer;
    ComPtr<IOrvalenLayerEffects> m_pEffects;
    ComPtr<CTestSource> m_pSource;
};

TEST_F(EffectsControlTest, TheFilterAnswersForTheInterfaceWithItsOwnIdentity)
{
    ComPtr<IUnknown> pFromEffects, pFromFilter;
    ASSERT_EQ(S_OK, m_pEffects->QueryInterface(
                        IID_IUnknown, reinterpret_cast<void**>(pFromEffects.ReleaseAndGetAddressOf())));
    ASSERT_EQ(S_OK, m_pMixer->QueryInterface(IID_IUnknown,
                                             reinterpret_cast<void**>(pFromFilter.ReleaseAndGetAddressOf())));
    EXPECT_EQ(pFromEffects.Get(), pFromFilter.Get());
    ComPtr<IOrvalenControl> pControl;
    EXPECT_EQ(S_OK, m_pEffects->QueryInterface(IID_IOrvalenControl,
                                               reinterpret_cast<void**>(pControl.ReleaseAndGetAddressOf())));
}

TEST_F(EffectsControlTest, DefaultsDrawEveryLayerPlainly)
{
    for (int i = 0; i < 2; ++i) {
        int x = 1, y = 1, w = 1, h = 1, mode = -1, filter = -1;
        ASSERT_EQ(S_OK, m_pEffects->GetCrop(i, &x, &y, &w, &h));
        EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, 0, 0}));
        ASSERT_EQ(S_OK, m_pEffects->GetBlendMode(i, &mode));
        EXPECT_EQ(mode, ORVALEN_BLEND_NORMAL);
        ASSERT_EQ(S_OK, m_pEffects->GetSamplingFilter(i, &filter));
        EXPECT_EQ(filter, ORVALEN_SAMPLING_NEAREST);
        BOOL on = TRUE;
        COLORREF key = 0;
        float a = 0, b = 0, c = 0;
        ASSERT_EQ(S_OK, m_pEffects->GetChromaKey(i, &on, &key, &a, &b, &c));
        EXPECT_FALSE(on);
        ASSERT_EQ(S_OK, m_pEffects->GetLumaKey(i, &on, &a, &b, &c));
        EXPECT_FALSE(on);
        float corners[8] = {};
        ASSERT_EQ(S_OK, m_pEffects->GetCornerPin(i, corners));
        const float frame[8] = {0, 0, 1, 0, 0, 1, 1, 1};
        for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(corners[k], frame[k]);
    }
    int num = 0, den = 0;
    ASSERT_EQ(S_OK, m_pEffects->GetOutputRate(&num, &den));
    EXPECT_EQ(num, 30);
    EXPECT_EQ(den, 1);
    BOOL logo = FALSE;
    ASSERT_EQ(S_OK, m_pEffects->GetLogoVisible(&logo));
    EXPECT_TRUE(logo);
}

// Every indexed setter with a good value at a bad index, and with bad values at a good index.
TEST_F(EffectsControlTest, SettersRefuseBadIndicesAndValuesAndChangeNothing)
{
    const float pin[8] = {0.1f, 0.1f, 0.9f, 0.2f, 0.0f, 1.0f, 1.0f, 0.9f};
    const float crossed[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    using Set = std::function<HRESULT(IOrvalenLayerEffects*, int)>;
    struct Case {
        const char* name;
        Set good;              // a value that is accepted
        std::vector<Set> bad;  // values that are refused with E_INVALIDARG
    } cases[] = {
        {"SetCrop",
         [](auto* e, int i) { return e->SetCrop(i, 1, 2, 3, 2); },
         {[](auto* e, int i) { return e->SetCrop(i, -1, 0, 3, 2); },
          [](auto* e, int i) { return e->SetCrop(i, 0, -1, 3, 2); },
          [](auto* e, int i) { return e->SetCrop(i, 0, 0, -3, 2); },
          [](auto* e, int i) { return e->SetCrop(i, 0, 0, 3, 0); },
          [](auto* e, int i) { return e->SetCrop(i, 0, 0, 0, 2); }}},
        {"SetBlendMode",
         [](auto* e, int i) { return e->SetBlendMode(i, ORVALEN_BLEND_SCREEN); },
         {[](auto* e, int i) { return e->SetBlendMode(i, -1); },
          [](auto* e, int i) { return e->SetBlendMode(i, kOrvalenBlendModeCount); }}},
        {"SetChromaKey",
         [](auto* e, int i) { return e->SetChromaKey(i, TRUE, 0x00FF00, 0.3f, 0.1f, 1.0f); },
         {[](auto* e, int i) { return e->SetChromaKey(i, TRUE, 0x00FF00, -0.1f, 0.1f, 0.5f); },
          [](auto* e, int i) { return e->SetChromaKey(i, TRUE, 0x00FF00, 0.1f, 1.5f, 0.5f); },
          [](auto* e, int i) { return e->SetChromaKey(i, TRUE, 0x00FF00, 0.1f, 0.1f, kNan); },
          [](auto* e, int i) { return e->SetChromaKey(i, FALSE, 0x00FF00, 2.0f, 0.1f, 0.5f); }}},
        {"SetLumaKey",
         [](auto* e, int i) { return e->SetLumaKey(i, TRUE, 0.1f, 0.9f, 0.05f); },
         {[](auto* e, int i) { return e->SetLumaKey(i, TRUE, 0.6f, 0.5f, 0.0f); },
          [](auto* e, int i) { return e->SetLumaKey(i, TRUE, -0.1f, 0.5f, 0.0f); },
          [](auto* e, int i) { return e->SetLumaKey(i, TRUE, 0.1f, 1.1f, 0.0f); },
          [](auto* e, int i) { return e->SetLumaKey(i, TRUE, 0.1f, 0.5f, kNan); }}},
        {"SetCornerPin",
         [pin](auto* e, int i) { return e->SetCornerPin(i, pin); },
         {[](auto* e, int i) { return e->SetCornerPin(i, nullptr); },
          [crossed](auto* e, int i) { return e->SetCornerPin(i, crossed); }}},
        {"SetSamplingFilter",
         [](auto* e, int i) { return e->SetSamplingFilter(i, ORVALEN_SAMPLING_BILINEAR); },
         {[](auto* e, int i) { return e->SetSamplingFilter(i, -1); },
          [](auto* e, int i) { return e->SetSamplingFilter(i, kOrvalenSamplingFilterCount); }}},
    };
    const int badIndices[] = {-1, 2, 3, std::numeric_limits<int>::min()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int bad : badIndices) {
            const Outcome o = Run([&](auto* e) { return c.good(e, bad); });
            EXPECT_EQ(o.hr, E_INVALIDARG) << bad;
            EXPECT_FALSE(o.changed) << bad;
            // Bad values at a bad index: the index is tested first, with the same result.
            for (const Set& value : c.bad)
                EXPECT_EQ(Run([&](auto* e) { return value(e, bad); }).hr, E_INVALIDARG);
        }
        for (std::size_t k = 0; k < c.bad.size(); ++k) {
            const Outcome o = Run([&](auto* e) { return c.bad[k](e, 1); });
            EXPECT_EQ(o.hr, E_INVALIDARG) << "bad value " << k;
            EXPECT_FALSE(o.changed) << "bad value " << k;
        }
        const Outcome o = Run([&](auto* e) { return c.good(e, 1); });
        EXPECT_EQ(o.hr, S_OK);
        EXPECT_TRUE(o.changed);
    }
}

// Every getter with each of its pointers null in turn: E_POINTER and nothing written; at a bad
// index E_INVALIDARG first, whatever the pointers.
TEST_F(EffectsControlTest, GettersTestTheIndexThenEveryPointer)
{
    struct Getter {
        const char* name;
        int pointers;
        // Calls with pointer `nullArg` null (-1: none) into sentinel-filled values; whether any
        // value was written.
        std::function<HRESULT(IOrvalenLayerEffects*, int index, int nullArg, bool* wrote)> call;
    };
    const auto ints = [](int n, int nullArg, std::vector<int>& v, std::vector<int*>& p) {
        v.assign(static_cast<std::size_t>(n), kSentinelInt);
        p.clear();
        for (int k = 0; k < n; ++k) p.push_back(k == nullArg ? nullptr : &v[static_cast<std::size_t>(k)]);
    };
    const auto changedInts = [](const std::vector<int>& v) {
        return std::any_of(v.begin(), v.end(), [](int x) { return x != kSentinelInt; });
    };
    const Getter getters[] = {
        {"GetCrop", 4,
         [&](auto* e, int i, int nullArg, bool* wrote) {
             std::vector<int> v;
             std::vector<int*> p;
             ints(4, nullArg, v, p);
             const HRESULT hr = e->GetCrop(i, p[0], p[1], p[2], p[3]);
             *wrote = changedInts(v);
             return hr;
         }},
        {"GetBlendMode", 1,
         [&](auto* e, int i, int nullArg, bool* wrote) {
             int v = kSentinelInt;
             const HRESULT hr = e->GetBlendMode(i, nullArg == 0 ? nullptr : &v);
             *wrote = v != kSentinelInt;
             return hr;
         }},
        {"GetSamplingFilter", 1,
         [&](auto* e, int i, int nullArg, bool* wrote) {
             int v = kSentinelInt;
             const HRESULT hr = e->GetSamplingFilter(i, nullArg == 0 ? nullptr : &v);
             *wrote = v != kSentinelInt;
             return hr;
         }},
        {"GetChromaKey", 5,
         [&](auto* e, int i, int nullArg, bool* wrote) {
             BOOL on = kSentinelInt;
             COLORREF key = 0xDEADBEEF;
             float f[3] = {kSentinel, kSentinel, kSentinel};
             const HRESULT hr =
                 e->GetChromaKey(i, nullArg == 0 ? nullptr : &on, nullArg == 1 ? nullptr : &key,
                                 nullArg == 2 ? nullptr : &f[0], nullArg == 3 ? nullptr : &f[1],
                                 nullArg == 4 ? nullptr : &f[2]);
             *wrote = on != kSentinelInt || key != 0xDEADBEEF || f[0] != kSentinel || f[1] != kSentinel ||
                      f[2] != kSentinel;
             return hr;
         }},
        {"GetLumaKey", 4,
         [&](auto* e, int i, int nullArg, bool* wrote) {
             BOOL on = kSentinelInt;
             float f[3] = {kSentinel, kSentinel, kSentinel};
             const HRESULT hr = e->GetLumaKey(i, nullArg == 0 ? nullptr : &on, nullArg == 1 ? nullptr : &f[0],
                                              nullArg == 2 ? nullptr : &f[1], nullArg == 3 ? nullptr : &f[2]);
             *wrote = on != kSentinelInt || f[0] != kSentinel || f[1] != kSentinel || f[2] != kSentinel;
             return hr;
         }},
        {"GetCornerPin", 1,
         [&](auto* e, int i, int nullArg, bool* wrote) {
             float f[8];
             std::fill(std::begin(f), std::end(f), kSentinel);
             const HRESULT hr = e->GetCornerPin(i, nullArg == 0 ? nullptr : f);
             *wrote = std::any_of(std::begin(f), std::end(f), [](float x) { return x != kSentinel; });
             return hr;
         }},
    };
    for (const Getter& g : getters) {
        SCOPED_TRACE(g.name);
        bool wrote = true;
        EXPECT_EQ(g.call(m_pEffects.Get(), 1, -1, &wrote), S_OK);
        EXPECT_TRUE(wrote);
        for (int k = 0; k < g.pointers; ++k) {
            EXPECT_EQ(g.call(m_pEffects.Get(), 1, k, &wrote), E_POINTER) << "pointer " << k;
            EXPECT_FALSE(wrote) << "pointer " << k;
            EXPECT_EQ(g.call(m_pEffects.Get(), 2, k, &wrote), E_INVALIDARG) << "pointer " << k;
            EXPECT_EQ(g.call(m_pEffects.Get(), -1, k, &wrote), E_INVALIDARG) << "pointer " << k;
            EXPECT_FALSE(wrote);
        }
    }
}

TEST_F(EffectsControlTest, SettingsReadBackAsGiven)
{
    ASSERT_EQ(S_OK, m_pEffects->SetCrop(0, 5, 6, 70, 80));
    ASSERT_EQ(S_OK, m_pEffects->SetChromaKey(0, TRUE, 0xAB123456, 0.25f, 0.125f, 0.5f));
    ASSERT_EQ(S_OK, m_pEffects->SetLumaKey(0, FALSE, 0.0f, 0.0f, 1.0f));
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(S_OK, m_pEffects->GetCrop(0, &x, &y, &w, &h));
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{5, 6, 70, 80}));
    BOOL on = FALSE;
    COLORREF key = 0;
    float a = 0, b = 0, c = 0;
    ASSERT_EQ(S_OK, m_pEffects->GetChromaKey(0, &on, &key, &a, &b, &c));
    EXPECT_EQ(on, TRUE);
    EXPECT_EQ(key, 0xAB123456u);  // the high byte is kept as given
    EXPECT_EQ((std::vector<float>{a, b, c}), (std::vector<float>{0.25f, 0.125f, 0.5f}));
    ASSERT_EQ(S_OK, m_pEffects->GetLumaKey(0, &on, &a, &b, &c));
    EXPECT_EQ(on, FALSE);
    EXPECT_EQ((std::vector<float>{a, b, c}), (std::vector<float>{0.0f, 0.0f, 1.0f}));
    // (0, 0, 0, 0) removes the crop.
    ASSERT_EQ(S_OK, m_pEffects->SetCrop(0, 0, 0, 0, 0));
    ASSERT_EQ(S_OK, m_pEffects->GetCrop(0, &x, &y, &w, &h));
    EXPECT_EQ(w, 0);
    // The keys stay set across a reconnection of the input, to a source of another format.
    const ComPtr<IPin> pPin(Input(m_pMixer.Get(), 0));  // held, so that the pin stays while unconnected
    ASSERT_EQ(S_OK, pPin->Disconnect());
    ASSERT_EQ(S_OK, m_pSource->Pin()->Disconnect());
    CMediaType mt = VideoType(MEDIASUBTYPE_RGB24, 4, 4);
    ComPtr<CTestSource> pOther(new CTestSource(mt));
    ASSERT_EQ(S_OK, pOther->Pin()->Connect(pPin.Get(), &mt));
    ASSERT_EQ(Input(m_pMixer.Get(), 0), pPin.Get());
    ASSERT_EQ(S_OK, m_pEffects->GetChromaKey(0, &on, &key, &a, &b, &c));
    EXPECT_EQ(on, TRUE);
    EXPECT_EQ(key, 0xAB123456u);
    // The source goes before the fixture's teardown: disconnected first, as it holds the pin.
    ASSERT_EQ(S_OK, pPin->Disconnect());
    ASSERT_EQ(S_OK, pOther->Pin()->Disconnect());
}

// The corner pin becomes the custom matrix: GetTransform returns it, SetTransform(null) ends it.
TEST_F(EffectsControlTest, ACornerPinIsTheLayersCustomMatrix)
{
    ComPtr<IOrvalenControl> pControl;
    ASSERT_EQ(S_OK, m_pEffects->QueryInterface(IID_IOrvalenControl,
                                               reinterpret_cast<void**>(pControl.ReleaseAndGetAddressOf())));
    const float pin[8] = {0.25f, 0.25f, 0.75f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f};
    ASSERT_EQ(S_OK, m_pEffects->SetCornerPin(0, pin));
    float m[16] = {};
    ASSERT_EQ(S_OK, pControl->GetTransform(0, m));
    // A centred half-size square is a scaling by one half: (x, y) -> (x / 2, y / 2).
    EXPECT_FLOAT_EQ(m[0], 0.5f);
    EXPECT_FLOAT_EQ(m[5], 0.5f);
    float back[8] = {};
    ASSERT_EQ(S_OK, m_pEffects->GetCornerPin(0, back));
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(back[k], pin[k]);
    ASSERT_EQ(S_OK, pControl->SetTransform(0, nullptr));
    ASSERT_EQ(S_OK, m_pEffects->GetCornerPin(0, back));
    EXPECT_FLOAT_EQ(back[0], 0.0f);
    EXPECT_FLOAT_EQ(back[7], 1.0f);
    // A layer turned away from the viewer has no corners in the frame.
    ASSERT_EQ(S_OK, pControl->SetRotation(0, 0.0f, 1.6f, 0.0f));
    ASSERT_EQ(S_OK, pControl->SetTranslation(0, 0.0f, 0.0f, -1.0f));
    std::fill(std::begin(back), std::end(back), kSentinel);
    EXPECT_EQ(S_FALSE, m_pEffects->GetCornerPin(0, back));
    EXPECT_EQ(back[0], kSentinel);
}

TEST_F(EffectsControlTest, OutputRateAndLogo)
{
    struct Rate {
        int num, den;
        HRESULT hr;
    } rates[] = {
        {60, 1, S_OK},
        {30000, 1001, S_OK},
        {1000, 1, S_OK},
        {1, 1000, S_OK},
        {1001, 1, E_INVALIDARG},
        {1000000, 1000, S_OK},
        {1000001, 1001, E_INVALIDARG},
        {1, 1000001, E_INVALIDARG},
        {0, 1, E_INVALIDARG},
        {30, 0, E_INVALIDARG},
        {-30, 1, E_INVALIDARG},
        {30, -1, E_INVALIDARG},
    };
    for (const Rate& r : rates) {
        int before[2] = {}, after[2] = {};
        ASSERT_EQ(S_OK, m_pEffects->GetOutputRate(&before[0], &before[1]));
        EXPECT_EQ(m_pEffects->SetOutputRate(r.num, r.den), r.hr) << r.num << "/" << r.den;
        ASSERT_EQ(S_OK, m_pEffects->GetOutputRate(&after[0], &after[1]));
        if (r.hr == S_OK) {
            EXPECT_EQ(after[0], r.num);
            EXPECT_EQ(after[1], r.den);
        } else {
            EXPECT_EQ(after[0], before[0]);
            EXPECT_EQ(after[1], before[1]);
        }
    }
    int n = 0;
    EXPECT_EQ(E_POINTER, m_pEffects->GetOutputRate(nullptr, &n));
    EXPECT_EQ(E_POINTER, m_pEffects->GetOutputRate(&n, nullptr));
    ASSERT_EQ(S_OK, m_pEffects->SetLogoVisible(FALSE));
    BOOL logo = TRUE;
    ASSERT_EQ(S_OK, m_pEffects->GetLogoVisible(&logo));
    EXPECT_FALSE(logo);
    EXPECT_EQ(E_POINTER, m_pEffects->GetLogoVisible(nullptr));
}

}  // namespace
