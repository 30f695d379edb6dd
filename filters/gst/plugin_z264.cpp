/*
 * Registers one GStreamer video decoder element that passes the recorder's Z264 AVI streams
 * through the CZ264TF filter and outputs BGRx raw video.
 */
#include "filters/gst/videodec.h"
#include "filters/z264/z264filter.h"

namespace {
// Sink caps take a single AVI fourcc and src caps only BGRx; primary rank lets autoplugging choose
// this element, and no headerless caps are given.
const NorvaleVideoModule kModule = { "norvalez264dec", "GstNorvaleZ264Dec", "Norvale H264 Based Transform Filter",
    "video/x-avi-unknown, fourcc=(int)875967066",
    "video/x-raw, format=(string)BGRx, "
    "width=(int)[1,16384], height=(int)[1,16384], framerate=(fraction)[0/1,MAX]",
    GST_RANK_PRIMARY, FourCCCode('Z', '2', '6', '4'), NorvaleNewFilter<CZ264TF>, nullptr, 0, nullptr };
} // namespace

NORVALE_VIDEO_PLUGIN(norvalez264, "Norvale recorder H.264 decoder", kModule)
