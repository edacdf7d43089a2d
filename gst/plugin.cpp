// The plugin libgstorvalen.so: registers the element orvalenmix.

#include "gst/mix.h"  // first: see gst/mix_pad.h

#ifndef ORVALEN_VERSION
#error "ORVALEN_VERSION is set by the build"
#endif
#define PACKAGE "orvalen"

static gboolean plugin_init(GstPlugin* plugin)
{
    return OrvalenMixRegister(plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, orvalen, "The Orvalen video mixer", plugin_init,
                  ORVALEN_VERSION, "Proprietary", "Orvalen", "https://github.com/orvalen/orvalen")
