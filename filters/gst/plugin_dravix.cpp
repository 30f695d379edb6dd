/*
 * Describes CDravixTF to the common video element: element and type names, the AVI sink caps, BGRx
 * or BGR output up to 16384 pixels, primary rank and factory.
 */
#include "filters/dravix/dravixfilter.h"
#include "filters/gst/videodec.h"

namespace {
const NorvaleVideoModule kModule = { "norvaledravixdec", "GstNorvaleDravixDec", "Norvale MXPG Based Transform Filter",
    "video/x-avi-unknown, fourcc=(int)1196447834",
    "video/x-raw, format=(string){ BGRx, BGR }, "
    "width=(int)[1,16384], height=(int)[1,16384], framerate=(fraction)[0/1,MAX]",
    GST_RANK_PRIMARY, FourCCCode('Z', 'X', 'P', 'G'), NorvaleNewFilter<CDravixTF>, nullptr, 0, nullptr };
} // namespace

NORVALE_VIDEO_PLUGIN(norvaledravix, "Norvale recorder MxPEG decoder", kModule)
