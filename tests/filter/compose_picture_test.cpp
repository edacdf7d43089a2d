// Composed pictures, exact to the byte, through a real graph: source -> mixer -> capturing sink,
// with the performance counter on a test clock so that every pushed sample is due.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "compositor/render_device.h"
#include "filter/output_pin.h"
#include "formats/conversions.h"
#include "layers/orvalen_timeline.h"
#include "platform/com/comptr.h"
#include "platform/d3d9/d3d9_testing.h"
#include "tests/filter/compose_harness.h"

using namespace compose_test;

namespace {

constexpr LONG kW = 16;
constexpr LONG kH = 8;

// The blue, green, red bytes of an RGB32 output pixel at column x of buffer row `row`.
struct Bgr {
    int b, g, r;
    friend bool operator==(const Bgr&, const Bgr&) = default;
};
std::ostream& operator<<(std::ostream& os, const Bgr& c)
{
    return os << "(" << c.b << "," << c.g << "," << c.r << ")";
}

Bgr PixelAt(const CapturedSample& s, LONG width, LONG x, LONG row)
{
    const BYTE* p = s.data.data() + (static_cast<std::size_t>(row) * width + x) * 4;
    return {p[0], p[1], p[2]};
}

const BYTE kWhite[4] = {255, 255, 255, 255};
const BYTE kRed[4] = {0, 0, 255, 255};
const BYTE kGreen[4] = {0, 255, 0, 255};

// A rig with one RGB32 input of kW x kH showing `pixel` and the output connected by agreement,
// running.
struct SolidRig {
    explicit SolidRig(std::span<const BYTE> pixel = kWhite)
    {
        mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
        rig.AddInput(mt);
        EXPECT_EQ(rig.ConnectOutput(), S_OK);
        EXPECT_EQ(rig.Run(), S_OK);
        frame = SolidFrame(mt, pixel);
    }
    // Pushes the frame as a due sample and returns the frame delivered for it.
    CapturedSample Compose()
    {
        const std::size_t before = rig.Sink()->SampleCount();
        EXPECT_EQ(rig.PushDue(0, frame), S_OK);
        auto samples = rig.Sink()->Samples();
        EXPECT_EQ(samples.size(), before + 1);
        return samples.empty() ? CapturedSample{} : samples.back();
    }
    CMixerRig rig;
    CMediaType mt;
    std::vector<BYTE> frame;
};

// Counts pixels of the frame that differ from `c`, and reports the columns they lie in.
int CountNot(const CapturedSample& s, LONG w, LONG h, Bgr c, LONG* pMinX = nullptr, LONG* pMaxX = nullptr)
{
    int n = 0;
    LONG minX = w, maxX = -1;
    for (LONG y = 0; y < h; ++y) {
        for (LONG x = 0; x < w; ++x) {
            if (PixelAt(s, w, x, y) != c) {
                ++n;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
        }
    }
    if (pMinX) *pMinX = minX;
    if (pMaxX) *pMaxX = maxX;
    return n;
}

// ---- Identity layers reproduce input 0 ----

struct IdentityCase {
    const char* name;
    const GUID* subtype;
    LONG inputHeight;   // negative: top-down RGB
    LONG outputHeight;  // the height the sink asks for
    bool reversed;      // output rows in the opposite order of the input's
};

// What the output holds for input 0's frame under an identity layer. RGB formats come out as they
// went in (the 5:6:5 bits survive the 8-bit staging frame); YUY2 goes through the 8-bit picture,
// top row first.
std::vector<BYTE> ExpectedIdentityOutput(const IdentityCase& c, const AM_MEDIA_TYPE& mt,
                                         const std::vector<BYTE>& in)
{
    const std::size_t row = in.size() / kH;
    std::vector<BYTE> out = in;
    if (*c.subtype == MEDIASUBTYPE_YUY2) {
        std::vector<BYTE> staging(static_cast<std::size_t>(kW) * kH * 4);
        Yuy2ToBgra(in.data(), staging.data(), kW * 4, kW, kH);  // bottom row first
        std::vector<BYTE> upright(staging.size());
        for (LONG y = 0; y < kH; ++y) {
            std::copy_n(staging.begin() + (kH - 1 - y) * kW * 4, kW * 4, upright.begin() + y * kW * 4);
        }
        BgraToYuy2(upright.data(), kW * 4, kW, kH, out.data(), kW * 2);
    }
    if (*c.subtype == MEDIASUBTYPE_RGB32) out = WithOpaqueX(out);
    if (c.reversed) {
        std::vector<BYTE> flipped(out.size());
        for (LONG y = 0; y < kH; ++y)
            std::copy_n(out.begin() + y * row, row, flipped.begin() + (kH - 1 - y) * row);
        out = flipped;
    }
    (void)mt;
    return out;
}

class ComposeIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ComposeIdentity, ReproducesInput0UnderLayersOfOtherFormatsAtAlphaZero)
{
    const IdentityCase& c = GetParam();
    CMixerRig rig;
    const CMediaType mt = VideoType(*c.subtype, kW, c.inputHeight);
    rig.AddInput(mt);
    // Two more inputs of other formats and sizes, drawn over input 0 but fully transparent.
    const CMediaType mt1 =
        VideoType(*c.subtype == MEDIASUBTYPE_RGB24 ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_RGB24, 6, 10);
    const CMediaType mt2 = VideoType(MEDIASUBTYPE_RGB565, 30, -3);
    rig.AddInput(mt1);
    rig.AddInput(mt2);
    const CMediaType out = VideoType(*c.subtype, kW, c.outputHeight);
    ASSERT_EQ(rig.ConnectOutput(&out), S_OK);
    ASSERT_EQ(rig.Control()->SetAlpha(1, 0.0f), S_OK);
    ASSERT_EQ(rig.Control()->SetAlpha(2, 0.0f), S_OK);
    ASSERT_EQ(rig.RunAfterAFrame(), S_OK);

    // The other inputs' pictures reach their textures without making frames.
    ASSERT_EQ(rig.Push(1, PatternFrame(mt1, 7)), S_OK);
    ASSERT_EQ(rig.Push(2, PatternFrame(mt2, 8)), S_OK);
    ASSERT_EQ(rig.Sink()->SampleCount(), 0u);

    const std::vector<BYTE> in = PatternFrame(mt, 3);
    ASSERT_EQ(rig.PushDue(0, in), S_OK);
    const auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    const std::vector<BYTE> got(samples[0].data.begin(),
                                samples[0].data.begin() + static_cast<long>(in.size()));
    EXPECT_EQ(got, ExpectedIdentityOutput(c, mt, in));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ComposeIdentity,
    ::testing::Values(IdentityCase{"Rgb32BottomUp", &MEDIASUBTYPE_RGB32, kH, kH, false},
                      IdentityCase{"Rgb32TopDown", &MEDIASUBTYPE_RGB32, -kH, -kH, false},
                      IdentityCase{"Rgb32FlippedToTopDown", &MEDIASUBTYPE_RGB32, kH, -kH, true},
                      IdentityCase{"Rgb24BottomUp", &MEDIASUBTYPE_RGB24, kH, kH, false},
                      IdentityCase{"Rgb24TopDownFlippedToBottomUp", &MEDIASUBTYPE_RGB24, -kH, kH, true},
                      IdentityCase{"Rgb565", &MEDIASUBTYPE_RGB565, kH, kH, false},
                      IdentityCase{"Rgb565Flipped", &MEDIASUBTYPE_RGB565, kH, -kH, true},
                      IdentityCase{"Yuy2", &MEDIASUBTYPE_YUY2, kH, kH, false},
                      IdentityCase{"Yuy2NegativeHeight", &MEDIASUBTYPE_YUY2, -kH, -kH, false},
                      IdentityCase{"Yuy2OppositeSigns", &MEDIASUBTYPE_YUY2, kH, -kH, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A YUY2 picture keeps its top row on top: white top row in, white (Y 235) first row out.
TEST(ComposeYuy2, LeavesUpright)
{
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_YUY2, kW, kH);
    rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    const BYTE black[4] = {16, 128, 16, 128};
    std::vector<BYTE> in = SolidFrame(mt, black);
    for (LONG x = 0; x < kW * 2; x += 2) in[static_cast<std::size_t>(x)] = 235;  // Y of row 0
    ASSERT_EQ(rig.PushDue(0, in), S_OK);
    const auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].data[0], 235);                                           // first row: white
    EXPECT_EQ(samples[0].data[static_cast<std::size_t>((kH - 1) * kW * 2)], 16);  // last row: black
}

// The device draws and converts the output frame in bands on several threads; every output
// format comes out the same bytes as on one thread: frames tall enough for several bands of
// drawing and of conversion, odd widths, layers half transparent and moved, and strides with
// padding where the format pads its rows.
TEST(ComposeThreads, EveryOutputFormatIsTheSameOnAnyNumberOfThreads)
{
    const GUID* formats[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB565,
                             &MEDIASUBTYPE_YUY2};
    for (const GUID* subtype : formats) {
        const LONG width = *subtype == MEDIASUBTYPE_YUY2 ? 102 : 101;
        auto compose = [&](int threads) {
            CMixerRig rig;
            const CMediaType mt0 = VideoType(*subtype, width, 150);
            const CMediaType mt1 = VideoType(MEDIASUBTYPE_RGB24, 37, 61);
            rig.AddInput(mt0);
            rig.AddInput(mt1);
            SetDeviceThreadsForTesting(threads);
            EXPECT_EQ(rig.ConnectOutput(), S_OK);
            EXPECT_EQ(rig.Control()->SetAlpha(1, 0.6f), S_OK);
            EXPECT_EQ(rig.Control()->SetScaling(1, 0.7f, 0.4f), S_OK);
            EXPECT_EQ(rig.Control()->SetRotation(1, 0.2f, 0.5f, 0.3f), S_OK);
            EXPECT_EQ(rig.Run(), S_OK);
            EXPECT_EQ(rig.Push(1, PatternFrame(mt1, 2)), S_OK);
            for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(rig.PushDue(0, PatternFrame(mt0, k)), S_OK);
            std::vector<BYTE> frames;
            for (const CapturedSample& c : rig.Sink()->Samples())
                frames.insert(frames.end(), c.data.begin(), c.data.end());
            return frames;
        };
        const auto one = compose(1);
        EXPECT_FALSE(one.empty());
        for (const int threads : {2, 3, 8}) EXPECT_EQ(compose(threads), one) << threads << " threads";
    }
}

// ---- Blending, placement and depth ----

struct AlphaCase {
    float alpha;
    int expected;  // every channel of every pixel, white layer over black
};

class ComposeAlpha : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(ComposeAlpha, WhiteLayerOverBlack)
{
    SolidRig s;
    ASSERT_EQ(s.rig.Control()->SetAlpha(0, GetParam().alpha), S_OK);
    const CapturedSample out = s.Compose();
    const int v = GetParam().expected;
    EXPECT_EQ(CountNot(out, kW, kH, {v, v, v}), 0) << "first pixel " << PixelAt(out, kW, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Opacity, ComposeAlpha,
                         ::testing::Values(AlphaCase{0.0f, 0}, AlphaCase{0.5f, 127}, AlphaCase{1.0f, 255}));

TEST(ComposeScene, AlphaZeroLeavesTheBackground)
{
    SolidRig s;
    ASSERT_EQ(s.rig.Control()->SetBackgroundColor(0x00203040), S_OK);  // red 0x40, green 0x30, blue 0x20
    ASSERT_EQ(s.rig.Control()->SetAlpha(0, 0.0f), S_OK);
    EXPECT_EQ(CountNot(s.Compose(), kW, kH, {0x20, 0x30, 0x40}), 0);
}

TEST(ComposeScene, BackgroundInColorrefOrderClearsToRed)
{
    SolidRig s;
    ASSERT_EQ(s.rig.Control()->SetInputVisible(0, FALSE), S_OK);
    ASSERT_EQ(s.rig.Control()->SetBackgroundColor(0x000000FF), S_OK);
    EXPECT_EQ(CountNot(s.Compose(), kW, kH, {0, 0, 255}), 0);
}

// A COLORREF's high byte means nothing to the clear: the background is the opaque colour of its
// low three bytes.
TEST(ComposeScene, BackgroundIgnoresTheColorrefsHighByte)
{
    SolidRig s;
    ASSERT_EQ(s.rig.Control()->SetInputVisible(0, FALSE), S_OK);
    ASSERT_EQ(s.rig.Control()->SetBackgroundColor(0x5A0000FF), S_OK);
    const CapturedSample out = s.Compose();
    EXPECT_EQ(CountNot(out, kW, kH, {0, 0, 255}), 0);
    for (std::size_t i = 3; i < out.data.size(); i += 4) ASSERT_EQ(out.data[i], 255) << "byte " << i;
    COutputPin* pOutput = s.rig.Mixer()->OutputPin();
    EXPECT_EQ(D3DCOLOR{0xFFFF0000}, LastClearColorForTesting(pOutput->Render().m_pDevice));
}

// Every frame starts from a cleared depth buffer: a depth-tested layer moved farther away is
// drawn, not hidden behind where it was the frame before.
TEST(ComposeScene, EachFrameStartsWithAClearedDepthBuffer)
{
    SolidRig s;
    ASSERT_EQ(s.rig.Control()->SetDepthTest(0, TRUE), S_OK);
    EXPECT_EQ(CountNot(s.Compose(), kW, kH, {255, 255, 255}), 0);
    ASSERT_EQ(s.rig.Control()->SetTranslation(0, 0.0f, 0.0f, 1.0f), S_OK);
    const CapturedSample out = s.Compose();
    EXPECT_EQ(PixelAt(out, kW, kW / 2, kH / 2), (Bgr{255, 255, 255}));
    EXPECT_EQ(PixelAt(out, kW, 0, 0), (Bgr{0, 0, 0}));
}

// The connection type decides how a sample is read, whatever type the sample announces: an RGB32
// frame announced as RGB24 still shows as the RGB32 picture it is.
TEST(ComposeScene, TheConnectionTypeNotTheSamplesAnnouncedTypeDecidesTheConversion)
{
    SolidRig s(kRed);
    const CMediaType announced = VideoType(MEDIASUBTYPE_RGB24, kW, kH);
    SampleFields fields;
    fields.pNewType = &announced;
    ASSERT_EQ(s.rig.PushDue(0, s.frame, fields), S_OK);
    const auto samples = s.rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(CountNot(samples[0], kW, kH, {0, 0, 255}), 0);
}

TEST(ComposeScene, LaterOfTwoIdenticalDepthTestedLayersCovers)
{
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
    rig.AddInput(mt);
    rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.RunAfterAFrame(), S_OK);
    ASSERT_EQ(rig.Push(1, SolidFrame(mt, kGreen)), S_OK);
    ASSERT_EQ(rig.PushDue(0, SolidFrame(mt, kRed)), S_OK);
    auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(CountNot(samples[0], kW, kH, {0, 255, 0}), 0);
}

// A later layer lying farther away is hidden by a nearer earlier one only while its depth test
// is on.
TEST(ComposeScene, DepthTestIsSetPerLayer)
{
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
    rig.AddInput(mt);
    rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Control()->SetTranslation(1, 0.0f, 0.0f, 1.0f), S_OK);
    ASSERT_EQ(rig.RunAfterAFrame(), S_OK);
    ASSERT_EQ(rig.Push(1, SolidFrame(mt, kGreen)), S_OK);

    ASSERT_EQ(rig.PushDue(0, SolidFrame(mt, kRed)), S_OK);
    ASSERT_EQ(rig.Control()->SetDepthTest(1, FALSE), S_OK);
    ASSERT_EQ(rig.PushDue(0, SolidFrame(mt, kRed)), S_OK);
    const auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(CountNot(samples[0], kW, kH, {0, 0, 255}), 0);
    EXPECT_EQ(PixelAt(samples[1], kW, kW / 2, kH / 2), (Bgr{0, 255, 0}));
    EXPECT_EQ(PixelAt(samples[1], kW, 0, 0), (Bgr{0, 0, 255}));
}

// A hidden layer's samples are not converted while its source has a spare buffer (it keeps the
// newest); with a single buffer each is converted as it comes. Either way the frame after the
// layer is shown again has its newest picture.
TEST(ComposeScene, HiddenLayerShowsItsNewestPictureWhenShownAgain)
{
    const BYTE kBlue[4] = {255, 0, 0, 255};
    struct Case {
        LONG cBuffers;
        std::uint64_t nConvertedWhileHidden;
        std::uint64_t nConvertedWhenShown;
    };
    for (const Case c : {Case{1, 2, 0}, Case{2, 0, 1}, Case{3, 0, 1}}) {
        SCOPED_TRACE(c.cBuffers);
        CMixerRig rig;
        const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
        rig.AddInput(mt);
        rig.AddInput(mt, 0, c.cBuffers);
        ASSERT_EQ(rig.ConnectOutput(), S_OK);
        ASSERT_EQ(rig.Control()->SetInputVisible(1, FALSE), S_OK);
        ASSERT_EQ(rig.RunAfterAFrame(), S_OK);

        const std::uint64_t nBefore = CInputPin::ConversionCountForTesting();
        ASSERT_EQ(rig.Push(1, SolidFrame(mt, kGreen)), S_OK);
        ASSERT_EQ(rig.Push(1, SolidFrame(mt, kBlue)), S_OK);
        EXPECT_EQ(CInputPin::ConversionCountForTesting() - nBefore, c.nConvertedWhileHidden);
        ASSERT_EQ(rig.PushDue(0, SolidFrame(mt, kRed)), S_OK);

        const std::uint64_t nBeforeShown = CInputPin::ConversionCountForTesting();
        ASSERT_EQ(rig.Control()->SetInputVisible(1, TRUE), S_OK);
        EXPECT_EQ(CInputPin::ConversionCountForTesting() - nBeforeShown, c.nConvertedWhenShown);
        ASSERT_EQ(rig.PushDue(0, SolidFrame(mt, kRed)), S_OK);

        const auto samples = rig.Sink()->Samples();
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(CountNot(samples[0], kW, kH, {0, 0, 255}), 0);
        EXPECT_EQ(CountNot(samples[1], kW, kH, {255, 0, 0}), 0) << PixelAt(samples[1], kW, 0, 0);
    }
}

// A sample kept for a hidden layer goes back to its allocator when streaming stops, and its
// picture stays the layer's: shown after the restart, the layer has it.
TEST(ComposeScene, HiddenLayerKeepsItsNewestPictureOverAStop)
{
    const BYTE kBlue[4] = {255, 0, 0, 255};
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
    rig.AddInput(mt);
    rig.AddInput(mt, 0, 2);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Control()->SetInputVisible(1, FALSE), S_OK);
    ASSERT_EQ(rig.RunAfterAFrame(), S_OK);
    ASSERT_EQ(rig.Push(1, SolidFrame(mt, kGreen)), S_OK);
    ASSERT_EQ(rig.Push(1, SolidFrame(mt, kBlue)), S_OK);
    ASSERT_EQ(rig.Stop(), S_OK);

    ASSERT_EQ(rig.Control()->SetInputVisible(1, TRUE), S_OK);
    ASSERT_EQ(rig.RunAfterAFrame(), S_OK);
    ASSERT_EQ(rig.PushDue(0, SolidFrame(mt, kRed)), S_OK);
    const auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(CountNot(samples[0], kW, kH, {255, 0, 0}), 0) << PixelAt(samples[0], kW, 0, 0);
}

TEST(ComposeScene, LayerTwiceAsFarShowsAtHalfSizeCentred)
{
    SolidRig s;
    ASSERT_EQ(s.rig.Control()->SetTranslation(0, 0.0f, 0.0f, 1.0f), S_OK);
    const CapturedSample out = s.Compose();
    for (LONG y = 0; y < kH; ++y) {
        for (LONG x = 0; x < kW; ++x) {
            const bool inside = x >= kW / 4 && x < 3 * kW / 4 && y >= kH / 4 && y < 3 * kH / 4;
            const int v = inside ? 255 : 0;
            ASSERT_EQ(PixelAt(out, kW, x, y), (Bgr{v, v, v})) << "at " << x << "," << y;
        }
    }
}

TEST(ComposeScene, LayerTurnedEdgeOnShowsNothing)
{
    SolidRig s;
    ASSERT_EQ(s.rig.Control()->SetRotation(0, 0.0f, std::numbers::pi_v<float> / 2, 0.0f), S_OK);
    EXPECT_EQ(CountNot(s.Compose(), kW, kH, {0, 0, 0}), 0);
}

// Turned 60 degrees about y, the layer's right half comes nearer than z = 1 and is cut away; its
// left half lies beyond and shows, in the left half of the frame only.
TEST(ComposeScene, NearPlaneCutsALayerThatComesTooClose)
{
    SolidRig s;
    ASSERT_EQ(s.rig.Control()->SetRotation(0, 0.0f, std::numbers::pi_v<float> / 3, 0.0f), S_OK);
    LONG minX = 0, maxX = 0;
    const int shown = CountNot(s.Compose(), kW, kH, {0, 0, 0}, &minX, &maxX);
    EXPECT_GT(shown, 0);
    EXPECT_LT(maxX, kW / 2);
}

// An input that was not connected when the output was set up again keeps the texture of the
// earlier device; reconnected, it must not show the texture of the layer drawn before it.
TEST(ComposeScene, LayerWithATextureOfAnEarlierDeviceDoesNotRepeatThePreviousLayer)
{
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
    rig.AddInput(mt);
    rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ComPtr<IPin> pHeld(rig.InputPin(1));  // keeps input 1 while it is disconnected
    ASSERT_EQ(rig.Graph()->DisconnectPin(pHeld.Get()), S_OK);
    ASSERT_EQ(rig.Graph()->DisconnectPin(rig.OutputPin()), S_OK);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);  // a new device; input 1 keeps its old texture
    ASSERT_EQ(rig.Graph()->Connect(rig.Source(1)->Pin(), pHeld.Get(), &mt), S_OK);
    ASSERT_EQ(rig.Control()->SetTranslation(1, 0.0f, 0.0f, 1.0f), S_OK);
    ASSERT_EQ(rig.Control()->SetDepthTest(1, FALSE), S_OK);
    ASSERT_EQ(rig.RunAfterAFrame(), S_OK);
    ASSERT_EQ(rig.Push(1, SolidFrame(mt, kGreen)), S_OK);
    ASSERT_EQ(rig.PushDue(0, SolidFrame(mt, kRed)), S_OK);
    const auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(PixelAt(samples[0], kW, 0, 0), (Bgr{0, 0, 255}));
    // The layer is drawn as one without a texture, which the device shows as opaque white.
    EXPECT_EQ(PixelAt(samples[0], kW, kW / 2, kH / 2), (Bgr{255, 255, 255}));
    ASSERT_EQ(rig.Stop(), S_OK);
}

// The input's picture survives every way it can reach the texture: frames in a row (the staging
// frame and the texture change places), a short sample (nothing new to show), a new device made
// by connecting the output again (its fresh texture gets the last picture, also when the next
// sample is short), and frames after that; the same with texture rows that have gaps, where every
// frame is copied.
TEST(ComposeScene, EveryFrameShowsTheInputsLastPicture)
{
    for (const UINT cbPadding : {0u, 12u}) {
        SCOPED_TRACE(cbPadding);
        CMixerRig rig;
        SetPitchPaddingForTesting(cbPadding);
        const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
        rig.AddInput(mt);
        const CMediaType out = VideoType(MEDIASUBTYPE_RGB32, kW, kH);
        ASSERT_EQ(rig.ConnectOutput(&out), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        const std::vector<BYTE> shortFrame(static_cast<std::size_t>(kW) * kH * 4 - 1, 77);

        // Pushes the sample as a due one; the picture of the frame made for it.
        auto compose = [&](const std::vector<BYTE>& sample) {
            const std::size_t before = rig.Sink()->SampleCount();
            EXPECT_EQ(rig.PushDue(0, sample), S_OK);
            const auto samples = rig.Sink()->Samples();
            EXPECT_EQ(samples.size(), before + 1);
            if (samples.size() != before + 1) return std::vector<BYTE>{};
            return std::vector<BYTE>(samples.back().data.begin(),
                                     samples.back().data.begin() + static_cast<long>(shortFrame.size() + 1));
        };
        std::vector<BYTE> last;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            last = PatternFrame(mt, seed);
            EXPECT_EQ(compose(last), WithOpaqueX(last)) << "frame " << seed;
        }
        EXPECT_EQ(compose(shortFrame), WithOpaqueX(last)) << "a short sample";

        ASSERT_EQ(rig.Stop(), S_OK);
        ASSERT_EQ(rig.Graph()->DisconnectPin(rig.OutputPin()), S_OK);
        ASSERT_EQ(rig.ConnectOutput(&out), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        EXPECT_EQ(compose(shortFrame), WithOpaqueX(last)) << "a short sample on the new device";
        for (unsigned seed = 4; seed <= 6; ++seed) {
            last = PatternFrame(mt, seed);
            EXPECT_EQ(compose(last), WithOpaqueX(last)) << "frame " << seed;
        }
        ASSERT_EQ(rig.Stop(), S_OK);
        SetPitchPaddingForTesting(0);
    }
}

// ---- The logo strip ----

// Composed frames 1, 19 and 60 with a logo texture whose lower half is green and upper half blue,
// over black: nothing; its lowest row along the top edge; resting at row 10, column 10.
TEST(ComposeLogo, SlidesInAndRests)
{
    constexpr LONG w = 176, h = 48;
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, w, h);
    rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Control()->SetInputVisible(0, FALSE), S_OK);
    std::vector<BYTE> logo(static_cast<std::size_t>(kLogoWidth) * kLogoHeight * 4);
    for (int r = 0; r < kLogoHeight; ++r) {
        for (int x = 0; x < kLogoWidth; ++x) {
            BYTE* p = &logo[(static_cast<std::size_t>(r) * kLogoWidth + x) * 4];
            p[r < kLogoHeight / 2 ? 1 : 0] = 255;  // texel row 0 is the strip's bottom row
            p[3] = 255;
        }
    }
    ASSERT_EQ(UploadFrame(rig.Mixer()->OutputPin()->Logo().m_pTexture, logo.data(), kLogoWidth, kLogoHeight),
              S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    const std::vector<BYTE> frame = SolidFrame(mt, kWhite);
    for (int i = 0; i < 61; ++i) ASSERT_EQ(rig.PushDue(0, frame), S_OK);
    const auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), 61u);

    // Expected pixel at upright row y, column x when the strip's top row is at `top`.
    auto expected = [&](LONG top, LONG x, LONG y) -> Bgr {
        if (x < 10 || x >= 10 + kLogoWidth || y < top || y >= top + kLogoHeight) return {0, 0, 0};
        return y - top < kLogoHeight / 2 ? Bgr{128, 0, 0} : Bgr{0, 128, 0};
    };
    for (auto [frameNumber, top] : {std::pair{1, -49L}, {19, -31L}, {60, 10L}, {61, 10L}}) {
        const CapturedSample& s = samples[static_cast<std::size_t>(frameNumber - 1)];
        for (LONG y = 0; y < h; ++y) {
            for (LONG x = 0; x < w; ++x) {
                // The output is bottom-up: upright row y is buffer row h - 1 - y.
                ASSERT_EQ(PixelAt(s, w, x, h - 1 - y), expected(top, x, y))
                    << "frame " << frameNumber << " at column " << x << ", row " << y;
            }
        }
    }
    EXPECT_EQ(rig.Mixer()->OutputPin()->Logo().m_nTop, 10);
}

// With a logo frame time, each frame places the strip by its own start time, whatever came before:
// a stream's first frame stamped as frame 19 shows it where the 19th composed frame does (its
// lowest row along the top edge), one stamped as frame 1 above the picture; a frame without a time
// moves it on one pixel as ever.
TEST(ComposeLogo, FollowsEachFramesTimeWhenGivenAFrameTime)
{
    constexpr LONG w = 176, h = 48;
    constexpr REFERENCE_TIME rtFrame = 400000;
    CMixerRig rig;
    const CMediaType mt = VideoType(MEDIASUBTYPE_RGB32, w, h);
    rig.AddInput(mt);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Control()->SetInputVisible(0, FALSE), S_OK);
    ComPtr<IOrvalenTimeline> timeline;
    ASSERT_EQ(rig.Mixer()->QueryInterface(IID_IOrvalenTimeline,
                                          reinterpret_cast<void**>(timeline.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(timeline->SetLogoFrameTime(-1), E_INVALIDARG);
    EXPECT_EQ(timeline->GetLogoFrameTime(nullptr), E_POINTER);
    ASSERT_EQ(timeline->SetLogoFrameTime(rtFrame), S_OK);
    REFERENCE_TIME rtGot = 0;
    ASSERT_EQ(timeline->GetLogoFrameTime(&rtGot), S_OK);
    EXPECT_EQ(rtGot, rtFrame);
    std::vector<BYTE> logo(static_cast<std::size_t>(kLogoWidth) * kLogoHeight * 4);
    for (std::size_t i = 0; i < logo.size(); i += 4) logo[i + 1] = logo[i + 3] = 255;  // green
    ASSERT_EQ(UploadFrame(rig.Mixer()->OutputPin()->Logo().m_pTexture, logo.data(), kLogoWidth, kLogoHeight),
              S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    const std::vector<BYTE> frame = SolidFrame(mt, kWhite);
    struct Case {
        DWORD flags;
        REFERENCE_TIME tStart;
        LONG top;
    };
    // Frame 18 (the 19th) a little early, as rounded times of fractional rates are; frame 0; then
    // no time at all.
    const Case cases[] = {{AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID, 18 * rtFrame - rtFrame / 32, -31},
                          {AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID, 0, -49},
                          {0, 0, -48},
                          {AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID, 5000 * rtFrame, 10}};
    for (const Case& c : cases) {
        SampleFields fields;
        fields.flags = c.flags;
        fields.tStart = c.tStart;
        fields.tStop = c.tStart + rtFrame;
        ASSERT_EQ(rig.PushDue(0, frame, fields), S_OK);
        EXPECT_EQ(rig.Mixer()->OutputPin()->Logo().m_nTop, c.top) << "a frame at " << c.tStart;
    }
    const auto samples = rig.Sink()->Samples();
    ASSERT_EQ(samples.size(), std::size(cases));
    // The upright top row, buffer row h - 1: green (half) under the strip's lowest row at -31,
    // black with the strip above the picture at -49.
    EXPECT_EQ(PixelAt(samples[0], w, 20, h - 1), (Bgr{0, 128, 0}));
    EXPECT_EQ(PixelAt(samples[1], w, 20, h - 1), (Bgr{0, 0, 0}));
}

}  // namespace
