/*
 * Wraps an audio filter module as a GStreamer audio decoder, registering one element type per
 * module table, which becomes the class data. SetFormat only keeps the caps and drops any filter,
 * so the first buffer after new caps runs Setup. Setup builds the input type from the caps, that
 * buffer and any tag bit rate, creates and connects the filter, pauses it, installs a delivery
 * callback and sets S16LE output from the filter's PCM format. Each later buffer is wrapped in a
 * sample for Receive, and whatever the callback captured becomes that frame's output. Stop clears
 * the filter, caps and tag rate.
 */
#include "filters/gst/audiodec.h"

#include "filters/gst/elementcommon.h"

#include <gst/audio/gstaudiodecoder.h>

#include <new>

GST_DEBUG_CATEGORY_STATIC(norvale_audio_debug);
#define GST_CAT_DEFAULT norvale_audio_debug

namespace {

// The parent must stay the first member: every callback casts the GstAudioDecoder pointer straight
// to this struct.
struct NorvaleAudioDec {
    GstAudioDecoder parent;
    CTransformFilter* filter;  // owned
    GstCaps* caps;             // the input caps, until the first buffer connects the filter
    GstBuffer* out;            // what the filter delivered for the current buffer
    guint tagBitrate;          // from upstream's tags (avidemux: the stream's byte rate)
};

// module is filled in by ClassInit from the registration's class data.
struct NorvaleAudioDecClass {
    GstAudioDecoderClass parent;
    const NorvaleAudioModule* module;
};

// Shared by every registered module class; each sets it in ClassInit to the audio decoder base
// class.
GstAudioDecoderClass* g_parentClass = nullptr;

const NorvaleAudioModule* ModuleOf(NorvaleAudioDec* self)
{
    return NorvaleModuleOf<NorvaleAudioDecClass>(self);
}

void DropFilter(NorvaleAudioDec* self)
{
    NorvaleDropFilter(self);
}

gboolean SetFormat(GstAudioDecoder* dec, GstCaps* caps)
{
    auto* self = reinterpret_cast<NorvaleAudioDec*>(dec);
    // New caps discard the connected filter so the next buffer rebuilds it for them.
    DropFilter(self);
    gst_caps_replace(&self->caps, caps);
    return TRUE;
}

// Connects the filter for the stream; posts an ERROR when it cannot be.
bool Setup(NorvaleAudioDec* self, GstBuffer* first)
{
    const NorvaleAudioModule* m = ModuleOf(self);
    CMediaType in;
    std::string error;
    // Only the first structure of the caps is described.
    const GstStructure* st = self->caps ? gst_caps_get_structure(self->caps, 0) : nullptr;
    GST_DEBUG_OBJECT(self, "first buffer: %" G_GSIZE_FORMAT " bytes, duration %" GST_TIME_FORMAT ", tag bit rate %u",
                     gst_buffer_get_size(first), GST_TIME_ARGS(GST_BUFFER_DURATION(first)), self->tagBitrate);
    if (!st || !m->describe(st, first, self->tagBitrate, &in, &error)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", error.empty() ? "The stream cannot be decoded" : error.c_str()),
                          (nullptr));
        return false;
    }
    // create may return null, since the module's factory allocates without throwing.
    self->filter = m->create();
    if (!self->filter) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Out of memory"), (nullptr));
        return false;
    }
    if (FAILED(self->filter->ConnectInput(in))) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The stream's format is not one this decoder takes"), (nullptr));
        return false;
    }
    if (FAILED(self->filter->ConnectOutput())) {
        // The module's own text, when it gives one, names the missing decoder instead of a generic
        // negotiation error.
        if (m->unavailable)
            GST_ELEMENT_ERROR(self, STREAM, CODEC_NOT_FOUND, ("%s", m->unavailable), (nullptr));
        else
            GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The decoder's output could not be set up"), (nullptr));
        return false;
    }
    if (FAILED(self->filter->Pause())) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The decoder cannot take this stream"), (nullptr));
        return false;
    }
    WaveFormat wf;
    const CMediaType* out = self->filter->OutputType();
    if (!out || !ReadWaveFormat(out->Format(), out->FormatLength(), &wf)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The decoder gives no PCM format"), (nullptr));
        return false;
    }
    // The callback copies the delivered bytes into a new buffer held in out; an empty sample
    // leaves out untouched.
    self->filter->SetDeliver([self](CMediaSample& s) {
        uint8_t* p = nullptr;
        s.GetPointer(&p);
        if (s.GetActualDataLength() > 0)
            self->out = gst_buffer_new_memdup(p, gsize(s.GetActualDataLength()));
        return S_OK;
    });
    GstAudioInfo info;
    gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, gint(wf.nSamplesPerSec), gint(wf.nChannels), nullptr);
    if (!gst_audio_decoder_set_output_format(GST_AUDIO_DECODER(self), &info)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Downstream does not take the decoder's PCM"), (nullptr));
        return false;
    }
    return true;
}

GstFlowReturn HandleFrame(GstAudioDecoder* dec, GstBuffer* buffer)
{
    auto* self = reinterpret_cast<NorvaleAudioDec*>(dec);
    // A null buffer asks for a drain.
    if (!buffer)
        return GST_FLOW_OK;  // nothing is held back: no drain
    if (!self->filter && !Setup(self, buffer)) {
        // Any failure in Setup drops the partly connected filter, so the next buffer starts Setup
        // afresh.
        DropFilter(self);
        return GST_FLOW_ERROR;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return gst_audio_decoder_finish_frame(dec, nullptr, 1);
    CMediaSample in(0);
    in.Assign(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    // Cleared first so that a non-null out after Receive is what the callback captured for this
    // buffer.
    self->out = nullptr;
    const HRESULT hr = self->filter->Receive(&in);
    if (FAILED(hr)) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The decoder failed (0x%08x)", unsigned(hr)), (nullptr));
        return GST_FLOW_ERROR;
    }
    if (!self->out) {
        GstFlowReturn ret = GST_FLOW_OK;
        // Counts a decode error of weight 1; ret turns to an error only once the decoder's error
        // tolerance is exceeded, otherwise the frame is finished empty so timing moves on.
        GST_AUDIO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A block could not be decoded"), (nullptr), ret);
        if (ret != GST_FLOW_OK)
            return ret;
        return gst_audio_decoder_finish_frame(dec, nullptr, 1);
    }
    GstBuffer* out = self->out;
    self->out = nullptr;
    // Ownership of the captured buffer passes to finish_frame.
    return gst_audio_decoder_finish_frame(dec, out, 1);
}

gboolean SinkEvent(GstAudioDecoder* dec, GstEvent* event)
{
    auto* self = reinterpret_cast<NorvaleAudioDec*>(dec);
    if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(event, &tags);
        guint rate = 0;
        // The exact bit rate is preferred, the nominal one taken only when it is absent; every
        // event still goes to the parent.
        if (tags && (gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &rate) ||
                     gst_tag_list_get_uint(tags, GST_TAG_NOMINAL_BITRATE, &rate)))
            self->tagBitrate = rate;
    }
    return g_parentClass->sink_event(dec, event);
}

gboolean Stop(GstAudioDecoder* dec)
{
    auto* self = reinterpret_cast<NorvaleAudioDec*>(dec);
    DropFilter(self);
    // Forgetting caps and tag rate keeps a later stream from being described with this one's
    // values.
    gst_caps_replace(&self->caps, nullptr);
    self->tagBitrate = 0;
    return TRUE;
}

void ClassInit(gpointer klass, gpointer data)
{
    const auto* m = static_cast<const NorvaleAudioModule*>(data);
    reinterpret_cast<NorvaleAudioDecClass*>(klass)->module = m;
    g_parentClass = GST_AUDIO_DECODER_CLASS(g_type_class_peek_parent(klass));
    NorvaleDescribeElementClass(klass, m, "Codec/Decoder/Audio", "Decodes the recorder's audio");
    GstAudioDecoderClass* ac = GST_AUDIO_DECODER_CLASS(klass);
    ac->set_format = SetFormat;
    ac->handle_frame = HandleFrame;
    ac->stop = Stop;
    ac->sink_event = SinkEvent;
}

void InstanceInit(GTypeInstance* instance, gpointer)
{
    auto* self = reinterpret_cast<NorvaleAudioDec*>(instance);
    self->filter = nullptr;
    self->caps = nullptr;
    self->out = nullptr;
    self->tagBitrate = 0;
}

}  // namespace

gboolean NorvaleRegisterAudioDecoder(GstPlugin* plugin, const NorvaleAudioModule* module)
{
    // The debug category is set up before any element of the module is registered.
    GST_DEBUG_CATEGORY_INIT(norvale_audio_debug, "norvaleaudiodec", 0, "Norvale audio decoders");
    return NorvaleRegisterElement<NorvaleAudioDecClass, NorvaleAudioDec>(
        plugin, GST_TYPE_AUDIO_DECODER, module, ClassInit, InstanceInit);
}
