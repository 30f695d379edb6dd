#include "filters/dravix/dravixfilter.h"
#include "filters/gst/videodec.h"

namespace {
CKDVideoTransformFilter* Create() { return new (std::nothrow) CDravixTF(); }
const NorvaleVideoModule kModule = {
    "norvaledravixdec", "GstNorvaleDravixDec", "Norvale MXPG Based Transform Filter",
    "video/x-avi-unknown, fourcc=(int)1196447834",
    "video/x-raw, format=(string){ BGRx, BGR }, "
    "width=(int)[1,16384], height=(int)[1,16384], framerate=(fraction)[0/1,MAX]",
    GST_RANK_PRIMARY, FourCCCode('Z', 'X', 'P', 'G'), Create, nullptr, 0, nullptr};
gboolean PluginInit(GstPlugin* plugin) { return NorvaleRegisterVideoDecoder(plugin, &kModule); }
}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, norvaledravix, "Norvale recorder MxPEG decoder", PluginInit,
                  "1.0", "Proprietary", "Norvale", "https://norvale.invalid/")
