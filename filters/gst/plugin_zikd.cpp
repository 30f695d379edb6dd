#include "filters/gst/videodec.h"
#include "filters/zikd/zikdfilter.h"

namespace {
CKDVideoTransformFilter* Create() { return new (std::nothrow) CZIKDTF(); }
const NorvaleVideoModule kModule = {
    "norvalezikddec", "GstNorvaleZIKDDec", "Norvale MJPG Based Transform Filter",
    "video/x-avi-unknown, fourcc=(int)1145784666", "video/x-raw, format=(string){ BGRx, BGR }, "
    "width=(int)[1,16384], height=(int)[1,32768], framerate=(fraction)[0/1,MAX]",
    GST_RANK_PRIMARY, FourCCCode('Z', 'I', 'K', 'D'), Create, nullptr, 0, nullptr};
gboolean PluginInit(GstPlugin* plugin) { return NorvaleRegisterVideoDecoder(plugin, &kModule); }
}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, norvalezikd, "Norvale recorder MJPEG decoder", PluginInit,
                  "1.0", "Proprietary", "Norvale", "https://norvale.invalid/")
