// orvalenmix: the mixer as a GStreamer video aggregator.
//
// Each request pad sink_%u (at most kMaxMixPads) is one layer, drawn in zorder over the
// background with the mixer's compositor and software device, one output frame per aggregate
// call. Input and output formats are the mixer's four: BGRx, BGR, RGB16 and YUY2, any of them on
// any pad and at the output as downstream asks; the pads' pictures are converted into their
// textures in parallel on the device's threads, and only when their buffer changed. YUY2 is
// BT.601 in limited range both ways, as in the mixer: the output's caps say so.
//
// Threads: the base class calls aggregate_frames on its source thread; the renderer is used there
// and in stop (which the base class runs with the source thread stopped). Element properties are
// set on any thread under the element's object lock and read, copied, once per frame.
#pragma once

#include "gst/mix_pad.h"  // first: see there

G_BEGIN_DECLS

#define GST_TYPE_ORVALEN_MIX (gst_orvalen_mix_get_type())
G_DECLARE_FINAL_TYPE(GstOrvalenMix, gst_orvalen_mix, GST, ORVALEN_MIX, GstVideoAggregator)

G_END_DECLS

inline constexpr guint kMaxMixPads = 64;

gboolean OrvalenMixRegister(GstPlugin* plugin);
