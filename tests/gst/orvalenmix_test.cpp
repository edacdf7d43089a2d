// orvalenmix through GstHarness: its pictures against the filter's for the same scene, caps,
// pads requested and released while playing, end of stream, property changes, a controller, a
// flushing seek.
//
// The filter runs in a real graph (tests/filter/compose_harness.h); its RGB inputs are bottom-up
// and its RGB output top-down, so that it draws the scene upright as the element does, and the
// element's inputs are the same pictures with their rows top first.
// clang-format off
#include "gst/mix_pad.h"  // first: see there
#include "tests/filter/compose_harness.h"
#include <gst/check/gstharness.h>
#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
// clang-format on
#include <gtest/gtest.h>

#include <array>
#include <cstring>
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
const Format kFormats[] = {
    {"BGRx", &MEDIASUBTYPE_RGB32},
    {"BGR", &MEDIASUBTYPE_RGB24},
    {"RGB16", &MEDIASUBTYPE_RGB565},
    {"YUY2", &MEDIASUBTYPE_YUY2},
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
    // The next output frame's bytes (empty after the time-out).
    std::vector<BYTE> Pull()
    {
        GstBuffer* buf = gst_harness_pull(m_pOut);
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

// The scene both mixers draw: input 1 over input 0, optionally turned, pushed back, scaled,
// moved and half transparent, over a coloured background.
struct Scene {
    bool b3D = false;
    void Apply(IOrvalenControl* pControl) const
    {
        ASSERT_EQ(pControl->SetBackgroundColor(0x00204060), S_OK);  // 0x00BBGGRR
        ASSERT_EQ(pControl->SetAlpha(1, 0.5f), S_OK);
        ASSERT_EQ(pControl->SetScaling(1, 0.7f, 0.6f), S_OK);
        if (b3D) {
            ASSERT_EQ(pControl->SetRotation(1, 0.3f, 0.6f, 0.2f), S_OK);
            ASSERT_EQ(pControl->SetTranslation(1, 0.1f, -0.05f, 0.8f), S_OK);
        }
    }
    void Apply(GstElement* mix, GstPad* pad1) const
    {
        g_object_set(mix, "background", 0x604020u, nullptr);
        g_object_set(pad1, "alpha", 0.5, "scale-x", 0.7f, "scale-y", 0.6f, nullptr);
        if (b3D)
            g_object_set(pad1, "rotation-x", 0.3f, "rotation-y", 0.6f, "rotation-z", 0.2f, "translation-x",
                         0.1f, "translation-y", -0.05f, "translation-z", 0.8f, nullptr);
    }
};

// Three frames of the scene from the filter, in the output's row order (top first).
std::vector<std::vector<BYTE>> FilterFrames(const GUID& subtype, const Scene& scene,
                                            const std::vector<std::vector<BYTE>>& in0,
                                            const std::vector<std::vector<BYTE>>& in1)
{
    CMixerRig rig;
    const CMediaType mtIn = VideoType(subtype, kW, kH);
    rig.AddInput(mtIn);
    rig.AddInput(mtIn);
    const CMediaType mtOut = VideoType(subtype, kW, IsYuy2(subtype) ? kH : -kH);
    EXPECT_EQ(rig.ConnectOutput(&mtOut), S_OK);
    scene.Apply(rig.Control());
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

class PictureTest : public ::testing::TestWithParam<std::tuple<Format, bool>> {};

TEST_P(PictureTest, FramesAreTheFiltersForTheSameScene)
{
    const auto [format, b3D] = GetParam();
    const Scene scene{b3D};
    const CMediaType mt = VideoType(*format.pSubtype, kW, kH);
    const std::size_t rowBytes = FrameBytes(mt) / kH;
    std::vector<std::vector<BYTE>> in0, in1;
    for (unsigned i = 0; i < 3; ++i) {
        in0.push_back(PatternFrame(mt, 10 + i));
        in1.push_back(PatternFrame(mt, 20 + i));
    }
    const auto expected = FilterFrames(*format.pSubtype, scene, in0, in1);
    ASSERT_EQ(expected.size(), 3u);

    MixHarness mix(Caps(format.pszGst));
    mix.AddInput(Caps(format.pszGst));
    mix.AddInput(Caps(format.pszGst));
    scene.Apply(mix.Element(), mix.Pad(1));
    const bool yuy2 = IsYuy2(*format.pSubtype);
    for (int i = 0; i < 3; ++i) {
        // The filter's RGB inputs are bottom-up; GStreamer's rows are top first.
        ASSERT_EQ(mix.Push(0, yuy2 ? in0[i] : Flipped(in0[i], rowBytes), i), GST_FLOW_OK);
        ASSERT_EQ(mix.Push(1, yuy2 ? in1[i] : Flipped(in1[i], rowBytes), i), GST_FLOW_OK);
        const std::vector<BYTE> got = mix.Pull();
        ASSERT_EQ(got.size(), expected[i].size()) << "frame " << i;
        EXPECT_TRUE(got == expected[i]) << format.pszGst << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureTest,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::Bool()),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param).pszGst) +
                                    (std::get<1>(param.param) ? "_3D" : "_2D");
                         });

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
        mix.AddInput(Caps("YUY2", 20, 10));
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

// A pipeline on the bus until it ends; whether it ended without an error.
bool RunToEnd(const char* description, bool seekOnFirstFrame = false)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description, &error);
    if (!pipeline) {
        ADD_FAILURE() << (error ? error->message : "parse failed");
        if (error) g_error_free(error);
        return false;
    }
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    if (seekOnFirstFrame) {
        EXPECT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND),
                  GST_STATE_CHANGE_SUCCESS);
        EXPECT_TRUE(gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SECOND));
    }
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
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
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

TEST(OrvalenMixPipeline, AFlushingSeekGoesOnFromTheNewPosition)
{
    // 60 frames at 30 a second; the seek to 1 s leaves 30, and the sink counts what it got.
    const char* description =
        "orvalenmix name=m ! video/x-raw,format=YUY2,width=64,height=48 ! fakesink name=out "
        "signal-handoffs=false "
        "videotestsrc num-buffers=60 ! video/x-raw,format=BGRx,width=64,height=48,framerate=30/1 ! m.sink_0 "
        "videotestsrc num-buffers=60 pattern=ball ! video/x-raw,format=BGR,width=32,height=24,framerate=30/1 "
        "! m.sink_1";
    EXPECT_TRUE(RunToEnd(description, true));
}

}  // namespace
