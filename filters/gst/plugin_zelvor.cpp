// The VIVOTEK elements, video and audio, over the Zelvor module's filter.
// Never autoplugged (rank NONE): without the vendor library nothing decodes
// these packets, and a player should say "missing decoder".
#include "filters/gst/audiodec.h"
#include "filters/gst/videodec.h"
#include "filters/zelvor/zelvorfilter.h"

namespace {

const char kUnavailable[] = "VIVOTEK streams cannot be decoded: the vendor decoder is not available";

const NorvaleVideoModule kVideo = { "norvalezelvorvideodec", "GstNorvaleZelvorVideoDec", "Norvale VivoTek AVDecoder",
    "video/x-avi-unknown, fourcc=(int){ 1261655642, 1261852250, 1261917786 }",
    "video/x-raw, format=(string){ BGRx, BGR }, "
    "width=(int)[1,16384], height=(int)[1,16384], framerate=(fraction)[0/1,MAX]",
    GST_RANK_NONE, FourCCCode('Z', 'V', '3', 'K'), NorvaleNewFilter<CZelvorTF>, nullptr, 0, kUnavailable };

// The vendor's audio tag from avidemux's codec_id; avidemux may leave out
// rate and channels: 8000 Hz mono then.
bool DescribeAudio(const GstStructure* st, GstBuffer*, guint, CMediaType* in, std::string* error)
{
    int tag = 0, channels = 1, rate = 8000, bitrate = 0;
    gst_structure_get_int(st, "codec_id", &tag);
    gst_structure_get_int(st, "channels", &channels);
    gst_structure_get_int(st, "rate", &rate);
    gst_structure_get_int(st, "bitrate", &bitrate);
    if (channels < 1 || channels > 8 || rate < 1 || rate > 192000) {
        *error = "The VIVOTEK audio stream gives no usable rate or channel count";
        return false;
    }
    WaveFormat wf;
    wf.wFormatTag = uint16_t(tag);
    wf.nChannels = uint16_t(channels);
    wf.nSamplesPerSec = uint32_t(rate);
    // Unknown byte rate: the PCM's, so that the filter's buffer holds what one packet gives.
    wf.nAvgBytesPerSec = bitrate > 0 ? uint32_t(bitrate / 8) : uint32_t(2 * channels * rate);
    wf.nBlockAlign = 1;
    *in = CMediaType::Audio(FourCCGuid(wf.wFormatTag), wf);
    return true;
}

const NorvaleAudioModule kAudio = { "norvalezelvoraudiodec", "GstNorvaleZelvorAudioDec", "Norvale VivoTek AVDecoder",
    "audio/x-avi-unknown, codec_id=(int){ 64172, 63273, 61985 }",
    "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)[1,192000], channels=(int)[1,8]",
    GST_RANK_NONE, NorvaleNewFilter<CZelvorTF>, DescribeAudio, kUnavailable };

gboolean PluginInit(GstPlugin* plugin)
{
    return NorvaleRegisterVideoDecoder(plugin, &kVideo) && NorvaleRegisterAudioDecoder(plugin, &kAudio);
}

}  // namespace

NORVALE_PLUGIN_DEFINE(norvalezelvor, "Norvale VIVOTEK decoder (vendor library)", PluginInit)
