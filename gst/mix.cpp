#include "gst/mix.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gst/mix_pad.h"
#include "gst/scene_renderer.h"

GST_DEBUG_CATEGORY_STATIC(orvalen_mix_debug);
#define GST_CAT_DEFAULT orvalen_mix_debug

namespace {

enum MixProperty : guint {
    PROP_0,
    PROP_BACKGROUND,
    PROP_THREADS,
    PROP_IGNORE_INACTIVE_PADS,
    PROP_LOGO,
};

constexpr guint kDefaultBackground = 0x000000;
constexpr guint kMaxThreads = 4096;

#define ORVALEN_MIX_SIZES \
    "width = (int) [ 1, 8192 ], height = (int) [ 1, 8192 ], framerate = (fraction) [ 0/1, 2147483647/1 ]"
// The output takes the mixer's four formats; inputs also BGRA, drawn with their alpha.
#define ORVALEN_MIX_SRC_CAPS "video/x-raw, format = (string) { BGRx, BGR, RGB16, YUY2 }, " ORVALEN_MIX_SIZES
#define ORVALEN_MIX_SINK_CAPS \
    "video/x-raw, format = (string) { BGRx, BGR, RGB16, YUY2, BGRA }, " ORVALEN_MIX_SIZES

GstStaticPadTemplate s_srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(ORVALEN_MIX_SRC_CAPS));
GstStaticPadTemplate s_sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink_%u", GST_PAD_SINK, GST_PAD_REQUEST, GST_STATIC_CAPS(ORVALEN_MIX_SINK_CAPS));

}  // namespace

struct _GstOrvalenMix {
    GstVideoAggregator parent;
    guint nBackground;        // 0xRRGGBB, under the object lock
    guint nThreads;           // 0: every core; under the object lock
    gboolean bLogo;           // under the object lock
    CSceneRenderer renderer;  // the source thread's (see the header)
};

static void gst_orvalen_mix_child_proxy_init(gpointer g_iface, gpointer iface_data);

G_DEFINE_TYPE_WITH_CODE(GstOrvalenMix, gst_orvalen_mix, GST_TYPE_VIDEO_AGGREGATOR,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_CHILD_PROXY, gst_orvalen_mix_child_proxy_init))

namespace {

void MixSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    GstOrvalenMix* mix = GST_ORVALEN_MIX(object);
    switch (id) {
        case PROP_BACKGROUND:
            GST_OBJECT_LOCK(mix);
            mix->nBackground = g_value_get_uint(value) & 0xFFFFFF;
            GST_OBJECT_UNLOCK(mix);
            break;
        case PROP_THREADS:
            GST_OBJECT_LOCK(mix);
            mix->nThreads = g_value_get_uint(value);
            GST_OBJECT_UNLOCK(mix);
            break;
        case PROP_LOGO:
            GST_OBJECT_LOCK(mix);
            mix->bLogo = g_value_get_boolean(value);
            GST_OBJECT_UNLOCK(mix);
            break;
        case PROP_IGNORE_INACTIVE_PADS:  // the aggregator takes the lock itself
            gst_aggregator_set_ignore_inactive_pads(GST_AGGREGATOR(mix), g_value_get_boolean(value));
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
}

void MixGetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    GstOrvalenMix* mix = GST_ORVALEN_MIX(object);
    switch (id) {
        case PROP_BACKGROUND:
            GST_OBJECT_LOCK(mix);
            g_value_set_uint(value, mix->nBackground);
            GST_OBJECT_UNLOCK(mix);
            break;
        case PROP_THREADS:
            GST_OBJECT_LOCK(mix);
            g_value_set_uint(value, mix->nThreads);
            GST_OBJECT_UNLOCK(mix);
            break;
        case PROP_LOGO:
            GST_OBJECT_LOCK(mix);
            g_value_set_boolean(value, mix->bLogo);
            GST_OBJECT_UNLOCK(mix);
            break;
        case PROP_IGNORE_INACTIVE_PADS:
            g_value_set_boolean(value, gst_aggregator_get_ignore_inactive_pads(GST_AGGREGATOR(mix)));
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
}

void MixFinalize(GObject* object)
{
    GstOrvalenMix* mix = GST_ORVALEN_MIX(object);
    mix->renderer.~CSceneRenderer();
    G_OBJECT_CLASS(gst_orvalen_mix_parent_class)->finalize(object);
}

GstPad* MixRequestNewPad(GstElement* element, GstPadTemplate* templ, const gchar* name, const GstCaps* caps)
{
    GST_OBJECT_LOCK(element);
    const guint n = element->numsinkpads;
    GST_OBJECT_UNLOCK(element);
    if (n >= kMaxMixPads) {
        GST_ELEMENT_WARNING(element, RESOURCE, FAILED, ("orvalenmix mixes at most %u inputs", kMaxMixPads),
                            ("refused a request for pad %s", name ? name : "sink_%u"));
        return nullptr;
    }
    GstPad* pad =
        GST_ELEMENT_CLASS(gst_orvalen_mix_parent_class)->request_new_pad(element, templ, name, caps);
    if (pad) gst_child_proxy_child_added(GST_CHILD_PROXY(element), G_OBJECT(pad), GST_OBJECT_NAME(pad));
    return pad;
}

void MixReleasePad(GstElement* element, GstPad* pad)
{
    gst_child_proxy_child_removed(GST_CHILD_PROXY(element), G_OBJECT(pad), GST_OBJECT_NAME(pad));
    GST_ELEMENT_CLASS(gst_orvalen_mix_parent_class)->release_pad(element, pad);
}

gboolean MixStop(GstAggregator* agg)
{
    GST_ORVALEN_MIX(agg)->renderer.Release();
    return GST_AGGREGATOR_CLASS(gst_orvalen_mix_parent_class)->stop(agg);
}

// Every pad takes any of the four formats at any size, whatever the output's format is: the pads
// convert their pictures themselves. (The base class's answer ties plain pads to the output's
// format.)
gboolean MixSinkQuery(GstAggregator* agg, GstAggregatorPad* pad, GstQuery* query)
{
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_CAPS: {
            GstCaps* filter = nullptr;
            gst_query_parse_caps(query, &filter);
            GstCaps* templ = gst_pad_get_pad_template_caps(GST_PAD(pad));
            GstCaps* caps = filter ? gst_caps_intersect_full(filter, templ, GST_CAPS_INTERSECT_FIRST)
                                   : gst_caps_ref(templ);
            gst_query_set_caps_result(query, caps);
            gst_caps_unref(caps);
            gst_caps_unref(templ);
            return TRUE;
        }
        case GST_QUERY_ACCEPT_CAPS: {
            GstCaps* caps = nullptr;
            gst_query_parse_accept_caps(query, &caps);
            GstCaps* templ = gst_pad_get_pad_template_caps(GST_PAD(pad));
            gst_query_set_accept_caps_result(query, gst_caps_is_subset(caps, templ));
            gst_caps_unref(templ);
            return TRUE;
        }
        default:
            return GST_AGGREGATOR_CLASS(gst_orvalen_mix_parent_class)->sink_query(agg, pad, query);
    }
}

// The output's size when downstream leaves it open: the bounding box of the pads' pictures as
// their placement puts them (at least 1 x 1), and the fastest input rate. YUY2 output is said to
// be BT.601, which is what the output conversion writes.
GstCaps* MixFixateSrcCaps(GstAggregator* agg, GstCaps* caps)
{
    int best_width = 0;
    int best_height = 0;
    double best_fps = 0.0;
    gint best_fps_n = 0;
    gint best_fps_d = 1;
    GST_OBJECT_LOCK(agg);
    for (GList* l = GST_ELEMENT(agg)->sinkpads; l; l = l->next) {
        GstVideoAggregatorPad* vpad = GST_VIDEO_AGGREGATOR_PAD(l->data);
        const GstVideoInfo& info = vpad->info;
        // A pad that has had no caps yet has no format description at all.
        if (!info.finfo || GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_UNKNOWN) continue;
        const PadSettings s = OrvalenMixPadSettings(GST_ORVALEN_MIX_PAD(vpad));
        const int w = s.nWidth > 0 ? s.nWidth : GST_VIDEO_INFO_WIDTH(&info);
        const int h = s.nHeight > 0 ? s.nHeight : GST_VIDEO_INFO_HEIGHT(&info);
        best_width = std::max(best_width, std::max(0, s.nXPos) + w);
        best_height = std::max(best_height, std::max(0, s.nYPos) + h);
        const gint fps_n = GST_VIDEO_INFO_FPS_N(&info);
        const gint fps_d = GST_VIDEO_INFO_FPS_D(&info);
        const double fps = fps_d > 0 ? static_cast<double>(fps_n) / fps_d : 0.0;
        if (fps > best_fps) {
            best_fps = fps;
            best_fps_n = fps_n;
            best_fps_d = fps_d;
        }
    }
    GST_OBJECT_UNLOCK(agg);
    if (best_fps_n <= 0) {
        best_fps_n = 25;
        best_fps_d = 1;
    }
    caps = gst_caps_make_writable(caps);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(s, "width", std::max(1, best_width));
    gst_structure_fixate_field_nearest_int(s, "height", std::max(1, best_height));
    gst_structure_fixate_field_nearest_fraction(s, "framerate", best_fps_n, best_fps_d);
    if (gst_structure_has_field(s, "pixel-aspect-ratio"))
        gst_structure_fixate_field_nearest_fraction(s, "pixel-aspect-ratio", 1, 1);
    caps = gst_caps_fixate(caps);
    // The mixer writes YUY2 as BT.601 in limited range, whatever colorimetry the inputs had.
    s = gst_caps_get_structure(caps, 0);
    if (g_strcmp0(gst_structure_get_string(s, "format"), "YUY2") == 0)
        gst_structure_set(s, "colorimetry", G_TYPE_STRING, "bt601", nullptr);
    return caps;
}

GstFlowReturn MixAggregateFrames(GstVideoAggregator* vagg, GstBuffer* outbuf)
{
    GstOrvalenMix* mix = GST_ORVALEN_MIX(vagg);
    std::vector<GstOrvalenMixPad*> pads;
    GST_OBJECT_LOCK(vagg);
    FrameSettings settings;
    settings.nBackground = mix->nBackground;
    settings.nThreads = static_cast<int>(mix->nThreads);
    settings.bLogo = mix->bLogo != FALSE;
    for (GList* l = GST_ELEMENT(vagg)->sinkpads; l; l = l->next)
        pads.push_back(GST_ORVALEN_MIX_PAD(gst_object_ref(l->data)));
    GST_OBJECT_UNLOCK(vagg);

    std::vector<PadPicture> pictures;
    pictures.reserve(pads.size());
    for (GstOrvalenMixPad* pad : pads) {
        PadPicture& p = pictures.emplace_back();
        p.nSerial = OrvalenMixPadSerial(pad);
        p.settings = OrvalenMixPadSettings(pad);
        GstVideoFrame* frame = gst_video_aggregator_pad_get_prepared_frame(GST_VIDEO_AGGREGATOR_PAD(pad));
        p.pFrame = frame && frame->buffer ? frame : nullptr;
    }

    GstFlowReturn ret = GST_FLOW_OK;
    GstVideoFrame out;
    if (!gst_video_frame_map(&out, &vagg->info, outbuf, GST_MAP_WRITE)) {
        GST_ELEMENT_ERROR(vagg, RESOURCE, WRITE, ("could not map the output buffer"), (nullptr));
        ret = GST_FLOW_ERROR;
    } else {
        const HRESULT hr = mix->renderer.Render(pictures, settings, &out);
        gst_video_frame_unmap(&out);
        if (FAILED(hr)) {
            GST_ELEMENT_ERROR(vagg, STREAM, FAILED, ("the render device could not make the frame"),
                              ("HRESULT 0x%08x", static_cast<unsigned>(hr)));
            ret = GST_FLOW_ERROR;
        }
    }
    for (GstOrvalenMixPad* pad : pads) gst_object_unref(pad);
    return ret;
}

GObject* ChildByIndex(GstChildProxy* proxy, guint index)
{
    GstElement* element = GST_ELEMENT(proxy);
    GST_OBJECT_LOCK(element);
    gpointer pad = g_list_nth_data(element->sinkpads, index);
    GObject* child = pad ? G_OBJECT(gst_object_ref(pad)) : nullptr;
    GST_OBJECT_UNLOCK(element);
    return child;
}

guint ChildrenCount(GstChildProxy* proxy)
{
    GstElement* element = GST_ELEMENT(proxy);
    GST_OBJECT_LOCK(element);
    const guint n = element->numsinkpads;
    GST_OBJECT_UNLOCK(element);
    return n;
}

}  // namespace

static void gst_orvalen_mix_child_proxy_init(gpointer g_iface, gpointer)
{
    auto* iface = static_cast<GstChildProxyInterface*>(g_iface);
    iface->get_child_by_index = ChildByIndex;
    iface->get_children_count = ChildrenCount;
}

static void gst_orvalen_mix_class_init(GstOrvalenMixClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstAggregatorClass* agg_class = GST_AGGREGATOR_CLASS(klass);
    GstVideoAggregatorClass* vagg_class = GST_VIDEO_AGGREGATOR_CLASS(klass);

    gobject_class->set_property = MixSetProperty;
    gobject_class->get_property = MixGetProperty;
    gobject_class->finalize = MixFinalize;
    element_class->request_new_pad = MixRequestNewPad;
    element_class->release_pad = MixReleasePad;
    agg_class->stop = MixStop;
    agg_class->sink_query = MixSinkQuery;
    agg_class->fixate_src_caps = MixFixateSrcCaps;
    vagg_class->aggregate_frames = MixAggregateFrames;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_CONTROLLABLE |
                                                GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        gobject_class, PROP_BACKGROUND,
        g_param_spec_uint("background", "Background", "Colour behind the layers, 0xRRGGBB", 0, 0xFFFFFF,
                          kDefaultBackground, flags));
    g_object_class_install_property(
        gobject_class, PROP_THREADS,
        g_param_spec_uint(
            "threads", "Threads",
            "Threads that draw and convert frames, the streaming thread included (0: one per core); "
            "a change makes the render device again at the next frame",
            0, kMaxThreads, 0,
            static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING |
                                     G_PARAM_STATIC_STRINGS)));

    g_object_class_install_property(
        gobject_class, PROP_LOGO,
        g_param_spec_boolean(
            "logo", "Logo",
            "Draw the logo strip over the layers, sliding in from the top as the mixer does; off, "
            "it is neither drawn nor moved",
            TRUE, flags));
    g_object_class_install_property(
        gobject_class, PROP_IGNORE_INACTIVE_PADS,
        g_param_spec_boolean("ignore-inactive-pads", "Ignore inactive pads",
                             "In live mode, make frames without waiting for pads that have had no data yet",
                             FALSE, static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

    gst_element_class_add_static_pad_template_with_gtype(element_class, &s_srcTemplate,
                                                         GST_TYPE_AGGREGATOR_PAD);
    gst_element_class_add_static_pad_template_with_gtype(element_class, &s_sinkTemplate,
                                                         GST_TYPE_ORVALEN_MIX_PAD);
    gst_element_class_set_static_metadata(element_class, "Orvalen mixer", "Filter/Editor/Video/Compositor",
                                          "Mixes video inputs as layers of a 3D scene: placed, turned, "
                                          "scaled and blended, with a depth test",
                                          "The Orvalen developers");
    gst_type_mark_as_plugin_api(GST_TYPE_ORVALEN_MIX_PAD, static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(GST_TYPE_ORVALEN_SIZING_POLICY, static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(GST_TYPE_ORVALEN_BLEND_MODE, static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(GST_TYPE_ORVALEN_SAMPLING_FILTER, static_cast<GstPluginAPIFlags>(0));
}

static void gst_orvalen_mix_init(GstOrvalenMix* mix)
{
    mix->nBackground = kDefaultBackground;
    mix->nThreads = 0;
    mix->bLogo = TRUE;
    new (&mix->renderer) CSceneRenderer();
}

gboolean OrvalenMixRegister(GstPlugin* plugin)
{
    GST_DEBUG_CATEGORY_INIT(orvalen_mix_debug, "orvalenmix", 0, "Orvalen mixer");
    return gst_element_register(plugin, "orvalenmix", GST_RANK_NONE, GST_TYPE_ORVALEN_MIX);
}
