// The G.726 element: a GstAudioDecoder over the G726 module's filter.
#include "filters/g726/g726filter.h"

#include <gst/audio/gstaudiodecoder.h>
#include <gst/gst.h>

#include <memory>

GST_DEBUG_CATEGORY_STATIC(norvale_g726_debug);
#define GST_CAT_DEFAULT norvale_g726_debug

namespace {

struct NorvaleG726Dec {
    GstAudioDecoder parent;
    CG726TF* filter;
    int bitsPerCode;  // 0: not known yet (no bitrate in the caps)
    bool littleEndian;
    GstBuffer* out;
};
struct NorvaleG726DecClass {
    GstAudioDecoderClass parent;
};

G_DEFINE_TYPE(NorvaleG726Dec, norvale_g726_dec, GST_TYPE_AUDIO_DECODER)

void DropFilter(NorvaleG726Dec* self)
{
    if (self->filter) {
        self->filter->Stop();
        delete self->filter;
        self->filter = nullptr;
    }
}

// The filter connected and streaming for the stream's bits per code.
bool Setup(NorvaleG726Dec* self, int bits)
{
    DropFilter(self);
    self->filter = new (std::nothrow) CG726TF();
    if (!self->filter)
        return false;
    WaveFormat wf;
    wf.wFormatTag = self->littleEndian ? WAVE_FORMAT_G726_LE : WAVE_FORMAT_G726_BE;
    wf.nChannels = 1;
    wf.nSamplesPerSec = 8000;
    wf.nAvgBytesPerSec = uint32_t(1000 * bits);
    wf.nBlockAlign = 1;
    wf.wBitsPerSample = uint16_t(bits);
    if (FAILED(self->filter->ConnectInput(CMediaType::Audio(FourCCGuid(wf.wFormatTag), wf))) ||
        FAILED(self->filter->ConnectOutput()) || FAILED(self->filter->Pause()))
        return false;
    self->filter->SetDeliver([self](CMediaSample& s) {
        uint8_t* p = nullptr;
        s.GetPointer(&p);
        self->out = gst_buffer_new_memdup(p, gsize(s.GetActualDataLength()));
        return S_OK;
    });
    GstAudioInfo info;
    gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, 8000, 1, nullptr);
    gst_audio_decoder_set_output_format(GST_AUDIO_DECODER(self), &info);
    self->bitsPerCode = bits;
    return true;
}

gboolean SetFormat(GstAudioDecoder* dec, GstCaps* caps)
{
    auto* self = reinterpret_cast<NorvaleG726Dec*>(dec);
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    int channels = 1, rate = 8000, bitrate = 0;
    gst_structure_get_int(st, "channels", &channels);
    gst_structure_get_int(st, "rate", &rate);
    gst_structure_get_int(st, "bitrate", &bitrate);
    if (channels != 1 || rate != 8000) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("G.726 streams of %d channels at %d Hz cannot be decoded (mono 8000 Hz only)", channels,
                           rate),
                          (nullptr));
        return FALSE;
    }
    // audio/x-adpcm, layout=g726 is the 0x0045 tag (LSB first); the other is 0xF726.
    self->littleEndian = gst_structure_has_name(st, "audio/x-adpcm");
    self->bitsPerCode = 0;
    DropFilter(self);
    if (bitrate > 0) {
        if (bitrate % 8000 != 0 || bitrate / 8000 < 2 || bitrate / 8000 > 5) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("G.726 at %d bit/s cannot be decoded", bitrate), (nullptr));
            return FALSE;
        }
        return Setup(self, bitrate / 8000) ? TRUE : FALSE;
    }
    return TRUE;
}

GstFlowReturn HandleFrame(GstAudioDecoder* dec, GstBuffer* buffer)
{
    auto* self = reinterpret_cast<NorvaleG726Dec*>(dec);
    if (!buffer)
        return GST_FLOW_OK;
    if (!self->filter) {
        // No bitrate in the caps: bits per code from bytes over duration.
        const GstClockTime d = GST_BUFFER_DURATION(buffer);
        int bits = 0;
        if (GST_CLOCK_TIME_IS_VALID(d) && d > 0) {
            const double b = double(gst_buffer_get_size(buffer)) * 8.0 / (double(d) / GST_SECOND) / 8000.0;
            bits = int(b + 0.5);
        }
        if (bits < 2 || bits > 5 || !Setup(self, bits)) {
            GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The G.726 bit rate is unknown"),
                              ("no bitrate in the caps and no usable buffer duration"));
            return GST_FLOW_ERROR;
        }
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return gst_audio_decoder_finish_frame(dec, nullptr, 1);
    CMediaSample in(0);
    in.Assign(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    self->out = nullptr;
    const HRESULT hr = self->filter->Receive(&in);
    if (FAILED(hr)) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The G.726 decoder failed"), (nullptr));
        return GST_FLOW_ERROR;
    }
    if (!self->out) {
        GstFlowReturn ret = GST_FLOW_OK;
        GST_AUDIO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A G.726 block could not be decoded"),
                                ("misaligned block"), ret);
        if (ret != GST_FLOW_OK)
            return ret;
        return gst_audio_decoder_finish_frame(dec, nullptr, 1);
    }
    GstBuffer* out = self->out;
    self->out = nullptr;
    return gst_audio_decoder_finish_frame(dec, out, 1);
}

gboolean Stop(GstAudioDecoder* dec)
{
    DropFilter(reinterpret_cast<NorvaleG726Dec*>(dec));
    return TRUE;
}

void norvale_g726_dec_class_init(NorvaleG726DecClass* klass)
{
    GstElementClass* ec = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_pad_template(
        ec, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                 gst_caps_from_string("audio/x-adpcm, layout=(string)g726; "
                                                      "audio/x-avi-unknown, codec_id=(int)63270")));
    gst_element_class_add_pad_template(
        ec, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                 gst_caps_from_string("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, "
                                                      "rate=(int)8000, channels=(int)1")));
    gst_element_class_set_static_metadata(ec, "Norvale G726 BE/LE Audio Decoder", "Codec/Decoder/Audio",
                                          "Decodes the recorder's G.726 audio", "Norvale");
    GstAudioDecoderClass* ac = GST_AUDIO_DECODER_CLASS(klass);
    ac->set_format = SetFormat;
    ac->handle_frame = HandleFrame;
    ac->stop = Stop;
}

void norvale_g726_dec_init(NorvaleG726Dec* self)
{
    self->filter = nullptr;
    self->bitsPerCode = 0;
    self->littleEndian = true;
    self->out = nullptr;
}

gboolean PluginInit(GstPlugin* plugin)
{
    GST_DEBUG_CATEGORY_INIT(norvale_g726_debug, "norvaleg726dec", 0, "Norvale G.726 decoder");
    return gst_element_register(plugin, "norvaleg726dec", GST_RANK_PRIMARY + 1, norvale_g726_dec_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, norvaleg726, "Norvale recorder G.726 decoder", PluginInit,
                  "1.0", "Proprietary", "Norvale", "https://norvale.invalid/")
