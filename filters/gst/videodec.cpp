/*
 * Implements the GstVideoDecoder subclass shared by every recorder video element, with one
 * registered type per module table stored in its class structure. SetFormat keeps the input state
 * and, for headerless caps, the picture size from the caps. HandleFrame builds the module's filter
 * through Configure on the first picture (or at once for a headerless stream) and again whenever a
 * frame header gives a new size. Each buffer goes to the filter's Receive, whose deliver callback
 * records where the filter's output picture lies; CopyOut then copies that picture into a newly
 * allocated frame, top row first. Stop drops the filter and the input state, and Start clears the
 * size and counters.
 */
#include "filters/gst/videodec.h"

#include "filters/gst/elementcommon.h"

#include "recording/kdframe.h"

#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include <cstring>
#include <memory>

GST_DEBUG_CATEGORY_STATIC(norvale_video_debug);
#define GST_CAT_DEFAULT norvale_video_debug

namespace {

// Largest width or height, in pixels, accepted from either the caps or a frame header.
constexpr int kMaxSide = 16384;

struct NorvaleVideoDec {
    // GObject needs the parent instance first; every reinterpret_cast from GstVideoDecoder* or
    // GTypeInstance* here depends on it.
    GstVideoDecoder parent;
    CKDVideoTransformFilter* filter;  // owned
    // Reference taken in SetFormat and released by the next SetFormat or by Stop; Configure reads
    // its frame rate and hands it to the output state.
    GstVideoCodecState* input;
    int width, height;                // from the stream's first picture header
    uint32_t plainFourcc;             // non-zero: samples without headers, size from the caps
    int plainWidth, plainHeight;
    // Cleared before each Receive and set by the deliver callback when the filter hands over a
    // sample.
    bool delivered;
    int headerless;                   // buffers without a frame header before the first picture
    // The filter's last output: its allocator's one buffer, whose contents
    // persist from sample to sample (a failed frame leaves the previous
    // picture there). Owned by the filter; null until it delivers.
    const uint8_t* picture;
    // Bytes valid at picture from the last delivery; CopyOut reads no row that would end past it.
    size_t pictureSize;
};

// One class structure per registered type; module is the table passed as class data and is set in
// ClassInit.
struct NorvaleVideoDecClass {
    GstVideoDecoderClass parent;
    const NorvaleVideoModule* module;
};

// Set in ClassInit from the registered type's parent class.
GstElementClass* g_parentClass = nullptr;

// Finds the module table through the instance's class, so all instances of one element share one
// table.
const NorvaleVideoModule* ModuleOf(NorvaleVideoDec* self)
{
    return NorvaleModuleOf<NorvaleVideoDecClass>(self);
}

// Releases the filter through the shared helper; callers clear picture themselves because it
// points into that filter's buffer.
void DropFilter(NorvaleVideoDec* self)
{
    NorvaleDropFilter(self);
}

// Zero width and height make the next header with a payload trigger a configuration, and a null
// picture makes CopyOut write black until a delivery.
gboolean Start(GstVideoDecoder* dec)
{
    auto* self = reinterpret_cast<NorvaleVideoDec*>(dec);
    self->width = self->height = 0;
    self->headerless = 0;
    self->picture = nullptr;
    self->pictureSize = 0;
    return TRUE;
}

// The filter is dropped and picture cleared together, since picture points into memory the filter
// owned.
gboolean Stop(GstVideoDecoder* dec)
{
    auto* self = reinterpret_cast<NorvaleVideoDec*>(dec);
    DropFilter(self);
    self->picture = nullptr;
    self->pictureSize = 0;
    if (self->input) {
        gst_video_codec_state_unref(self->input);
        self->input = nullptr;
    }
    return TRUE;
}

// Runs for each new input caps; plainFourcc is reset every time, so headerless mode holds only
// while the caps are named plainCapsName.
gboolean SetFormat(GstVideoDecoder* dec, GstVideoCodecState* state)
{
    auto* self = reinterpret_cast<NorvaleVideoDec*>(dec);
    if (self->input)
        gst_video_codec_state_unref(self->input);
    self->input = gst_video_codec_state_ref(state);
    self->plainFourcc = 0;
    const NorvaleVideoModule* m = ModuleOf(self);
    // A module whose decoder cannot exist refuses every input with CODEC_NOT_FOUND, so a player
    // reports a missing decoder instead of showing nothing.
    if (m->unavailable) {
        GST_ELEMENT_ERROR(self, STREAM, CODEC_NOT_FOUND, ("%s", m->unavailable), (nullptr));
        return FALSE;
    }
    const GstStructure* st = state->caps ? gst_caps_get_structure(state->caps, 0) : nullptr;
    // Headerless caps must carry width and height in 1..16384; a missing field stays 0 and is
    // refused, while 720x576 stores plainWidth 720 and plainHeight 576.
    if (st && m->plainCapsName && gst_structure_has_name(st, m->plainCapsName)) {
        int w = 0, h = 0;
        gst_structure_get_int(st, "width", &w);
        gst_structure_get_int(st, "height", &h);
        if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The stream's picture size %dx%d is not usable", w, h), (nullptr));
            return FALSE;
        }
        self->plainFourcc = m->plainFourcc;
        self->plainWidth = w;
        self->plainHeight = h;
    }
    return TRUE;
}

// Builds the filter for w x h and negotiates the output with downstream.
GstFlowReturn Configure(NorvaleVideoDec* self, int w, int h, uint32_t fourcc)
{
    GstVideoDecoder* dec = GST_VIDEO_DECODER(self);
    const NorvaleVideoModule* m = ModuleOf(self);
    // The old filter is always dropped, so a change from 640x480 to 1280x720 builds a fresh one;
    // picture is cleared because it pointed into the dropped filter's buffer.
    DropFilter(self);
    self->picture = nullptr;
    self->pictureSize = 0;
    self->filter = m->create();
    if (!self->filter) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Out of memory"), (nullptr));
        return GST_FLOW_ERROR;
    }
    VideoInfo vi;
    vi.bmiHeader.biWidth = w;
    vi.bmiHeader.biHeight = h;
    vi.bmiHeader.biCompression = fourcc;
    // The input is described with the caller's fourcc as compression and a 24-bit count; whether
    // it is accepted is up to the filter's ConnectInput.
    vi.bmiHeader.biBitCount = 24;
    // AvgTimePerFrame is in 100 ns units: 25/1 fps gives 10000000 * 1 / 25 = 400000; an unknown
    // rate (numerator 0) leaves it unset.
    if (self->input && GST_VIDEO_INFO_FPS_N(&self->input->info) > 0)
        vi.AvgTimePerFrame = gint64(gst_util_uint64_scale(10000000, GST_VIDEO_INFO_FPS_D(&self->input->info),
                                                         GST_VIDEO_INFO_FPS_N(&self->input->info)));
    if (FAILED(self->filter->ConnectInput(CMediaType::Video(FourCCGuid(fourcc), vi)))) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The stream's pictures cannot be decoded"), (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    // RGB32 (BGRx) unless downstream takes only RGB24 (BGR).
    GstCaps* peer = gst_pad_peer_query_caps(GST_VIDEO_DECODER_SRC_PAD(dec), nullptr);
    GstCaps* bgrx = gst_caps_from_string("video/x-raw, format=(string)BGRx");
    // With no peer yet, or a peer whose caps intersect BGRx at all, BGRx is preferred.
    const bool wantBgrx = !peer || gst_caps_can_intersect(peer, bgrx);
    gst_caps_unref(bgrx);
    if (peer)
        gst_caps_unref(peer);
    HRESULT hr = self->filter->ConnectOutput([&](const CMediaType& mt) {
        return wantBgrx ? mt.subtype == MEDIASUBTYPE_RGB32 : mt.subtype == MEDIASUBTYPE_RGB24;
    });
    // When the filter offers no type matching the preferred subtype, ConnectOutput without a
    // predicate lets it pick; the output format below follows whichever bit count it chose.
    if (FAILED(hr))
        hr = self->filter->ConnectOutput();
    if (FAILED(hr) || FAILED(self->filter->Pause())) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The decoder's output could not be set up"), (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const BitmapInfo& bo = self->filter->OutputInfo();
    const GstVideoFormat fmt = bo.biBitCount == 32 ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_BGR;
    // A negative biHeight marks a top-down bitmap; GStreamer gets the absolute height, and CopyOut
    // uses the sign to order rows.
    const int oh = bo.biHeight < 0 ? -bo.biHeight : bo.biHeight;
    // Passing the input state carries its fields such as the frame rate into the output state; the
    // returned reference is not kept.
    GstVideoCodecState* out = gst_video_decoder_set_output_state(dec, fmt, guint(bo.biWidth), guint(oh), self->input);
    if (out)
        gst_video_codec_state_unref(out);
    if (!gst_video_decoder_negotiate(dec)) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("Downstream does not take %s", fmt == GST_VIDEO_FORMAT_BGRx ? "BGRx" : "BGR"), (nullptr));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    // The size is stored only on success, so after a failed reconfiguration the stored size still
    // differs from the header's and a later header retries.
    self->width = w;
    self->height = h;
    // The callback only records where the filter's output lies and its length; the copy happens
    // later in CopyOut, so picture is valid only while this filter lives.
    self->filter->SetDeliver([self](CMediaSample& s) {
        uint8_t* p = nullptr;
        s.GetPointer(&p);
        self->picture = p;
        self->pictureSize = p ? size_t(s.GetActualDataLength()) : 0;
        self->delivered = true;
        return S_OK;
    });
    return GST_FLOW_OK;
}

// Copies the filter's picture into the frame, top row first (black before
// the filter has delivered one).
bool CopyOut(NorvaleVideoDec* self, GstBuffer* buffer)
{
    // The negotiated output state gives the frame's layout; without one nothing can be written and
    // the caller treats it as an error.
    GstVideoCodecState* st = gst_video_decoder_get_output_state(GST_VIDEO_DECODER(self));
    if (!st)
        return false;
    GstVideoFrame vf;
    const bool mapped = gst_video_frame_map(&vf, &st->info, buffer, GST_MAP_WRITE);
    gst_video_codec_state_unref(st);
    if (!mapped)
        return false;
    const BitmapInfo& bo = self->filter->OutputInfo();
    const int h = GST_VIDEO_FRAME_HEIGHT(&vf);
    // row is the visible bytes per line, e.g. 1280 pixels at 4 bytes for BGRx = 5120; the filter's
    // stride may be wider than that.
    const size_t row = size_t(GST_VIDEO_FRAME_WIDTH(&vf)) * GST_VIDEO_FRAME_COMP_PSTRIDE(&vf, 0);
    const size_t srcStride = size_t(self->filter->Stride());
    const bool topDown = bo.biHeight < 0;
    uint8_t* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0));
    const int dstStride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0);
    for (int y = 0; y < h; ++y) {
        // For a bottom-up source the first output row takes the last source row: with h = 720, y 0
        // reads row 719.
        const size_t sy = topDown ? size_t(y) : size_t(h - 1 - y);
        uint8_t* d = dst + ptrdiff_t(y) * dstStride;
        // Each row is checked on its own: no picture yet, a row ending past the delivered length,
        // or a filter stride narrower than the GStreamer row gives a black row.
        if (!self->picture || (sy + 1) * srcStride > self->pictureSize || row > srcStride)
            std::memset(d, 0, row);
        else
            std::memcpy(d, self->picture + sy * srcStride, row);
    }
    gst_video_frame_unmap(&vf);
    return true;
}

// Handles one input buffer: configures the filter when needed, runs it, then finishes a
// decode-only frame without output or copies the current picture into a new output frame.
GstFlowReturn HandleFrame(GstVideoDecoder* dec, GstVideoCodecFrame* frame)
{
    auto* self = reinterpret_cast<NorvaleVideoDec*>(dec);
    GstMapInfo map;
    // A buffer that cannot be mapped is dropped and streaming goes on.
    if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_OK;
    }
    // The picture size comes from the frame headers: take it from the first
    // one with a picture, and follow it when it changes.
    if (self->plainFourcc && !self->filter) {
        // A headerless stream builds its filter once, on its first buffer, from the caps size and
        // plainFourcc.
        const GstFlowReturn r = Configure(self, self->plainWidth, self->plainHeight, self->plainFourcc);
        if (r != GST_FLOW_OK) {
            gst_buffer_unmap(frame->input_buffer, &map);
            gst_video_decoder_drop_frame(dec, frame);
            return r;
        }
    }
    FrameHeader h;
    // Headerless streams count every buffer as having a header; h is left unread for them because
    // each later use tests plainFourcc first.
    const bool hasHeader = self->plainFourcc || ParseFrameHeader(map.data, map.size, &h);
    // A stream whose buffers carry no frame header (another program's file
    // under the recorder's FourCC) would never show a picture, and a sink
    // waiting for its first one would wait for good: three such buffers
    // before any picture are an ERROR.
    if (!hasHeader && !self->filter && ++self->headerless >= 3) {
        gst_buffer_unmap(frame->input_buffer, &map);
        GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("The stream's frames carry no frame header"),
                          ("%d buffers without one before any picture", self->headerless));
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_ERROR;
    }
    // A header with a non-zero payload reconfigures when no filter exists yet or its size differs
    // from the stored one, e.g. 640x480 followed by 1280x720; zero-payload headers never do.
    if (!self->plainFourcc && hasHeader && h.dwPayloadLength != 0 &&
        (h.nWidth != self->width || h.nHeight != self->height || !self->filter)) {
        // A bad size before the first picture is fatal; once a filter exists it weighs 1 against
        // the decoder's error tolerance and the current configuration stays.
        if (h.nWidth < 1 || h.nWidth > kMaxSide || h.nHeight < 1 || h.nHeight > kMaxSide) {
            gst_buffer_unmap(frame->input_buffer, &map);
            if (!self->filter) {
                GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The stream's picture size %dx%d is not usable", h.nWidth, h.nHeight), (nullptr));
                gst_video_decoder_drop_frame(dec, frame);
                return GST_FLOW_ERROR;
            }
            GstFlowReturn ret = GST_FLOW_OK;
            GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A frame header gives the picture size %dx%d", h.nWidth, h.nHeight), (nullptr), ret);
            gst_video_decoder_drop_frame(dec, frame);
            return ret;
        }
        const GstFlowReturn r = Configure(self, h.nWidth, h.nHeight, ModuleOf(self)->fourcc);
        if (r != GST_FLOW_OK) {
            gst_buffer_unmap(frame->input_buffer, &map);
            gst_video_decoder_drop_frame(dec, frame);
            return r;
        }
    }
    if (!self->filter) {  // nothing to show yet (NULL frames before the first picture)
        gst_buffer_unmap(frame->input_buffer, &map);
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_OK;
    }
    CMediaSample in(0);
    in.Assign(map.data, map.size);
    gst_buffer_unmap(frame->input_buffer, &map);
    // Decode-only frames still go to the filter, marked as preroll samples, and are finished below
    // without an output buffer.
    in.SetPreroll(GST_VIDEO_CODEC_FRAME_IS_DECODE_ONLY(frame));
    // A frame the filter could not decode shows only as a rise in m_nFailures across Receive, not
    // as a failed HRESULT, so the count is sampled first.
    const long failures = self->filter->m_nFailures.load();
    self->delivered = false;
    const HRESULT hr = self->filter->Receive(&in);
    GstFlowReturn ret = GST_FLOW_OK;
    // A failing Receive ends the stream with an error.
    if (FAILED(hr)) {
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The decoder failed (0x%08x)", unsigned(hr)), (nullptr));
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_ERROR;
    }
    // Each undecodable frame weighs 1 against the decoder's error tolerance; while under it, the
    // frame still goes out carrying the previous picture.
    if (self->filter->m_nFailures.load() != failures) {
        GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("A frame could not be decoded"),
                                ("the previous picture is shown again"), ret);
        if (ret != GST_FLOW_OK) {
            gst_video_decoder_drop_frame(dec, frame);
            return ret;
        }
    }
    if (GST_VIDEO_CODEC_FRAME_IS_DECODE_ONLY(frame))
        return gst_video_decoder_finish_frame(dec, frame);
    // Output is allocated only for shown frames, sized from the output state set in Configure.
    ret = gst_video_decoder_allocate_output_frame(dec, frame);
    if (ret != GST_FLOW_OK) {
        gst_video_decoder_drop_frame(dec, frame);
        return ret;
    }
    if (!CopyOut(self, frame->output_buffer)) {
        gst_video_decoder_drop_frame(dec, frame);
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot write the output picture"), (nullptr));
        return GST_FLOW_ERROR;
    }
    return gst_video_decoder_finish_frame(dec, frame);
}

// Runs once per registered type with its module table as class data, so each element's class holds
// its own table.
void ClassInit(gpointer klass, gpointer data)
{
    const auto* m = static_cast<const NorvaleVideoModule*>(data);
    auto* c = static_cast<NorvaleVideoDecClass*>(klass);
    c->module = m;
    g_parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    NorvaleDescribeElementClass(
        klass, m, "Codec/Decoder/Video", "Decodes the recorder's video with the camera caption");
    GstVideoDecoderClass* vc = GST_VIDEO_DECODER_CLASS(klass);
    vc->start = Start;
    vc->stop = Stop;
    vc->set_format = SetFormat;
    vc->handle_frame = HandleFrame;
}

void InstanceInit(GTypeInstance* instance, gpointer)
{
    auto* self = reinterpret_cast<NorvaleVideoDec*>(instance);
    self->filter = nullptr;
    self->input = nullptr;
    self->picture = nullptr;
    self->pictureSize = 0;
    self->width = self->height = 0;
    self->plainFourcc = 0;
    self->headerless = 0;
    // Packetized mode makes the base class hand each input buffer over as one frame with no
    // parsing, so each buffer reaches the filter as one sample.
    gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
}

}  // namespace

// The debug category is initialised on each registration and shared by all video elements.
gboolean NorvaleRegisterVideoDecoder(GstPlugin* plugin, const NorvaleVideoModule* module)
{
    GST_DEBUG_CATEGORY_INIT(norvale_video_debug, "norvalevideodec", 0, "Norvale video decoders");
    return NorvaleRegisterElement<NorvaleVideoDecClass, NorvaleVideoDec>(
        plugin, GST_TYPE_VIDEO_DECODER, module, ClassInit, InstanceInit);
}
