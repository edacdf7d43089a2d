// The layer effects in composed pictures, exact to the byte, through a real graph: a background
// on input 0, the layer under test on input 1, the output in RGB32 at input 0's size.
#include <gtest/gtest.h>

#include <functional>

#include "layers/orvalen_layer_effects.h"
#include "tests/filter/compose_harness.h"

using namespace compose_test;

namespace {

struct Bgr {
    int b, g, r;
    friend bool operator==(const Bgr&, const Bgr&) = default;
};
std::ostream& operator<<(std::ostream& os, const Bgr& c)
{
    return os << "(b " << c.b << ", g " << c.g << ", r " << c.r << ")";
}

// A bottom-up 32-bit frame (RGB32 or ARGB32) whose pixel at (x, y), y counted from the top, is
// colour(x, y) as blue, green, red, alpha.
std::vector<BYTE> Picture(LONG w, LONG h, const std::function<std::array<BYTE, 4>(LONG x, LONG y)>& colour)
{
    std::vector<BYTE> frame(static_cast<std::size_t>(w) * h * 4);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            const auto c = colour(x, y);
            std::copy(c.begin(), c.end(), frame.begin() + ((h - 1 - y) * w + x) * 4);
        }
    return frame;
}

// Input 0 a solid background of w x h, input 1 the layer, the output RGB32 at w x h, bottom-up;
// the logo strip off.
class EffectsRig {
public:
    EffectsRig(LONG w, LONG h, Bgr background, const CMediaType& layerType) : m_w(w), m_h(h)
    {
        const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, w, h);
        m_background = Picture(w, h, [background](LONG, LONG) {
            return std::array<BYTE, 4>{BYTE(background.b), BYTE(background.g), BYTE(background.r), 255};
        });
        m_rig.AddInput(mt);
        m_rig.AddInput(layerType);
        EXPECT_EQ(m_rig.ConnectOutput(), S_OK);
        EXPECT_EQ(S_OK, m_rig.Mixer()->QueryInterface(
                            IID_IOrvalenLayerEffects,
                            reinterpret_cast<void**>(m_pEffects.ReleaseAndGetAddressOf())));
        EXPECT_EQ(S_OK, m_pEffects->SetLogoVisible(FALSE));
        EXPECT_EQ(m_rig.RunAfterAFrame(), S_OK);
    }

    IOrvalenLayerEffects* Effects() { return m_pEffects.Get(); }
    IOrvalenControl* Control() { return m_rig.Control(); }
    CMixerRig& Rig() { return m_rig; }

    // The layer's picture, then a due background frame: the frame composed from both.
    CapturedSample Compose(std::span<const BYTE> layer)
    {
        EXPECT_EQ(m_rig.Push(1, layer), S_OK);
        const std::size_t before = m_rig.Sink()->SampleCount();
        EXPECT_EQ(m_rig.PushDue(0, m_background), S_OK);
        auto samples = m_rig.Sink()->Samples();
        EXPECT_EQ(samples.size(), before + 1);
        return samples.empty() ? CapturedSample{} : samples.back();
    }

    // The output pixel at (x, y), y from the top.
    Bgr At(const CapturedSample& s, LONG x, LONG y) const
    {
        const BYTE* p = s.data.data() + (static_cast<std::size_t>(m_h - 1 - y) * m_w + x) * 4;
        return {p[0], p[1], p[2]};
    }

private:
    LONG m_w, m_h;
    CMixerRig m_rig;
    ComPtr<IOrvalenLayerEffects> m_pEffects;
    std::vector<BYTE> m_background;
};

constexpr Bgr kBackground{10, 20, 30};

// A layer of 16 x 8 whose pixel tells where it came from: blue 16 x, green 30 y.
std::array<BYTE, 4> Where(LONG x, LONG y)
{
    return {BYTE(16 * x), BYTE(30 * y), 200, 255};
}

// The crop's texels fill the layer exactly, its edges on texel boundaries: the output pixel
// (X, Y) of a 16 x 8 frame shows texel (x0 + floor((X + 0.5) w / 16), y0 + floor((Y + 0.5) h / 8)).
TEST(EffectsPictureTest, ACropShowsExactlyItsRectangle)
{
    EffectsRig rig(16, 8, kBackground, VideoType(MEDIASUBTYPE_RGB32, 16, 8));
    const auto layer = Picture(16, 8, Where);
    struct Case {
        int x, y, w, h;      // as set
        int shownW, shownH;  // what is left of it inside the picture
    } cases[] = {
        {4, 2, 8, 4, 8, 4},
        {0, 0, 16, 8, 16, 8},
        {12, 6, 8, 8, 4, 2},  // clipped at the right and bottom edges
        {0, 3, 1, 1, 1, 1},   // one texel over the whole layer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        ASSERT_EQ(S_OK, rig.Effects()->SetCrop(1, c.x, c.y, c.w, c.h));
        const CapturedSample s = rig.Compose(layer);
        for (LONG Y = 0; Y < 8; ++Y)
            for (LONG X = 0; X < 16; ++X) {
                const LONG tx = c.x + (2 * X + 1) * c.shownW / 32;
                const LONG ty = c.y + (2 * Y + 1) * c.shownH / 16;
                const auto t = Where(tx, ty);
                ASSERT_EQ(rig.At(s, X, Y), (Bgr{t[0], t[1], t[2]})) << X << "," << Y;
            }
    }
    // Wholly outside the picture: nothing of the layer is drawn.
    ASSERT_EQ(S_OK, rig.Effects()->SetCrop(1, 16, 0, 4, 4));
    const CapturedSample s = rig.Compose(layer);
    for (LONG Y = 0; Y < 8; ++Y)
        for (LONG X = 0; X < 16; ++X) ASSERT_EQ(rig.At(s, X, Y), kBackground);
}

// Sampled bilinear or filtered, a crop still shows nothing from outside its rectangle: a crop of
// one colour amid another, magnified twice, is that colour at every pixel, its edges included.
TEST(EffectsPictureTest, AFilteredCropReadsNothingOutsideIt)
{
    EffectsRig rig(16, 8, kBackground, VideoType(MEDIASUBTYPE_RGB32, 16, 8));
    const auto layer = Picture(16, 8, [](LONG x, LONG y) {
        const bool inside = x >= 4 && x < 12 && y >= 2 && y < 6;
        return inside ? std::array<BYTE, 4>{40, 90, 160, 255} : std::array<BYTE, 4>{255, 255, 0, 255};
    });
    ASSERT_EQ(S_OK, rig.Effects()->SetCrop(1, 4, 2, 8, 4));
    for (const int filter : {ORVALEN_SAMPLING_BILINEAR, ORVALEN_SAMPLING_FILTERED}) {
        SCOPED_TRACE(testing::Message() << "filter " << filter);
        ASSERT_EQ(S_OK, rig.Effects()->SetSamplingFilter(1, filter));
        const CapturedSample s = rig.Compose(layer);
        for (LONG Y = 0; Y < 8; ++Y)
            for (LONG X = 0; X < 16; ++X) ASSERT_EQ(rig.At(s, X, Y), (Bgr{40, 90, 160})) << X << "," << Y;
    }
}

// An ARGB32 layer: opaque red with a transparent hole and a half-transparent band, over green.
// Per channel new x a + old x (255 - a), rounded / 255, with a = the texel's alpha times the
// layer's (also rounded / 255).
TEST(EffectsPictureTest, AnInputWithAlphaShowsTheLayerBelowThroughIt)
{
    constexpr Bgr kGreen{0, 255, 0};
    EffectsRig rig(16, 8, kGreen, VideoType(MEDIASUBTYPE_ARGB32, 16, 8));
    const auto layer = Picture(16, 8, [](LONG x, LONG y) {
        const bool hole = x >= 4 && x < 8 && y >= 2 && y < 6;
        return std::array<BYTE, 4>{0, 0, 255, BYTE(hole ? 0 : (x >= 12 ? 128 : 255))};
    });
    struct Case {
        float alpha;
        Bgr opaque, half;
    } cases[] = {
        {1.0f, {0, 0, 255}, {0, 127, 128}},   // a = 128: red 255 x 128 / 255, green 255 x 127 / 255
        {0.5f, {0, 128, 127}, {0, 191, 64}},  // a = 127, and 128 x 127 / 255 = 64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        ASSERT_EQ(S_OK, rig.Control()->SetAlpha(1, c.alpha));
        const CapturedSample s = rig.Compose(layer);
        EXPECT_EQ(rig.At(s, 5, 3), kGreen);  // the hole
        EXPECT_EQ(rig.At(s, 4, 2), kGreen);
        EXPECT_EQ(rig.At(s, 7, 5), kGreen);
        EXPECT_EQ(rig.At(s, 3, 3), c.opaque);
        EXPECT_EQ(rig.At(s, 8, 5), c.opaque);
        EXPECT_EQ(rig.At(s, 13, 0), c.half);
    }
}

TEST(EffectsPictureTest, AnInputWithAlphaGivesAnOutputWithout)
{
    CMixerRig rig;
    rig.AddInput(VideoType(MEDIASUBTYPE_ARGB32, 8, 4));
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, rig.OutputPin()->ConnectionMediaType(&mt));
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    FreeMediaType(mt);
}

// A green screen in RGB24 keyed over blue: the green goes, the subject stays with its green
// spill halved ((100, 200, 90) as R, G, B: green 200 - (200 - 100) / 2 = 150).
TEST(EffectsPictureTest, AGreenScreenIsKeyedOverTheBackground)
{
    constexpr Bgr kBlue{255, 0, 0};
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB24, 16, 8);
    EffectsRig rig(16, 8, kBlue, mt);
    std::vector<BYTE> layer(16 * 8 * 3);
    for (LONG i = 0; i < 16 * 8; ++i) {
        const bool subject = i % 16 >= 8;
        const BYTE px[3] = {BYTE(subject ? 90 : 0), BYTE(subject ? 200 : 255), BYTE(subject ? 100 : 0)};
        std::copy(px, px + 3, layer.begin() + i * 3);
    }
    ASSERT_EQ(S_OK, rig.Effects()->SetChromaKey(1, TRUE, 0x0000FF00, 0.2f, 0.1f, 0.5f));
    CapturedSample s = rig.Compose(layer);
    for (LONG y = 0; y < 8; ++y)
        for (LONG x = 0; x < 16; ++x)
            ASSERT_EQ(rig.At(s, x, y), x < 8 ? kBlue : (Bgr{90, 150, 100})) << x << "," << y;
    // Switched off, the next picture shows the screen again.
    ASSERT_EQ(S_OK, rig.Effects()->SetChromaKey(1, FALSE, 0x0000FF00, 0.2f, 0.1f, 0.5f));
    s = rig.Compose(layer);
    EXPECT_EQ(rig.At(s, 0, 0), (Bgr{0, 255, 0}));
    EXPECT_EQ(rig.At(s, 15, 7), (Bgr{90, 200, 100}));
}

// Each mode of a layer (200, 100, 50) as B, G, R over (60, 120, 200), worked by hand from the
// device's blend, products rounded / 255 and clamped to 0 .. 255: with a the opacity byte and
// s' = s a / 255, normal s a + d (255 - a), add s a + 255 d, subtract 255 d - s a, multiply
// s' d + d (255 - a), screen 255 s' + d (255 - s'), darken and lighten min and max.
TEST(EffectsPictureTest, EachBlendModeGivesItsHandWorkedColour)
{
    constexpr Bgr kDest{60, 120, 200};
    EffectsRig rig(4, 2, kDest, VideoType(MEDIASUBTYPE_RGB32, 4, 2));
    const auto layer = Picture(4, 2, [](LONG, LONG) { return std::array<BYTE, 4>{200, 100, 50, 0}; });
    struct Case {
        int mode;
        Bgr opaque;  // opacity 1.0, a = 255
        Bgr half;    // opacity 0.5, a = 127
    } cases[] = {
        {ORVALEN_BLEND_NORMAL, {200, 100, 50}, {130, 110, 125}},
        {ORVALEN_BLEND_ADD, {255, 220, 250}, {160, 170, 225}},
        {ORVALEN_BLEND_SUBTRACT, {0, 20, 150}, {0, 70, 175}},
        {ORVALEN_BLEND_MULTIPLY, {47, 47, 39}, {54, 84, 120}},
        {ORVALEN_BLEND_SCREEN, {213, 173, 211}, {136, 146, 205}},
        {ORVALEN_BLEND_DARKEN, {60, 100, 50}, {60, 100, 50}},
        {ORVALEN_BLEND_LIGHTEN, {200, 120, 200}, {200, 120, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(S_OK, rig.Effects()->SetBlendMode(1, c.mode));
        ASSERT_EQ(S_OK, rig.Control()->SetAlpha(1, 1.0f));
        EXPECT_EQ(rig.At(rig.Compose(layer), 1, 1), c.opaque);
        ASSERT_EQ(S_OK, rig.Control()->SetAlpha(1, 0.5f));
        EXPECT_EQ(rig.At(rig.Compose(layer), 2, 0), c.half);
    }
}

// A 2 x 2 picture of four colours pinned to a quadrilateral of a 64 x 64 frame: each quarter of
// the picture lies between the crossing of the quadrilateral's diagonals (where the picture's
// centre goes) and its own corner, and outside the quadrilateral the background shows.
TEST(EffectsPictureTest, ACornerPinPutsThePictureBetweenItsCorners)
{
    EffectsRig rig(64, 64, kBackground, VideoType(MEDIASUBTYPE_RGB32, 2, 2));
    const Bgr quarters[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};  // TL, TR, BL, BR
    const auto layer = Picture(2, 2, [&](LONG x, LONG y) {
        const Bgr c = quarters[y * 2 + x];
        return std::array<BYTE, 4>{BYTE(c.b), BYTE(c.g), BYTE(c.r), 255};
    });
    const float corners[8] = {0.1f, 0.2f, 0.9f, 0.1f, 0.2f, 0.8f, 0.7f, 0.9f};
    ASSERT_EQ(S_OK, rig.Effects()->SetCornerPin(1, corners));
    const CapturedSample s = rig.Compose(layer);
    // The crossing, worked out in the corner-pin unit test: (0.1 + 0.42 / 1.3, 0.2 + 0.49 / 1.3).
    const double cx = 0.1 + 0.42 / 1.3, cy = 0.2 + 0.49 / 1.3;
    for (int k = 0; k < 4; ++k)
        for (double f : {0.15, 0.5, 0.85}) {
            const double fx = cx + f * (corners[2 * k] - cx), fy = cy + f * (corners[2 * k + 1] - cy);
            EXPECT_EQ(rig.At(s, static_cast<LONG>(fx * 64), static_cast<LONG>(fy * 64)), quarters[k])
                << "quarter " << k << " at " << f;
        }
    for (auto [x, y] : {std::pair{1, 1}, {62, 1}, {1, 62}, {62, 62}, {32, 2}, {2, 40}})
        EXPECT_EQ(rig.At(s, x, y), kBackground) << x << "," << y;
}

// Sampling, by the device's rules: a 2 x 2 picture (0 left, 200 right) over 8 x 2 output pixels;
// bilinear takes texels around (u x 2 - 0.5) with weights of 1/256, clamped at the edges. Then a
// 16 x 16 picture of one lit column in four (mean 50) over 2 x 2 pixels: nearest hits a lit
// column, bilinear mixes one lit and one dark texel, and the reduced level 3 (2 x 2) is the mean.
TEST(EffectsPictureTest, SamplingFiltersByHand)
{
    {
        EffectsRig rig(8, 2, kBackground, VideoType(MEDIASUBTYPE_RGB32, 2, 2));
        const auto layer = Picture(2, 2, [](LONG x, LONG) {
            const BYTE v = x == 0 ? 0 : 200;
            return std::array<BYTE, 4>{v, v, v, 255};
        });
        const int nearest[8] = {0, 0, 0, 0, 200, 200, 200, 200};
        const int bilinear[8] = {0, 0, 25, 75, 125, 175, 200, 200};  // weights 32, 96, 160, 224
        for (int filter : {ORVALEN_SAMPLING_NEAREST, ORVALEN_SAMPLING_BILINEAR}) {
            ASSERT_EQ(S_OK, rig.Effects()->SetSamplingFilter(1, filter));
            const CapturedSample s = rig.Compose(layer);
            for (LONG x = 0; x < 8; ++x) {
                const int v = filter == ORVALEN_SAMPLING_NEAREST ? nearest[x] : bilinear[x];
                EXPECT_EQ(rig.At(s, x, 1), (Bgr{v, v, v})) << "filter " << filter << " x " << x;
            }
        }
    }
    EffectsRig rig(2, 2, kBackground, VideoType(MEDIASUBTYPE_RGB32, 16, 16));
    const auto layer = Picture(16, 16, [](LONG x, LONG) {
        const BYTE v = x % 4 == 0 ? 200 : 0;
        return std::array<BYTE, 4>{v, v, v, 255};
    });
    const int expected[] = {200, 100, 50};  // nearest, bilinear, filtered
    for (int filter : {ORVALEN_SAMPLING_NEAREST, ORVALEN_SAMPLING_BILINEAR, ORVALEN_SAMPLING_FILTERED}) {
        ASSERT_EQ(S_OK, rig.Effects()->SetSamplingFilter(1, filter));
        const CapturedSample s = rig.Compose(layer);
        const int v = expected[filter];
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 2; ++x) EXPECT_EQ(rig.At(s, x, y), (Bgr{v, v, v})) << "filter " << filter;
    }
    // Switched to the reduced levels after the picture came, the layer keeps its picture.
    ASSERT_EQ(S_OK, rig.Effects()->SetSamplingFilter(1, ORVALEN_SAMPLING_NEAREST));
    (void)rig.Compose(layer);
    ASSERT_EQ(S_OK, rig.Effects()->SetSamplingFilter(1, ORVALEN_SAMPLING_FILTERED));
    const std::size_t before = rig.Rig().Sink()->SampleCount();
    ASSERT_EQ(S_OK, rig.Rig().PushDue(0, Picture(2, 2, [](LONG, LONG) {
                                          return std::array<BYTE, 4>{10, 20, 30, 255};
                                      })));
    const auto samples = rig.Rig().Sink()->Samples();
    ASSERT_EQ(samples.size(), before + 1);
    EXPECT_EQ(rig.At(samples.back(), 1, 1), (Bgr{50, 50, 50}));
}

// The limit's rate, whole or a fraction: input 0 faster than the limit makes the limit's frames
// a second, one at most as fast keeps all of its own.
TEST(EffectsPictureTest, TheOutputRateLimitPacesTheFrames)
{
    struct Case {
        int num, den;
        int inputRate;  // input 0's frames a second, one second of them
        std::size_t frames;
    } cases[] = {
        {30, 1, 60, 30}, {60, 1, 60, 60}, {25, 1, 50, 25}, {50, 2, 50, 25}, {120, 1, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << "/" << c.den << " with input 0 at " << c.inputRate);
        CMixerRig rig;
        const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, 4, 2, UNITS / c.inputRate);
        rig.AddInput(mt);
        ASSERT_EQ(rig.ConnectOutput(), S_OK);
        ComPtr<IOrvalenLayerEffects> pEffects;
        ASSERT_EQ(S_OK,
                  rig.Mixer()->QueryInterface(IID_IOrvalenLayerEffects,
                                              reinterpret_cast<void**>(pEffects.ReleaseAndGetAddressOf())));
        ASSERT_EQ(S_OK, pEffects->SetOutputRate(c.num, c.den));
        ASSERT_EQ(rig.RunAfterAFrame(), S_OK);
        const auto frame = SolidFrame(mt, std::array<BYTE, 4>{1, 2, 3, 4});
        for (int i = 0; i < c.inputRate; ++i) {
            rig.Clock().Advance(CMixerRig::kFrequency / c.inputRate);
            ASSERT_EQ(rig.Push(0, frame), S_OK);
        }
        EXPECT_EQ(rig.Sink()->SampleCount(), c.frames);
    }
}

// From the 60th frame the logo rests at (10, 10); switched off, the frame is the background.
TEST(EffectsPictureTest, TheLogoStripCanBeSwitchedOff)
{
    for (BOOL logo : {TRUE, FALSE}) {
        EffectsRig rig(200, 60, kBackground, VideoType(MEDIASUBTYPE_RGB32, 4, 4));
        ASSERT_EQ(S_OK, rig.Effects()->SetLogoVisible(logo));
        ASSERT_EQ(S_OK, rig.Control()->SetInputVisible(1, FALSE));
        CapturedSample s;
        for (int i = 0; i < 60; ++i) s = rig.Compose(std::vector<BYTE>(4 * 4 * 4));
        int differing = 0;
        for (LONG y = 0; y < 60; ++y)
            for (LONG x = 0; x < 200; ++x) differing += rig.At(s, x, y) != kBackground;
        if (logo)
            EXPECT_GT(differing, 157 * 32 / 2);
        else
            EXPECT_EQ(differing, 0);
    }
}

}  // namespace
