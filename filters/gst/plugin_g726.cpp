// The G.726 element: the G726 module's filter behind the common audio
// decoder element.
#include "filters/g726/g726filter.h"
#include "filters/gst/audiodec.h"

namespace {

// audio/x-adpcm, layout=g726 is the 0x0045 tag (LSB first); the other is
// 0xF726. Bits per code from the caps' bit rate, else from the first
// buffer's bytes over its duration, else from the bit rate in upstream's tags.
bool Describe(const GstStructure* st, GstBuffer* first, guint tagBitrate, CMediaType* in, std::string* error)
{
    int channels = 1, rate = 8000, bitrate = 0;
    gst_structure_get_int(st, "channels", &channels);
    gst_structure_get_int(st, "rate", &rate);
    gst_structure_get_int(st, "bitrate", &bitrate);
    char text[160];
    if (channels != 1 || rate != 8000) {
        g_snprintf(text, sizeof text, "G.726 streams of %d channels at %d Hz cannot be decoded (mono 8000 Hz only)",
                   channels, rate);
        *error = text;
        return false;
    }
    int bits = 0;
    if (bitrate > 0) {
        if (bitrate % 8000 == 0)
            bits = bitrate / 8000;
    } else {
        const GstClockTime d = GST_BUFFER_DURATION(first);
        if (GST_CLOCK_TIME_IS_VALID(d) && d > 0)
            bits = int(double(gst_buffer_get_size(first)) * 8.0 / (double(d) / GST_SECOND) / 8000.0 + 0.5);
        if ((bits < 2 || bits > 5) && tagBitrate % 8000 == 0)
            bits = int(tagBitrate / 8000);
    }
    if (bits < 2 || bits > 5) {
        if (bitrate > 0)
            g_snprintf(text, sizeof text, "G.726 at %d bit/s cannot be decoded", bitrate);
        else
            g_snprintf(text, sizeof text, "The G.726 bit rate is unknown (none in the caps or tags, no usable duration)");
        *error = text;
        return false;
    }
    WaveFormat wf;
    wf.wFormatTag = gst_structure_has_name(st, "audio/x-adpcm") ? WAVE_FORMAT_G726_LE : WAVE_FORMAT_G726_BE;
    wf.nChannels = 1;
    wf.nSamplesPerSec = 8000;
    wf.nAvgBytesPerSec = uint32_t(1000 * bits);
    wf.nBlockAlign = 1;
    wf.wBitsPerSample = uint16_t(bits);
    *in = CMediaType::Audio(FourCCGuid(wf.wFormatTag), wf);
    return true;
}

const NorvaleAudioModule kModule = { "norvaleg726dec", "GstNorvaleG726Dec", "Norvale G726 BE/LE Audio Decoder",
    "audio/x-adpcm, layout=(string)g726; audio/x-avi-unknown, codec_id=(int)63270",
    "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)8000, channels=(int)1",
    GST_RANK_PRIMARY + 1, NorvaleNewFilter<CG726TF>, Describe, nullptr };

gboolean PluginInit(GstPlugin* plugin) { return NorvaleRegisterAudioDecoder(plugin, &kModule); }

}  // namespace

NORVALE_PLUGIN_DEFINE(norvaleg726, "Norvale recorder G.726 decoder", PluginInit)
