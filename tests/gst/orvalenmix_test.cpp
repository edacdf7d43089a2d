// orvalenmix through GstHarness: its pictures against the filter's for the same scene, caps,
// pads requested and released while playing, end of stream, property changes, a controller, a
// flushing seek.
//
// The filter runs in a real graph (tests/filter/compose_harness.h); its RGB inputs are bottom-up
// and its RGB output top-down, so that it draws the scene upright as the element does, and the
// element's inputs are the same pictures with their rows top first.
// clang-format off
#include "gst/mix_pad.h"  // first: see there
#include "layers/orvalen_layer_effects.h"
#include "tests/filter/compose_harness.h"
#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
// clang-format on
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace compose_test;

namespace {

constexpr int kW = 64;
constexpr int kH = 48;
constexpr GstClockTime kFrame = GST_SECOND / 30;

class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        GstPlugin* plugin = gst_plugin_load_file(ORVALEN_GST_PLUGIN, nullptr);
        ASSERT_NE(plugin, nullptr) << ORVALEN_GST_PLUGIN;
        gst_object_unref(plugin);
    }
};
const auto* const s_environment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

struct Format {
    const char* pszGst;
    const GUID* pSubtype;
};
// The four formats both ways.
const Format kFormats[] = {
    {"BGRx", &MEDIASUBTYPE_RGB32},
    {"BGR", &MEDIASUBTYPE_RGB24},
    {"RGB16", &MEDIASUBTYPE_RGB565},
    {"YUY2", &MEDIASUBTYPE_YUY2},
};
// An input format and the output format its pictures are compared in.
struct FormatPair {
    Format in;
    Format out;
};
const FormatPair kFormatPairs[] = {
    {kFormats[0], kFormats[0]},
    {kFormats[1], kFormats[1]},
    {kFormats[2], kFormats[2]},
    {kFormats[3], kFormats[3]},
    {{"BGRA", &MEDIASUBTYPE_ARGB32}, kFormats[0]},  // inputs with alpha of their own
};

std::string Caps(const char* format, int w = kW, int h = kH)
{
    return "video/x-raw,format=" + std::string(format) + ",width=" + std::to_string(w) +
           ",height=" + std::to_string(h) + ",framerate=30/1";
}

bool IsYuy2(const GUID& subtype)
{
    return subtype == MEDIASUBTYPE_YUY2;
}

// A packed frame's rows in the other order (rows of rowBytes).
std::vector<BYTE> Flipped(const std::vector<BYTE>& frame, std::size_t rowBytes)
{
    std::vector<BYTE> out(frame.size());
    const std::size_t rows = frame.size() / rowBytes;
    for (std::size_t y = 0; y < rows; ++y)
        std::memcpy(out.data() + y * rowBytes, frame.data() + (rows - 1 - y) * rowBytes, rowBytes);
    return out;
}

// The element in a harness: its output and each requested input.
class MixHarness {
public:
    explicit MixHarness(const std::string& outputCaps)
    {
        m_pOut = gst_harness_new_with_padnames("orvalenmix", nullptr, "src");
        gst_harness_set_sink_caps_str(m_pOut, outputCaps.c_str());
        // Not live: a frame is made as soon as every input that has not ended has a buffer for it.
    }
    ~MixHarness()
    {
        for (GstHarness* h : m_inputs) gst_harness_teardown(h);
        gst_harness_teardown(m_pOut);
    }
    MixHarness(const MixHarness&) = delete;
    MixHarness& operator=(const MixHarness&) = delete;

    GstElement* Element() { return m_pOut->element; }
    GstHarness* Out() { return m_pOut; }
    GstHarness* In(std::size_t k) { return m_inputs.at(k); }

    // Requests the next sink pad and gives it caps; its index.
    std::size_t AddInput(const std::string& caps)
    {
        GstHarness* h = gst_harness_new_with_element(m_pOut->element, "sink_%u", nullptr);
        gst_harness_set_src_caps_str(h, caps.c_str());
        m_inputs.push_back(h);
        return m_inputs.size() - 1;
    }
    GstPad* Pad(std::size_t k)
    {
        return m_inputs.at(k)->sinkpad ? GST_PAD_PEER(m_inputs.at(k)->srcpad) : nullptr;
    }

    GstFlowReturn Push(std::size_t k, const std::vector<BYTE>& data, int frame)
    {
        GstBuffer* buf = gst_buffer_new_memdup(data.data(), data.size());
        GST_BUFFER_PTS(buf) = static_cast<GstClockTime>(frame) * kFrame;
        GST_BUFFER_DURATION(buf) = kFrame;
        return gst_harness_push(m_inputs.at(k), buf);
    }
    // The next output frame's bytes (empty after 10 s). The harness's pads say they are live, so
    // the aggregator may wait on the harness's test clock for a pad's data (after a caps change,
    // say): the clock is moved on to the time it waits for.
    std::vector<BYTE> Pull()
    {
        GstBuffer* buf = nullptr;
        for (int tries = 0; !buf && tries < 10000; ++tries) {
            buf = gst_harness_try_pull(m_pOut);
            if (buf) break;
            GstTestClock* clock = gst_harness_get_testclock(m_pOut);
            GstClockID id = nullptr;
            if (clock && gst_test_clock_peek_next_pending_id(clock, &id)) {
                gst_test_clock_set_time(clock, gst_clock_id_get_time(id));
                (void)gst_test_clock_process_next_clock_id(clock);
                gst_clock_id_unref(id);
            }
            if (clock) gst_object_unref(clock);
            g_usleep(1000);
        }
        if (!buf) return {};
        GstMapInfo map;
        std::vector<BYTE> out;
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            out.assign(map.data, map.data + map.size);
            gst_buffer_unmap(buf, &map);
        }
        gst_buffer_unref(buf);
        return out;
    }

private:
    GstHarness* m_pOut = nullptr;
    std::vector<GstHarness*> m_inputs;
};

// The scene both mixers draw: input 1 over input 0, scaled and half transparent, over a
// coloured background; turned and pushed back in 3D; or cropped, screened, keyed and sampled
// bilinearly.
enum class SceneKind { Flat, Turned, Effects };
struct Scene {
    SceneKind kind = SceneKind::Flat;
    void Apply(CFilter* pFilter, IOrvalenControl* pControl) const
    {
        ASSERT_EQ(pControl->SetBackgroundColor(0x00204060), S_OK);  // 0x00BBGGRR
        ASSERT_EQ(pControl->SetAlpha(1, 0.5f), S_OK);
        ASSERT_EQ(pControl->SetScaling(1, 0.7f, 0.6f), S_OK);
        if (kind == SceneKind::Turned) {
            ASSERT_EQ(pControl->SetRotation(1, 0.3f, 0.6f, 0.2f), S_OK);
            ASSERT_EQ(pControl->SetTranslation(1, 0.1f, -0.05f, 0.8f), S_OK);
        }
        if (kind == SceneKind::Effects) {
            ComPtr<IOrvalenLayerEffects> pEffects;
            ASSERT_EQ(
                pFilter->NonDelegatingQueryInterface(
                    IID_IOrvalenLayerEffects, reinterpret_cast<void**>(pEffects.ReleaseAndGetAddressOf())),
                S_OK);
            ASSERT_EQ(pEffects->SetCrop(1, 8, 4, 40, 30), S_OK);
            ASSERT_EQ(pEffects->SetBlendMode(1, ORVALEN_BLEND_SCREEN), S_OK);
            ASSERT_EQ(pEffects->SetChromaKey(1, TRUE, 0x0000FF00, 0.2f, 0.2f, 0.5f), S_OK);
            ASSERT_EQ(pEffects->SetLumaKey(1, TRUE, 0.1f, 0.9f, 0.05f), S_OK);
            ASSERT_EQ(pEffects->SetSamplingFilter(1, ORVALEN_SAMPLING_BILINEAR), S_OK);
        }
    }
    void Apply(GstElement* mix, GstPad* pad1) const
    {
        g_object_set(mix, "background", 0x604020u, nullptr);
        g_object_set(pad1, "alpha", 0.5, "scale-x", 0.7f, "scale-y", 0.6f, nullptr);
        if (kind == SceneKind::Turned)
            g_object_set(pad1, "rotation-x", 0.3f, "rotation-y", 0.6f, "rotation-z", 0.2f, "translation-x",
                         0.1f, "translation-y", -0.05f, "translation-z", 0.8f, nullptr);
        if (kind == SceneKind::Effects) {
            g_object_set(pad1, "crop-x", 8, "crop-y", 4, "crop-width", 40, "crop-height", 30, nullptr);
            gst_util_set_object_arg(G_OBJECT(pad1), "blend-mode", "screen");
            gst_util_set_object_arg(G_OBJECT(pad1), "sampling-filter", "bilinear");
            g_object_set(pad1, "chroma-key", TRUE, "chroma-key-color", 0x00FF00u, "chroma-key-tolerance",
                         0.2f, "chroma-key-softness", 0.2f, "chroma-key-spill", 0.5f, "luma-key", TRUE,
                         "luma-key-low", 0.1f, "luma-key-high", 0.9f, "luma-key-softness", 0.05f, nullptr);
        }
    }
};

// Three frames of the scene from the filter, in the output's row order (top first).
std::vector<std::vector<BYTE>> FilterFrames(const GUID& subtype, const GUID& outSubtype, const Scene& scene,
                                            const std::vector<std::vector<BYTE>>& in0,
                                            const std::vector<std::vector<BYTE>>& in1)
{
    CMixerRig rig;
    const CMediaType mtIn = VideoType(subtype, kW, kH);
    rig.AddInput(mtIn);
    rig.AddInput(mtIn);
    const CMediaType mtOut = VideoType(outSubtype, kW, IsYuy2(outSubtype) ? kH : -kH);
    EXPECT_EQ(rig.ConnectOutput(&mtOut), S_OK);
    scene.Apply(rig.Mixer(), rig.Control());
    EXPECT_EQ(rig.RunAfterAFrame(), S_OK);
    for (std::size_t i = 0; i < in0.size(); ++i) {
        EXPECT_EQ(rig.Push(1, in1[i]), S_OK);
        EXPECT_EQ(rig.PushDue(0, in0[i]), S_OK);
    }
    std::vector<std::vector<BYTE>> frames;
    const std::size_t bytes = FrameBytes(mtOut);
    for (const CapturedSample& s : rig.Sink()->Samples())
        frames.emplace_back(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(bytes));
    EXPECT_EQ(rig.Stop(), S_OK);
    return frames;
}

class PictureTest : public ::testing::TestWithParam<std::tuple<FormatPair, SceneKind>> {};

TEST_P(PictureTest, FramesAreTheFiltersForTheSameScene)
{
    const auto [formats, kind] = GetParam();
    const Scene scene{kind};
    const CMediaType mt = VideoType(*formats.in.pSubtype, kW, kH);
    const std::size_t rowBytes = FrameBytes(mt) / kH;
    std::vector<std::vector<BYTE>> in0, in1;
    for (unsigned i = 0; i < 3; ++i) {
        in0.push_back(PatternFrame(mt, 10 + i));
        in1.push_back(PatternFrame(mt, 20 + i));
    }
    const auto expected = FilterFrames(*formats.in.pSubtype, *formats.out.pSubtype, scene, in0, in1);
    ASSERT_EQ(expected.size(), 3u);

    MixHarness mix(Caps(formats.out.pszGst));
    mix.AddInput(Caps(formats.in.pszGst));
    mix.AddInput(Caps(formats.in.pszGst));
    scene.Apply(mix.Element(), mix.Pad(1));
    const bool yuy2 = IsYuy2(*formats.in.pSubtype);
    for (int i = 0; i < 3; ++i) {
        // The filter's RGB inputs are bottom-up; GStreamer's rows are top first.
        ASSERT_EQ(mix.Push(0, yuy2 ? in0[i] : Flipped(in0[i], rowBytes), i), GST_FLOW_OK);
        ASSERT_EQ(mix.Push(1, yuy2 ? in1[i] : Flipped(in1[i], rowBytes), i), GST_FLOW_OK);
        const std::vector<BYTE> got = mix.Pull();
        ASSERT_EQ(got.size(), expected[i].size()) << "frame " << i;
        // How many bytes differ, and the first of them, so that a failure says where.
        std::size_t nDiff = 0, first = got.size();
        for (std::size_t k = 0; k < got.size(); ++k)
            if (got[k] != expected[i][k]) {
                ++nDiff;
                first = std::min(first, k);
            }
        EXPECT_EQ(nDiff, 0u) << formats.in.pszGst << " frame " << i << ", first at byte " << first
                             << (first < got.size() ? " got " + std::to_string(got[first]) + " not " +
                                                          std::to_string(expected[i][first])
                                                    : std::string());
    }
}

std::string PictureTestName(const ::testing::TestParamInfo<std::tuple<FormatPair, SceneKind>>& info)
{
    static const char* const kSceneNames[] = {"_2D", "_3D", "_Effects"};
    return std::string(std::get<0>(info.param).in.pszGst) +
           kSceneNames[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureTest,
                         ::testing::Combine(::testing::ValuesIn(kFormatPairs),
                                            ::testing::Values(SceneKind::Flat, SceneKind::Turned,
                                                              SceneKind::Effects)),
                         PictureTestName);

// A BGRx frame of one colour (blue, green, red).
std::vector<BYTE> SolidBgrx(BYTE b, BYTE g, BYTE r, int w = kW, int h = kH)
{
    std::vector<BYTE> f(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < f.size(); i += 4) {
        f[i] = b;
        f[i + 1] = g;
        f[i + 2] = r;
        f[i + 3] = 255;
    }
    return f;
}

// The blue, green, red bytes of a BGRx frame's pixel.
std::array<int, 3> At(const std::vector<BYTE>& f, int x, int y, int w = kW)
{
    const BYTE* p = f.data() + (static_cast<std::size_t>(y) * w + x) * 4;
    return {p[0], p[1], p[2]};
}

TEST(OrvalenMix, OutputFormatIsTheOneDownstreamAsksFor)
{
    for (const Format& format : kFormats) {
        MixHarness mix(Caps(format.pszGst, 40, 30));
        // An input that says BT.709: the YUY2 output is still said to be the BT.601 it is.
        mix.AddInput(Caps("YUY2", 20, 10) + ",colorimetry=bt709");
        ASSERT_EQ(mix.Push(0, std::vector<BYTE>(20 * 10 * 2, 128), 0), GST_FLOW_OK);
        GstBuffer* buf = gst_harness_pull(mix.Out());
        ASSERT_NE(buf, nullptr);
        gst_buffer_unref(buf);
        GstCaps* caps = gst_pad_get_current_caps(mix.Out()->sinkpad);
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
        EXPECT_STREQ(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)), format.pszGst);
        EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), 40);
        EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), 30);
        if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_YUY2) {
            EXPECT_TRUE(gst_video_colorimetry_matches(&info.colorimetry, GST_VIDEO_COLORIMETRY_BT601));
        }
        gst_caps_unref(caps);
    }
}

TEST(OrvalenMix, OpenOutputSizeIsThePlacedPicturesBoundingBox)
{
    MixHarness mix("video/x-raw,format=BGRx");
    mix.AddInput(Caps("BGRx", 32, 16));
    mix.AddInput(Caps("RGB16", 20, 10));
    g_object_set(mix.Pad(1), "xpos", 30, "ypos", 12, nullptr);
    ASSERT_EQ(mix.Push(0, SolidBgrx(0, 0, 255, 32, 16), 0), GST_FLOW_OK);
    ASSERT_EQ(mix.Push(1, std::vector<BYTE>(20 * 10 * 2, 0), 0), GST_FLOW_OK);
    const std::vector<BYTE> f = mix.Pull();
    ASSERT_EQ(f.size(), 50u * 22 * 4);
    EXPECT_EQ(At(f, 0, 15, 50), (std::array<int, 3>{0, 0, 255}));  // input 0
    EXPECT_EQ(At(f, 40, 21, 50), (std::array<int, 3>{0, 0, 0}));   // input 1, black
    EXPECT_EQ(At(f, 35, 5, 50), (std::array<int, 3>{0, 0, 0}));    // the background
}

TEST(OrvalenMix, PropertyChangesShowInTheNextFrame)
{
    MixHarness mix(Caps("BGRx"));
    mix.AddInput(Caps("BGRx"));
    const auto red = SolidBgrx(0, 0, 255);
    ASSERT_EQ(mix.Push(0, red, 0), GST_FLOW_OK);
    EXPECT_EQ(At(mix.Pull(), 5, 40), (std::array<int, 3>{0, 0, 255}));
    // Hidden: the background shows; then placed in the right half only.
    g_object_set(mix.Pad(0), "visible", FALSE, nullptr);
    g_object_set(mix.Element(), "background", 0x00FF00u, nullptr);
    ASSERT_EQ(mix.Push(0, red, 1), GST_FLOW_OK);
    EXPECT_EQ(At(mix.Pull(), 5, 40), (std::array<int, 3>{0, 255, 0}));
    g_object_set(mix.Pad(0), "visible", TRUE, "xpos", kW / 2, "width", kW / 2, nullptr);
    ASSERT_EQ(mix.Push(0, red, 2), GST_FLOW_OK);
    const auto f = mix.Pull();
    EXPECT_EQ(At(f, 5, 40), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(At(f, kW - 5, 40), (std::array<int, 3>{0, 0, 255}));
}

TEST(OrvalenMix, ControllerKeyframesAnimateAPadProperty)
{
    MixHarness mix(Caps("BGRx"));
    mix.AddInput(Caps("BGRx"));
    GstPad* pad = mix.Pad(0);
    GstControlSource* cs = gst_interpolation_control_source_new();
    g_object_set(cs, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    auto* tvcs = GST_TIMED_VALUE_CONTROL_SOURCE(cs);
    gst_timed_value_control_source_set(tvcs, 0, 0.0);
    gst_timed_value_control_source_set(tvcs, 2 * kFrame, 1.0);
    ASSERT_TRUE(gst_object_add_control_binding(GST_OBJECT(pad),
                                               gst_direct_control_binding_new(GST_OBJECT(pad), "alpha", cs)));
    gst_object_unref(cs);
    const auto white = SolidBgrx(255, 255, 255);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(mix.Push(0, white, i), GST_FLOW_OK);
        seen.push_back(At(mix.Pull(), 5, 40)[0]);
    }
    // Alpha 0, 0.5 (127 of 255) and 1 over black.
    EXPECT_EQ(seen, (std::vector<int>{0, 127, 255}));
}

TEST(OrvalenMix, SixtyFourPadsAtMostRequestedAndReleasedWhilePlaying)
{
    MixHarness mix(Caps("BGRx", 16, 8));
    for (int k = 0; k < 64; ++k) mix.AddInput(Caps("BGRx", 16, 8));
    GstPadTemplate* templ = gst_element_get_pad_template(mix.Element(), "sink_%u");
    EXPECT_EQ(gst_element_request_pad(mix.Element(), templ, nullptr, nullptr), nullptr);
    // Each pad k shows blue k, placed at column k / 4 at most 16 wide: the last pad is on top.
    for (int k = 0; k < 64; ++k) {
        g_object_set(mix.Pad(static_cast<std::size_t>(k)), "xpos", k / 4, nullptr);
        ASSERT_EQ(mix.Push(static_cast<std::size_t>(k), SolidBgrx(static_cast<BYTE>(k), 0, 0, 16, 8), 0),
                  GST_FLOW_OK);
    }
    auto f = mix.Pull();
    EXPECT_EQ(At(f, 15, 7, 16)[0], 63);
    EXPECT_EQ(At(f, 0, 7, 16)[0], 3);
    EXPECT_EQ(gst_child_proxy_get_children_count(GST_CHILD_PROXY(mix.Element())), 64u);

    // The top pad is released while playing: the next frame shows pad 62 there.
    GstPad* top = mix.Pad(63);
    gst_object_ref(top);
    gst_element_release_request_pad(mix.Element(), top);
    gst_object_unref(top);
    for (int k = 0; k < 63; ++k)
        ASSERT_EQ(mix.Push(static_cast<std::size_t>(k), SolidBgrx(static_cast<BYTE>(k), 0, 0, 16, 8), 1),
                  GST_FLOW_OK);
    f = mix.Pull();
    EXPECT_EQ(At(f, 15, 7, 16)[0], 62);
    EXPECT_EQ(gst_child_proxy_get_children_count(GST_CHILD_PROXY(mix.Element())), 63u);
    // And a new one can be requested again, named through the child proxy.
    const std::size_t k = mix.AddInput(Caps("BGRx", 16, 8));
    GObject* child =
        gst_child_proxy_get_child_by_name(GST_CHILD_PROXY(mix.Element()), GST_PAD_NAME(mix.Pad(k)));
    EXPECT_EQ(child, G_OBJECT(mix.Pad(k)));
    if (child) g_object_unref(child);
}

TEST(OrvalenMix, EndsWhenEveryPadHasEndedAndGoesOnWithoutTheEndedOnes)
{
    MixHarness mix(Caps("BGRx"));
    mix.AddInput(Caps("BGRx"));
    mix.AddInput(Caps("BGRx", kW / 2, kH));
    ASSERT_EQ(mix.Push(0, SolidBgrx(0, 0, 255), 0), GST_FLOW_OK);
    ASSERT_EQ(mix.Push(1, SolidBgrx(255, 0, 0, kW / 2, kH), 0), GST_FLOW_OK);
    EXPECT_EQ(At(mix.Pull(), 5, 5), (std::array<int, 3>{255, 0, 0}));
    ASSERT_TRUE(gst_harness_push_event(mix.In(1), gst_event_new_eos()));
    for (int i = 1; i < 3; ++i) {
        ASSERT_EQ(mix.Push(0, SolidBgrx(0, 0, 255), i), GST_FLOW_OK);
        EXPECT_EQ(At(mix.Pull(), 5, 5), (std::array<int, 3>{0, 0, 255})) << "frame " << i;
    }
    ASSERT_TRUE(gst_harness_push_event(mix.In(0), gst_event_new_eos()));
    bool eos = false;
    while (GstEvent* e = gst_harness_pull_event(mix.Out())) {
        eos = eos || GST_EVENT_TYPE(e) == GST_EVENT_EOS;
        gst_event_unref(e);
        if (eos) break;
    }
    EXPECT_TRUE(eos);
}

TEST(OrvalenMix, CapsChangeOnAPadTakesTheNewSizeAndFormat)
{
    MixHarness mix(Caps("BGRx"));
    mix.AddInput(Caps("BGRx"));
    ASSERT_EQ(mix.Push(0, SolidBgrx(0, 0, 255), 0), GST_FLOW_OK);
    EXPECT_EQ(At(mix.Pull(), kW - 1, kH - 1), (std::array<int, 3>{0, 0, 255}));
    // Now RGB16 at half the size: placed at its own size, so the bottom-right corner is background.
    gst_harness_set_src_caps_str(mix.In(0), Caps("RGB16", kW / 2, kH / 2).c_str());
    std::vector<BYTE> green(static_cast<std::size_t>(kW / 2) * (kH / 2) * 2);
    for (std::size_t i = 0; i < green.size(); i += 2) {
        green[i] = 0xE0;  // 0x07E0: all green
        green[i + 1] = 0x07;
    }
    ASSERT_EQ(mix.Push(0, green, 1), GST_FLOW_OK);
    const auto f = mix.Pull();
    EXPECT_EQ(At(f, 0, 0), (std::array<int, 3>{0, 252, 0}));
    EXPECT_EQ(At(f, kW - 1, kH - 1), (std::array<int, 3>{0, 0, 0}));
}

// The times of the buffers that reach a pad, recorded by a probe.
struct BufferTimes {
    std::mutex m;
    std::vector<GstClockTime> pts;
    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<BufferTimes*>(data);
        std::lock_guard lock(self->m);
        self->pts.push_back(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
        return GST_PAD_PROBE_OK;
    }
};

// Waits for the end of the stream or an error on the pipeline's bus; whether it ended.
bool WaitForEnd(GstElement* pipeline)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg && !ok) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        ADD_FAILURE() << err->message;
        g_error_free(err);
    }
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    return ok;
}

TEST(OrvalenMixPipeline, AFlushingSeekGoesOnFromTheNewPosition)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "orvalenmix name=m ! video/x-raw,format=YUY2,width=64,height=48 ! fakesink name=out "
        "videotestsrc ! video/x-raw,format=BGRx,width=64,height=48,framerate=30/1 ! m.sink_0 "
        "videotestsrc pattern=ball ! video/x-raw,format=BGR,width=32,height=24,framerate=30/1 ! m.sink_1",
        &error);
    ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad* pad = gst_element_get_static_pad(out, "sink");
    BufferTimes times;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &BufferTimes::Probe, &times, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    {
        std::lock_guard lock(times.m);
        ASSERT_FALSE(times.pts.empty());  // the preroll frame
        times.pts.clear();
    }
    // From 1 s to 2 s: exactly the 30 frames of that second, the first at 1 s.
    ASSERT_TRUE(gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME,
                                 static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                 GST_SEEK_TYPE_SET, GST_SECOND, GST_SEEK_TYPE_SET, 2 * GST_SECOND));
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(WaitForEnd(pipeline));
    {
        std::lock_guard lock(times.m);
        ASSERT_EQ(times.pts.size(), 30u);
        for (std::size_t i = 0; i < times.pts.size(); ++i)
            EXPECT_EQ(times.pts[i], GST_SECOND + gst_util_uint64_scale(i, GST_SECOND, 30)) << i;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(out);
    gst_object_unref(pipeline);
}

TEST(OrvalenMixPipeline, FedOverRtpOnTheLoopbackEndsCleanly)
{
    // The receiver is live: the mix makes frames on the clock from the first instant, before its
    // pad has caps, and takes the sender's frames as they come. Once the sender has ended, the
    // receiver's udpsrc reports a time-out and an end of stream sent in ends the mix.
    GError* error = nullptr;
    GstElement* receiver = gst_parse_launch(
        "udpsrc address=127.0.0.1 port=0 name=in timeout=500000000 caps=\"application/x-rtp,media=video,"
        "clock-rate=90000,encoding-name=RAW,sampling=YCbCr-4:2:2,depth=(string)8,width=(string)64,height=("
        "string)48,"
        "colorimetry=BT601-5,payload=96\" ! rtpvrawdepay ! videoconvert ! video/x-raw,format=YUY2 ! "
        "orvalenmix name=m sink_0::rotation-z=0.3 ! video/x-raw,format=BGRx ! fakesink name=out",
        &error);
    ASSERT_NE(receiver, nullptr) << (error ? error->message : "");
    ASSERT_NE(gst_element_set_state(receiver, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(receiver, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    // The port the receiver was given.
    GstElement* in = gst_bin_get_by_name(GST_BIN(receiver), "in");
    gint port = 0;
    g_object_get(in, "port", &port, nullptr);
    gst_object_unref(in);
    ASSERT_GT(port, 0);
    const std::string senderText =
        "videotestsrc num-buffers=30 ! video/x-raw,format=UYVY,width=64,height=48,"
        "framerate=30/1 ! rtpvrawpay ! udpsink host=127.0.0.1 port=" +
        std::to_string(port);
    GstElement* sender = gst_parse_launch(senderText.c_str(), &error);
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(gst_element_set_state(sender, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBus* sbus = gst_element_get_bus(sender);
    GstMessage* smsg = gst_bus_timed_pop_filtered(
        sbus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(smsg, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(smsg), GST_MESSAGE_EOS);
    gst_message_unref(smsg);
    GstBus* rbus = gst_element_get_bus(receiver);
    GstMessage* timeout = nullptr;
    while (
        (timeout = gst_bus_timed_pop_filtered(
             rbus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_ELEMENT | GST_MESSAGE_ERROR)))) {
        if (GST_MESSAGE_TYPE(timeout) == GST_MESSAGE_ERROR ||
            gst_message_has_name(timeout, "GstUDPSrcTimeout"))
            break;
        gst_message_unref(timeout);
    }
    ASSERT_NE(timeout, nullptr);
    EXPECT_TRUE(gst_message_has_name(timeout, "GstUDPSrcTimeout"));
    gst_message_unref(timeout);
    EXPECT_TRUE(gst_element_send_event(receiver, gst_event_new_eos()));
    GstMessage* rmsg = gst_bus_timed_pop_filtered(
        rbus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(rmsg, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(rmsg), GST_MESSAGE_EOS);
    gst_message_unref(rmsg);
    // The last frame is the sender's picture, turned: not all background.
    GstElement* out = gst_bin_get_by_name(GST_BIN(receiver), "out");
    GstSample* last = nullptr;
    g_object_get(out, "last-sample", &last, nullptr);
    ASSERT_NE(last, nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(gst_sample_get_buffer(last), &map, GST_MAP_READ));
    std::size_t lit = 0;
    for (std::size_t i = 0; i < map.size; i += 4)
        lit += map.data[i] | map.data[i + 1] | map.data[i + 2] ? 1 : 0;
    gst_buffer_unmap(gst_sample_get_buffer(last), &map);
    EXPECT_GT(lit, map.size / 8);
    gst_sample_unref(last);
    gst_object_unref(out);
    gst_object_unref(sbus);
    gst_object_unref(rbus);
    gst_element_set_state(sender, GST_STATE_NULL);
    gst_element_set_state(receiver, GST_STATE_NULL);
    gst_object_unref(sender);
    gst_object_unref(receiver);
}

}  // namespace
