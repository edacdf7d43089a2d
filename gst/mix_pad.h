// orvalenmix's request pad: one input of the mix and the layer it is drawn as.
//
// The pad's placement properties (xpos, ypos, width, height, sizing-policy) place the input's
// picture in output pixels the way compositor's pads do; the layer properties (rotation,
// translation, scale, matrix, depth test, visibility, alpha) then act on that picture as the
// mixer's layers do: rotation and scale about the picture's centre, translation and matrix in
// scene units where the output frame spans 1 x 1. A matrix of 16 numbers, when given, places the
// layer by itself and the other placement properties are not used. zorder comes with the base
// class, which keeps the element's sink pads sorted by it.
//
// Threads: properties are set on any thread and read by the aggregating thread, both under the
// pad's object lock (GstController writes them through the same setters). m_nSerial never changes.
#pragma once

// The platform's types come first: glib defines TRUE and FALSE as macros, which the platform's
// own constants of those names must not meet.
// clang-format off
#include "formats/keying.h"
#include "layers/layer_state.h"
#include <gst/video/gstvideoaggregator.h>
#include <gst/video/video.h>
// clang-format on

G_BEGIN_DECLS

#define GST_TYPE_ORVALEN_MIX_PAD (gst_orvalen_mix_pad_get_type())
G_DECLARE_FINAL_TYPE(GstOrvalenMixPad, gst_orvalen_mix_pad, GST, ORVALEN_MIX_PAD, GstVideoAggregatorPad)

#define GST_TYPE_ORVALEN_SIZING_POLICY (gst_orvalen_sizing_policy_get_type())
GType gst_orvalen_sizing_policy_get_type(void);
#define GST_TYPE_ORVALEN_BLEND_MODE (gst_orvalen_blend_mode_get_type())
GType gst_orvalen_blend_mode_get_type(void);
#define GST_TYPE_ORVALEN_SAMPLING_FILTER (gst_orvalen_sampling_filter_get_type())
GType gst_orvalen_sampling_filter_get_type(void);

G_END_DECLS

enum class SizingPolicy : int {
    None = 0,             // the picture is stretched to width x height
    KeepAspectRatio = 1,  // the picture is fitted inside width x height, centred, its aspect kept
};

// Everything a pad's properties say, as plain values.
struct PadSettings {
    int nXPos = 0;
    int nYPos = 0;
    int nWidth = 0;   // 0: the input's own width
    int nHeight = 0;  // 0: the input's own height
    double fAlpha = 1.0;
    SizingPolicy sizing = SizingPolicy::None;
    float fRotX = 0.0f, fRotY = 0.0f, fRotZ = 0.0f;  // radians, X first, then Y, then Z
    float fTransX = 0.0f, fTransY = 0.0f, fTransZ = 0.0f;
    float fScaleX = 1.0f, fScaleY = 1.0f;
    bool bHasMatrix = false;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool bDepthTest = true;
    bool bVisible = true;
    // Effects, as the mixer's layers have them: a crop of the picture (a width of 0: none), the
    // blend mode and sampling filter (OrvalenBlendMode, OrvalenSamplingFilter), and the keys.
    int nCropX = 0, nCropY = 0, nCropWidth = 0, nCropHeight = 0;
    int nBlendMode = 0;
    int nSamplingFilter = 0;
    bool bChromaKey = false;
    guint32 nChromaKeyColour = 0x00FF00;  // 0xRRGGBB
    float fChromaTolerance = 0.0f, fChromaSoftness = 0.0f, fChromaSpill = 0.0f;
    bool bLumaKey = false;
    float fLumaLow = 0.0f, fLumaHigh = 1.0f, fLumaSoftness = 0.0f;
};

// The pad's settings, copied under its object lock.
PadSettings OrvalenMixPadSettings(GstOrvalenMixPad* pPad);
// The keys the settings describe. A luma key whose low threshold lies above its high one keys
// nothing (the properties are set one at a time, so a pipeline may pass through such a pair).
ChromaKeySettings ChromaKeyOf(const PadSettings& settings);
LumaKeySettings LumaKeyOf(const PadSettings& settings);

// 0xRRGGBB, as the element's colour properties give it, in the platform's 0x00BBGGRR.
COLORREF ColorRefFromRgb(guint32 rgb);

// A number that tells this pad from every other pad made in the process.
guint64 OrvalenMixPadSerial(GstOrvalenMixPad* pPad);

// The placement of an inputWidth x inputHeight picture in an outputWidth x outputHeight frame
// that the settings describe, written into `layer` (scaling, rotation, translation or custom
// matrix, alpha, depth test, visibility, crop, blend mode, sampling filter). The picture and
// texture fields are left alone.
void PlaceLayer(const PadSettings& settings, int inputWidth, int inputHeight, int outputWidth,
                int outputHeight, LayerState& layer);
