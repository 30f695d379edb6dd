// The GStreamer face of an audio filter module: a GstAudioDecoder subclass
// driven by a per-module table. The filter is connected when the first
// buffer arrives (the caps alone may not say enough: G.726 without a bit
// rate), so nothing goes downstream before the stream has started.
#pragma once

#include "filters/gst/elementcommon.h"
#include "platform/dshow/dshow.h"

#include <gst/gst.h>

#include <string>

struct NorvaleAudioModule {
    const char* elementName;
    const char* typeName;
    const char* longName;  // the filter's friendly name
    const char* sinkCaps;
    const char* srcCaps;
    guint rank;
    CTransformFilter* (*create)();
    // The filter's input type from the caps, the stream's first buffer and
    // the bit rate upstream's tags gave (0: none); false with the reason in
    // *error.
    bool (*describe)(const GstStructure* caps, GstBuffer* first, guint tagBitrate, CMediaType* in,
                     std::string* error);
    const char* unavailable;  // the error's text when the filter refuses its output (no decoder here)
};

gboolean NorvaleRegisterAudioDecoder(GstPlugin* plugin, const NorvaleAudioModule* module);
