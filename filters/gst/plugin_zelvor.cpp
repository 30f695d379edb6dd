#include "filters/gst/videodec.h"
#include "filters/zelvor/zelvorfilter.h"

namespace {
CKDVideoTransformFilter* Create() { return new (std::nothrow) CZelvorTF(); }
// Never autoplugged (rank NONE): without the vendor library there is nothing
// that decodes these packets, and a player should say "missing decoder".
const NorvaleVideoModule kModule = {
    "norvalezelvorvideodec", "GstNorvaleZelvorVideoDec", "Norvale VivoTek AVDecoder",
    "video/x-avi-unknown, fourcc=(int){ 1261655642, 1261852250, 1261917786 }",
    "video/x-raw, format=(string){ BGRx, BGR }, "
    "width=(int)[1,16384], height=(int)[1,16384], framerate=(fraction)[0/1,MAX]",
    GST_RANK_NONE, FourCCCode('Z', 'V', '3', 'K'), Create, nullptr, 0,
    "VIVOTEK streams cannot be decoded: the vendor decoder is not available"};
gboolean PluginInit(GstPlugin* plugin) { return NorvaleRegisterVideoDecoder(plugin, &kModule); }
}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, norvalezelvor, "Norvale VIVOTEK decoder (vendor library)",
                  PluginInit, "1.0", "Proprietary", "Norvale", "https://norvale.invalid/")
