/*
 * Registers one GStreamer video decoder element for the recorder's ZKD3 AVI streams and for
 * headerless DivX 5 streams, both decoded by CZKD3TF.
 */
#include "filters/gst/videodec.h"
#include "filters/zkd3/zkd3filter.h"

namespace {
// DX50 belongs to avdec_mpeg4 (primary), hence secondary here.
const NorvaleVideoModule kModule = { "norvalezkd3dec", "GstNorvaleZKD3Dec", "Norvale MPEG4 Based Transform Filter",
    "video/x-avi-unknown, fourcc=(int)860113754; video/x-divx, divxversion=(int)5",
    "video/x-raw, format=(string){ BGRx, BGR }, "
    "width=(int)[1,16384], height=(int)[1,16384], framerate=(fraction)[0/1,MAX]",
    GST_RANK_SECONDARY, FourCCCode('Z', 'K', 'D', '3'), NorvaleNewFilter<CZKD3TF>, "video/x-divx",
    FourCCCode('D', 'X', '5', '0'), nullptr };
} // namespace

// Expands to the plug-in's init function, which registers only kModule, and to the plug-in
// definition itself.
NORVALE_VIDEO_PLUGIN(norvalezkd3, "Norvale recorder MPEG-4 decoder", kModule)
