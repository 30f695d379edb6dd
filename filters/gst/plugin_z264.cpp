#include "filters/gst/videodec.h"
#include "filters/z264/z264filter.h"

namespace {
CKDVideoTransformFilter* Create() { return new (std::nothrow) CZ264TF(); }
const NorvaleVideoModule kModule = {
    "norvalez264dec", "GstNorvaleZ264Dec", "Norvale H264 Based Transform Filter",
    "video/x-avi-unknown, fourcc=(int)875967066", "video/x-raw, format=(string)BGRx, "
    "width=(int)[1,16384], height=(int)[1,16384], framerate=(fraction)[0/1,MAX]",
    GST_RANK_PRIMARY, FourCCCode('Z', '2', '6', '4'), Create, nullptr, 0, nullptr};
gboolean PluginInit(GstPlugin* plugin) { return NorvaleRegisterVideoDecoder(plugin, &kModule); }
}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, norvalez264, "Norvale recorder H.264 decoder", PluginInit,
                  "1.0", "Proprietary", "Norvale", "https://norvale.invalid/")
