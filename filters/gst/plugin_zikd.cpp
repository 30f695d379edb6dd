/*
 * Registers one GStreamer video decoder element that passes the recorder's ZIKD AVI streams
 * through the CZIKDTF filter and outputs BGRx or BGR.
 */
#include "filters/gst/videodec.h"
#include "filters/zikd/zikdfilter.h"

namespace {
// Caps allow heights up to 32768, but the shared decoder still refuses any frame header taller
// than 16384, so such pictures never configure a filter.
const NorvaleVideoModule kModule = { "norvalezikddec", "GstNorvaleZIKDDec", "Norvale MJPG Based Transform Filter",
    "video/x-avi-unknown, fourcc=(int)1145784666",
    "video/x-raw, format=(string){ BGRx, BGR }, "
    "width=(int)[1,16384], height=(int)[1,32768], framerate=(fraction)[0/1,MAX]",
    GST_RANK_PRIMARY, FourCCCode('Z', 'I', 'K', 'D'), NorvaleNewFilter<CZIKDTF>, nullptr, 0, nullptr };
} // namespace

NORVALE_VIDEO_PLUGIN(norvalezikd, "Norvale recorder MJPEG decoder", kModule)
