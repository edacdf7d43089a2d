#include "gst/mix_pad.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "layers/orvalen_layer_effects.h"

namespace {

enum PadProperty : guint {
    PROP_0,
    PROP_XPOS,
    PROP_YPOS,
    PROP_WIDTH,
    PROP_HEIGHT,
    PROP_ALPHA,
    PROP_SIZING_POLICY,
    PROP_ROTATION_X,
    PROP_ROTATION_Y,
    PROP_ROTATION_Z,
    PROP_TRANSLATION_X,
    PROP_TRANSLATION_Y,
    PROP_TRANSLATION_Z,
    PROP_SCALE_X,
    PROP_SCALE_Y,
    PROP_MATRIX,
    PROP_DEPTH_TEST,
    PROP_VISIBLE,
    PROP_CROP_X,
    PROP_CROP_Y,
    PROP_CROP_WIDTH,
    PROP_CROP_HEIGHT,
    PROP_BLEND_MODE,
    PROP_SAMPLING_FILTER,
    PROP_CHROMA_KEY,
    PROP_CHROMA_KEY_COLOR,
    PROP_CHROMA_KEY_TOLERANCE,
    PROP_CHROMA_KEY_SOFTNESS,
    PROP_CHROMA_KEY_SPILL,
    PROP_LUMA_KEY,
    PROP_LUMA_KEY_LOW,
    PROP_LUMA_KEY_HIGH,
    PROP_LUMA_KEY_SOFTNESS,
};

constexpr GParamFlags kFlags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | GST_PARAM_CONTROLLABLE | G_PARAM_STATIC_STRINGS);

// The float-valued layer properties: name, blurb, range, default and the field they set.
struct FloatProperty {
    PadProperty id;
    const char* pszName;
    const char* pszBlurb;
    float fMin, fMax, fDefault;
    float PadSettings::*pField;
};
constexpr float kAngleLimit = 1000.0f;
constexpr float kSceneLimit = 1000.0f;
const FloatProperty kFloatProperties[] = {
    {PROP_ROTATION_X, "rotation-x",
     "Rotation about the picture's horizontal axis, in radians (applied first)", -kAngleLimit, kAngleLimit,
     0.0f, &PadSettings::fRotX},
    {PROP_ROTATION_Y, "rotation-y", "Rotation about the picture's vertical axis, in radians (applied second)",
     -kAngleLimit, kAngleLimit, 0.0f, &PadSettings::fRotY},
    {PROP_ROTATION_Z, "rotation-z", "Rotation in the picture's plane, in radians (applied last)",
     -kAngleLimit, kAngleLimit, 0.0f, &PadSettings::fRotZ},
    {PROP_TRANSLATION_X, "translation-x", "Move to the right, in output widths (added to xpos)", -kSceneLimit,
     kSceneLimit, 0.0f, &PadSettings::fTransX},
    {PROP_TRANSLATION_Y, "translation-y", "Move upwards, in output heights (added to ypos)", -kSceneLimit,
     kSceneLimit, 0.0f, &PadSettings::fTransY},
    {PROP_TRANSLATION_Z, "translation-z",
     "Move away from the viewer, in output widths; the untransformed picture lies at depth 1 and the view "
     "reaches from 0 to 99",
     -kSceneLimit, kSceneLimit, 0.0f, &PadSettings::fTransZ},
    {PROP_SCALE_X, "scale-x", "Horizontal scale about the picture's centre, times width", -kSceneLimit,
     kSceneLimit, 1.0f, &PadSettings::fScaleX},
    {PROP_SCALE_Y, "scale-y", "Vertical scale about the picture's centre, times height", -kSceneLimit,
     kSceneLimit, 1.0f, &PadSettings::fScaleY},
    {PROP_CHROMA_KEY_TOLERANCE, "chroma-key-tolerance",
     "Pixels whose chroma lies within this distance of the key colour's (0 .. 1 of 255) become transparent",
     0.0f, 1.0f, 0.0f, &PadSettings::fChromaTolerance},
    {PROP_CHROMA_KEY_SOFTNESS, "chroma-key-softness",
     "Beyond the tolerance, the distance over which pixels go from transparent to kept (0 .. 1 of 255)", 0.0f,
     1.0f, 0.0f, &PadSettings::fChromaSoftness},
    {PROP_CHROMA_KEY_SPILL, "chroma-key-spill",
     "How much of the key colour's strongest channel is taken out of the kept pixels where it exceeds the "
     "other "
     "two (0 .. 1)",
     0.0f, 1.0f, 0.0f, &PadSettings::fChromaSpill},
    {PROP_LUMA_KEY_LOW, "luma-key-low", "Pixels darker than this luma (0 .. 1) are keyed out", 0.0f, 1.0f,
     0.0f, &PadSettings::fLumaLow},
    {PROP_LUMA_KEY_HIGH, "luma-key-high", "Pixels brighter than this luma (0 .. 1) are keyed out", 0.0f, 1.0f,
     1.0f, &PadSettings::fLumaHigh},
    {PROP_LUMA_KEY_SOFTNESS, "luma-key-softness",
     "Outside low .. high, the luma distance over which pixels go from kept to transparent (0 .. 1)", 0.0f,
     1.0f, 0.0f, &PadSettings::fLumaSoftness},
};

const FloatProperty* FindFloatProperty(guint id)
{
    for (const FloatProperty& p : kFloatProperties)
        if (p.id == id) return &p;
    return nullptr;
}

std::atomic<guint64> s_nNextSerial{1};

// The integer-valued effect properties and their fields.
struct IntProperty {
    PadProperty id;
    int PadSettings::*pField;
};
const IntProperty kIntProperties[] = {
    {PROP_XPOS, &PadSettings::nXPos},
    {PROP_YPOS, &PadSettings::nYPos},
    {PROP_WIDTH, &PadSettings::nWidth},
    {PROP_HEIGHT, &PadSettings::nHeight},
    {PROP_CROP_X, &PadSettings::nCropX},
    {PROP_CROP_Y, &PadSettings::nCropY},
    {PROP_CROP_WIDTH, &PadSettings::nCropWidth},
    {PROP_CROP_HEIGHT, &PadSettings::nCropHeight},
};

int PadSettings::*FindIntField(guint id)
{
    for (const IntProperty& p : kIntProperties)
        if (p.id == id) return p.pField;
    return nullptr;
}

}  // namespace

struct _GstOrvalenMixPad {
    GstVideoAggregatorPad parent;
    PadSettings settings;  // under the object lock
    guint64 nSerial;
};

G_DEFINE_TYPE(GstOrvalenMixPad, gst_orvalen_mix_pad, GST_TYPE_VIDEO_AGGREGATOR_PAD)

GType gst_orvalen_sizing_policy_get_type(void)
{
    static GType type = 0;
    static const GEnumValue values[] = {
        {static_cast<gint>(SizingPolicy::None), "Stretch the picture to width x height", "none"},
        {static_cast<gint>(SizingPolicy::KeepAspectRatio),
         "Fit the picture inside width x height, centred, keeping its aspect ratio", "keep-aspect-ratio"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstOrvalenSizingPolicy", values));
    return type;
}

GType gst_orvalen_blend_mode_get_type(void)
{
    static GType type = 0;
    static const GEnumValue values[] = {
        {ORVALEN_BLEND_NORMAL, "The layer over what lies behind, by its opacity", "normal"},
        {ORVALEN_BLEND_ADD, "The layer's colour added, times its opacity", "add"},
        {ORVALEN_BLEND_SUBTRACT, "The layer's colour taken away, times its opacity", "subtract"},
        {ORVALEN_BLEND_MULTIPLY, "The colours multiplied", "multiply"},
        {ORVALEN_BLEND_SCREEN, "The inverted colours multiplied, inverted", "screen"},
        {ORVALEN_BLEND_DARKEN, "The darker of the two, channel by channel", "darken"},
        {ORVALEN_BLEND_LIGHTEN, "The lighter of the two, channel by channel", "lighten"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstOrvalenBlendMode", values));
    return type;
}

GType gst_orvalen_sampling_filter_get_type(void)
{
    static GType type = 0;
    static const GEnumValue values[] = {
        {ORVALEN_SAMPLING_NEAREST, "The nearest texel", "nearest"},
        {ORVALEN_SAMPLING_BILINEAR, "The four nearest texels, weighted by distance", "bilinear"},
        {ORVALEN_SAMPLING_FILTERED, "Bilinear on the reduced picture nearest to the layer's scale",
         "filtered"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstOrvalenSamplingFilter", values));
    return type;
}

namespace {

void SetMatrix(PadSettings& s, const GValue* value)
{
    const guint n = gst_value_array_get_size(value);
    if (n == 0) {
        s.bHasMatrix = false;
        return;
    }
    if (n != 16) {
        g_warning("orvalenmix: matrix needs 16 numbers (or none to go back to the placement), not %u", n);
        return;
    }
    for (guint i = 0; i < 16; ++i) {
        const GValue* v = gst_value_array_get_value(value, i);
        if (G_VALUE_HOLDS_FLOAT(v))
            s.matrix[i] = g_value_get_float(v);
        else if (G_VALUE_HOLDS_DOUBLE(v))
            s.matrix[i] = static_cast<float>(g_value_get_double(v));
        else if (G_VALUE_HOLDS_INT(v))
            s.matrix[i] = static_cast<float>(g_value_get_int(v));
        else {
            g_warning("orvalenmix: matrix entry %u is not a number", i);
            return;
        }
    }
    s.bHasMatrix = true;
}

void GetMatrix(const PadSettings& s, GValue* value)
{
    if (!s.bHasMatrix) return;
    for (float f : s.matrix) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_FLOAT);
        g_value_set_float(&v, f);
        gst_value_array_append_and_take_value(value, &v);
    }
}

void PadSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    GstOrvalenMixPad* pad = GST_ORVALEN_MIX_PAD(object);
    GST_OBJECT_LOCK(pad);
    PadSettings& s = pad->settings;
    if (const FloatProperty* p = FindFloatProperty(id)) {
        s.*(p->pField) = g_value_get_float(value);
    } else if (int PadSettings::*pField = FindIntField(id)) {
        s.*pField = g_value_get_int(value);
    } else {
        switch (id) {
            case PROP_ALPHA:
                s.fAlpha = g_value_get_double(value);
                break;
            case PROP_SIZING_POLICY:
                s.sizing = static_cast<SizingPolicy>(g_value_get_enum(value));
                break;
            case PROP_MATRIX:
                SetMatrix(s, value);
                break;
            case PROP_DEPTH_TEST:
                s.bDepthTest = g_value_get_boolean(value) != FALSE;
                break;
            case PROP_VISIBLE:
                s.bVisible = g_value_get_boolean(value) != FALSE;
                break;
            case PROP_BLEND_MODE:
                s.nBlendMode = g_value_get_enum(value);
                break;
            case PROP_SAMPLING_FILTER:
                s.nSamplingFilter = g_value_get_enum(value);
                break;
            case PROP_CHROMA_KEY:
                s.bChromaKey = g_value_get_boolean(value) != FALSE;
                break;
            case PROP_CHROMA_KEY_COLOR:
                s.nChromaKeyColour = g_value_get_uint(value) & 0xFFFFFF;
                break;
            case PROP_LUMA_KEY:
                s.bLumaKey = g_value_get_boolean(value) != FALSE;
                break;
            default:
                G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
                break;
        }
    }
    GST_OBJECT_UNLOCK(pad);
}

void PadGetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    GstOrvalenMixPad* pad = GST_ORVALEN_MIX_PAD(object);
    GST_OBJECT_LOCK(pad);
    const PadSettings& s = pad->settings;
    if (const FloatProperty* p = FindFloatProperty(id)) {
        g_value_set_float(value, s.*(p->pField));
    } else if (int PadSettings::*pField = FindIntField(id)) {
        g_value_set_int(value, s.*pField);
    } else {
        switch (id) {
            case PROP_ALPHA:
                g_value_set_double(value, s.fAlpha);
                break;
            case PROP_SIZING_POLICY:
                g_value_set_enum(value, static_cast<gint>(s.sizing));
                break;
            case PROP_MATRIX:
                GetMatrix(s, value);
                break;
            case PROP_DEPTH_TEST:
                g_value_set_boolean(value, s.bDepthTest);
                break;
            case PROP_VISIBLE:
                g_value_set_boolean(value, s.bVisible);
                break;
            case PROP_BLEND_MODE:
                g_value_set_enum(value, s.nBlendMode);
                break;
            case PROP_SAMPLING_FILTER:
                g_value_set_enum(value, s.nSamplingFilter);
                break;
            case PROP_CHROMA_KEY:
                g_value_set_boolean(value, s.bChromaKey);
                break;
            case PROP_CHROMA_KEY_COLOR:
                g_value_set_uint(value, s.nChromaKeyColour);
                break;
            case PROP_LUMA_KEY:
                g_value_set_boolean(value, s.bLumaKey);
                break;
            default:
                G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
                break;
        }
    }
    GST_OBJECT_UNLOCK(pad);
}

void PadFinalize(GObject* object)
{
    GstOrvalenMixPad* pad = GST_ORVALEN_MIX_PAD(object);
    pad->settings.~PadSettings();
    G_OBJECT_CLASS(gst_orvalen_mix_pad_parent_class)->finalize(object);
}

}  // namespace

static void gst_orvalen_mix_pad_class_init(GstOrvalenMixPadClass* klass)
{
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    gobject_class->set_property = PadSetProperty;
    gobject_class->get_property = PadGetProperty;
    gobject_class->finalize = PadFinalize;

    const auto installInt = [&](guint id, const char* name, const char* blurb, int min, int max, int def) {
        g_object_class_install_property(gobject_class, id,
                                        g_param_spec_int(name, name, blurb, min, max, def, kFlags));
    };
    installInt(PROP_XPOS, "xpos", "Left edge of the picture, in output pixels", G_MININT, G_MAXINT, 0);
    installInt(PROP_YPOS, "ypos", "Top edge of the picture, in output pixels", G_MININT, G_MAXINT, 0);
    installInt(PROP_WIDTH, "width", "Width of the picture in output pixels (0: the input's width)", 0,
               G_MAXINT, 0);
    installInt(PROP_HEIGHT, "height", "Height of the picture in output pixels (0: the input's height)", 0,
               G_MAXINT, 0);
    g_object_class_install_property(
        gobject_class, PROP_ALPHA,
        g_param_spec_double("alpha", "Alpha", "Opacity of the layer, 0 transparent to 1 opaque", 0.0, 1.0,
                            1.0, kFlags));
    g_object_class_install_property(
        gobject_class, PROP_SIZING_POLICY,
        g_param_spec_enum("sizing-policy", "Sizing policy", "How the picture fills width x height",
                          GST_TYPE_ORVALEN_SIZING_POLICY, static_cast<gint>(SizingPolicy::None), kFlags));
    for (const FloatProperty& p : kFloatProperties)
        g_object_class_install_property(
            gobject_class, p.id,
            g_param_spec_float(p.pszName, p.pszName, p.pszBlurb, p.fMin, p.fMax, p.fDefault, kFlags));
    g_object_class_install_property(
        gobject_class, PROP_MATRIX,
        gst_param_spec_array(
            "matrix", "Matrix",
            "16 numbers in row order (row vectors, scene units) that place the layer by themselves, "
            "replacing xpos, ypos, width, height, sizing-policy, rotation, translation and scale; "
            "an empty array goes back to those",
            g_param_spec_float("entry", "Entry", "One entry of the matrix", -G_MAXFLOAT, G_MAXFLOAT, 0.0f,
                               static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)),
            kFlags));
    g_object_class_install_property(
        gobject_class, PROP_DEPTH_TEST,
        g_param_spec_boolean(
            "depth-test", "Depth test",
            "Hide the parts of the layer that lie behind layers drawn before it, and hide what "
            "later layers draw behind it",
            TRUE, kFlags));
    g_object_class_install_property(
        gobject_class, PROP_VISIBLE,
        g_param_spec_boolean("visible", "Visible", "Whether the layer is drawn", TRUE, kFlags));
    installInt(PROP_CROP_X, "crop-x", "Left edge of the part of the picture shown, in input pixels", 0,
               G_MAXINT, 0);
    installInt(PROP_CROP_Y, "crop-y", "Top edge of the part of the picture shown, in input pixels", 0,
               G_MAXINT, 0);
    installInt(PROP_CROP_WIDTH, "crop-width",
               "Width of the part of the picture shown, stretched over the layer (0: the whole picture)", 0,
               G_MAXINT, 0);
    installInt(PROP_CROP_HEIGHT, "crop-height",
               "Height of the part of the picture shown (0: the whole picture)", 0, G_MAXINT, 0);
    g_object_class_install_property(
        gobject_class, PROP_BLEND_MODE,
        g_param_spec_enum("blend-mode", "Blend mode", "How the layer's colour meets what lies behind it",
                          GST_TYPE_ORVALEN_BLEND_MODE, ORVALEN_BLEND_NORMAL, kFlags));
    g_object_class_install_property(
        gobject_class, PROP_SAMPLING_FILTER,
        g_param_spec_enum("sampling-filter", "Sampling filter",
                          "How the picture is sampled where it is drawn", GST_TYPE_ORVALEN_SAMPLING_FILTER,
                          ORVALEN_SAMPLING_NEAREST, kFlags));
    g_object_class_install_property(
        gobject_class, PROP_CHROMA_KEY,
        g_param_spec_boolean("chroma-key", "Chroma key",
                             "Make the pixels near the key colour transparent (chroma-key-color, -tolerance, "
                             "-softness, -spill)",
                             FALSE, kFlags));
    g_object_class_install_property(
        gobject_class, PROP_CHROMA_KEY_COLOR,
        g_param_spec_uint("chroma-key-color", "Chroma key colour",
                          "The key colour, 0xRRGGBB (green by default)", 0, 0xFFFFFF, 0x00FF00, kFlags));
    g_object_class_install_property(
        gobject_class, PROP_LUMA_KEY,
        g_param_spec_boolean("luma-key", "Luma key",
                             "Make the pixels outside luma-key-low .. luma-key-high transparent (with "
                             "luma-key-softness); keys nothing while low lies above high",
                             FALSE, kFlags));
}

static void gst_orvalen_mix_pad_init(GstOrvalenMixPad* pad)
{
    new (&pad->settings) PadSettings();
    pad->nSerial = s_nNextSerial.fetch_add(1);
}

PadSettings OrvalenMixPadSettings(GstOrvalenMixPad* pPad)
{
    GST_OBJECT_LOCK(pPad);
    PadSettings s = pPad->settings;
    GST_OBJECT_UNLOCK(pPad);
    return s;
}

guint64 OrvalenMixPadSerial(GstOrvalenMixPad* pPad)
{
    return pPad->nSerial;
}

namespace {

// The picture's rectangle in output pixels: left, top, width, height.
struct PixelRect {
    double x, y, w, h;
};

PixelRect PictureRect(const PadSettings& s, int inputWidth, int inputHeight)
{
    PixelRect r{static_cast<double>(s.nXPos), static_cast<double>(s.nYPos),
                static_cast<double>(s.nWidth > 0 ? s.nWidth : inputWidth),
                static_cast<double>(s.nHeight > 0 ? s.nHeight : inputHeight)};
    if (s.sizing == SizingPolicy::KeepAspectRatio && inputWidth > 0 && inputHeight > 0) {
        const double fit = std::min(r.w / inputWidth, r.h / inputHeight);
        const double w = inputWidth * fit;
        const double h = inputHeight * fit;
        r = {r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h};
    }
    return r;
}

}  // namespace

void PlaceLayer(const PadSettings& s, int inputWidth, int inputHeight, int outputWidth, int outputHeight,
                LayerState& layer)
{
    layer.m_bVisible = s.bVisible ? TRUE : FALSE;
    layer.m_fAlpha = static_cast<float>(s.fAlpha);
    layer.m_bDepthTest = s.bDepthTest ? TRUE : FALSE;
    layer.m_nCropX = s.nCropX;
    layer.m_nCropY = s.nCropY;
    // A crop needs both sides; with one of them 0 the whole picture is shown, as without one.
    const bool bCrop = s.nCropWidth > 0 && s.nCropHeight > 0;
    layer.m_nCropWidth = bCrop ? s.nCropWidth : 0;
    layer.m_nCropHeight = bCrop ? s.nCropHeight : 0;
    layer.m_nBlendMode = s.nBlendMode;
    layer.m_nSamplingFilter = s.nSamplingFilter;
    if (s.bHasMatrix) {
        layer.SetCustomMatrix(s.matrix);
        return;
    }
    layer.ResetCustomMatrix();
    const PixelRect r = PictureRect(s, inputWidth, inputHeight);
    const double W = outputWidth > 0 ? outputWidth : 1;
    const double H = outputHeight > 0 ? outputHeight : 1;
    // The unit quad fills the frame: scaled to the rectangle's size and moved to its centre, a
    // picture at (0, 0) of the output's size is placed by identities.
    layer.SetScaling(static_cast<float>(s.fScaleX * (r.w / W)), static_cast<float>(s.fScaleY * (r.h / H)));
    layer.SetRotation(s.fRotX, s.fRotY, s.fRotZ);
    layer.SetTranslation(static_cast<float>(s.fTransX + ((r.x + r.w / 2) / W - 0.5)),
                         static_cast<float>(s.fTransY + (0.5 - (r.y + r.h / 2) / H)), s.fTransZ);
}

ChromaKeySettings ChromaKeyOf(const PadSettings& s)
{
    ChromaKeySettings key;
    key.bEnable = s.bChromaKey ? TRUE : FALSE;
    key.crKey = ColorRefFromRgb(s.nChromaKeyColour);
    key.fTolerance = s.fChromaTolerance;
    key.fSoftness = s.fChromaSoftness;
    key.fSpill = s.fChromaSpill;
    return key;
}

LumaKeySettings LumaKeyOf(const PadSettings& s)
{
    LumaKeySettings key;
    key.bEnable = s.bLumaKey && s.fLumaLow <= s.fLumaHigh ? TRUE : FALSE;
    key.fLow = s.fLumaLow;
    key.fHigh = std::max(s.fLumaLow, s.fLumaHigh);
    key.fSoftness = s.fLumaSoftness;
    return key;
}

COLORREF ColorRefFromRgb(guint32 rgb)
{
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}
