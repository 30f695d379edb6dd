// The GStreamer face of a video filter module: a GstVideoDecoder subclass
// driven by a per-module table. Every buffer goes through the module's own
// filter into one persistent output picture, copied downstream top-down.
#pragma once

#include "filters/common/videofilter.h"
#include "filters/gst/elementcommon.h"

#include <gst/gst.h>

struct NorvaleVideoModule {
    const char* elementName;   // "norvalez264dec"
    const char* typeName;      // "GstNorvaleZ264Dec"
    const char* longName;      // the filter's friendly name
    const char* sinkCaps;
    const char* srcCaps;
    guint rank;
    uint32_t fourcc;           // what the filter is connected with
    CKDVideoTransformFilter* (*create)();
    const char* plainCapsName;  // caps of a stream without frame headers (DX50), or null
    uint32_t plainFourcc;       // what such a stream is connected with
    const char* unavailable;    // non-null: the decoder cannot exist here; this text goes with the error
};

gboolean NorvaleRegisterVideoDecoder(GstPlugin* plugin, const NorvaleVideoModule* module);

// A plug-in holding the one video element of a module table.
#define NORVALE_VIDEO_PLUGIN(name, description, module)                                                                \
    namespace {                                                                                                        \
    gboolean PluginInit(GstPlugin* plugin)                                                                             \
    {                                                                                                                  \
        return NorvaleRegisterVideoDecoder(plugin, &(module));                                                         \
    }                                                                                                                  \
    }                                                                                                                  \
    NORVALE_PLUGIN_DEFINE(name, description, PluginInit)
