// The decoder object: header search, set-up of the frame store and output
// target, and the per-picture decoding steps.
#include "mpegdec/mpegvideodecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegdsp.h"
#include "mpegdec/mpegframestore.h"
#include "mpegdec/mpegstreamreader.h"

// Holds everything one decoder owns. The two readers share the settings but parse into separate
// picture states: the indexing reader fills idxState while scanning the buffer, and the decoding
// reader and the writer share decState.
struct MpegDecoderState {
    // Ring depth needed before a buffered picture is decoded; it is set from the caller's depth
    // values and goes back to 2 after each picture taken from the ring.
    int32_t startCount = 2;
    // Queue depths above which each step lowers the decode level; the defaults are so high that
    // normal queues never lower it.
    int32_t thresholds[4] = {10002, 20002, 30002, 40002};
    char callerText[128] = {};
    char streamText[128] = {};
    CMpegStreamReader* indexReader = nullptr;
    CMpegStreamReader* decodeReader = nullptr;
    CMpegStreamWriter* writer = nullptr;
    // maxLevel is the caller's decode level, curLevel the level used for the last picture,
    // writeLevel the level up to which pictures are written.
    int8_t maxLevel = 3;
    int8_t curLevel = 0;
    int8_t writeLevel = 0;
    // Bits tested in the decoding steps: 0x01 suppresses the output sequence headers, 0x02 the
    // group header, 0x04 the picture headers, 0x08 the flush after each picture, and 0x20 shifted
    // left by the coding type suppresses writing that type.
    uint32_t options = 0;
    MpegStreamSettings settings{};
    MpegPictureState decState{};
    MpegBlockCoefficients decCoefs{};
    MpegPictureState idxState{};
    MpegBlockCoefficients idxCoefs{};
    std::vector<MacroblockOutputRecord> records;
    std::unique_ptr<CMpegFrameStore> store;
    std::unique_ptr<CMpegOutputTarget> target;
    // Time of the previous picture, in picture units; a gap between it and the next picture's time
    // is filled with not-coded pictures.
    double fillerCounter = 0.0;
    double lastRefTime = 0.0;
    double outputTime = 0.0;
    // Macroblock window passed to the frame store, set by SetOutputArea.
    int32_t firstCol = 0, lastCol = 0, firstRow = 0, lastRow = 0;
    uint8_t strength1 = 0, strength2 = 0;
    bool configured = false;
    uint32_t lastConsumed = 0;
    uint32_t lastHeaderBits = 0;
    bool sse2 = MpegHaveSse2();
    uint32_t writeBufferSize = 0; // bytes of the caller's write buffer
    int32_t writeCounts = 2;      // entries of the caller's write-counts arrays
    bool fieldPairs = false;      // SetFieldPairs
    size_t headerLength = 0;      // bytes of the stream headers last found

    // Buffered mode: the stream buffer (offsets from its start) and the frame
    // index ring.
    std::unique_ptr<uint8_t[]> buffer;
    size_t current = 0;  // start of the picture to be decoded next
    size_t write = 0;    // where the next appended byte goes
    size_t index = 0;    // where indexing continues
    size_t wrapEnd = 0;  // end of the data that stayed in place at the last wrap
    struct RingEntry {
        size_t start = 0;
        uint8_t codingType = 0;
    };
    // Circular queue of indexed pictures, read at readIndex; the ring size matches kRingEntries.
    RingEntry ring[64];
    int32_t readIndex = 0;
    int32_t depth = 0; // entries waiting, from the read index on
};

namespace {

// Stream buffer size; the limit plus one largest append (917504 + 131072 = 1048576) still fits
// inside it.
constexpr size_t kStreamBufferBytes = 1048576 + 32;
// Once the write offset passes this limit the newest picture is moved to the buffer start.
constexpr size_t kStreamBufferLimit = 917504;
constexpr int32_t kMaxAppend = 131072;
constexpr int32_t kRingEntries = 64;

} // namespace

namespace {

// Headers count as found only when every field that DefaultSettings leaves unset has been filled
// by the parsed headers.
bool SettingsComplete(const MpegStreamSettings& s)
{
    return s.structure != kMpegNotSet && s.streamType != kMpegNotSet && s.groupMode != kMpegNotSet &&
           s.widthMb != kMpegSizeNotSet && s.heightMb != kMpegSizeNotSet && !MpegFrameRateUnset(s) &&
           s.paramA != kMpegNotSet && s.paramB != kMpegNotSet && s.groupParam != kMpegNotSet &&
           s.flagC != kMpegNotSet && s.hasMatrices != kMpegNotSet;
}

// Marks every header-filled field as unset, so that SettingsComplete fails until headers are
// parsed, and fills both quantiser matrices with 16.
void DefaultSettings(MpegStreamSettings& s, int nStreamType, int nReserved)
{
    s.structure = 0;
    s.streamType = static_cast<uint8_t>(nStreamType);
    s.groupMode = kMpegNotSet;
    s.widthMb = kMpegSizeNotSet;
    s.heightMb = kMpegSizeNotSet;
    s.frameRate = kMpegFrameRateNotSet;
    s.paramA = kMpegNotSet;
    s.paramB = kMpegNotSet;
    s.groupParam = kMpegNotSet;
    s.modeFlag = static_cast<uint8_t>(nReserved);
    s.flagC = kMpegNotSet;
    s.hasMatrices = 0;
    std::memset(s.intraMatrix, 16, 64);
    std::memset(s.nonIntraMatrix, 16, 64);
}

// Two strengths for each area mode 0 to 9; mode 4, for example, gives 2 and 1.
const uint8_t kStrengths[10][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1},
                                   {2, 2}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};

} // namespace

CMpegVideoDecoder::CMpegVideoDecoder() : m_pState(new MpegDecoderState) {}

// The readers and the writer are released through their own Destroy before the state that holds
// their pointers is deleted.
CMpegVideoDecoder::~CMpegVideoDecoder()
{
    if (m_pState->indexReader)
        m_pState->indexReader->Destroy();
    if (m_pState->decodeReader)
        m_pState->decodeReader->Destroy();
    if (m_pState->writer)
        m_pState->writer->Destroy();
    delete m_pState;
}

// If allocation fails the result is still MPEG_RESULT_OK with *ppDecoder null, so callers have to
// test the pointer rather than the result alone.
int CreateMpegVideoDecoder(CMpegVideoDecoder** ppDecoder, int nStreamType, int nOutputType,
                           int nReserved, const MpegStreamSettings* pSettings)
{
    if (!ppDecoder)
        return MPEG_RESULT_NEED_DATA;
    *ppDecoder = nullptr;
    CMpegVideoDecoder* p = nullptr;
    try {
        p = new CMpegVideoDecoder();
    } catch (const std::bad_alloc&) {
        return MPEG_RESULT_OK;
    }
    MpegDecoderState& st = *p->m_pState;
    if (pSettings)
        st.settings = *pSettings;
    else
        DefaultSettings(st.settings, nStreamType & 0xFF, nReserved & 0xFF);
    // The readers and the writer are given pointers into the state, so the settings they fill are
    // the decoder's own settings.
    CreateMpegStreamReaderEntry(&st.indexReader, &st.settings, &st.idxState, &st.idxCoefs);
    CreateMpegStreamReaderEntry(&st.decodeReader, &st.settings, &st.decState, &st.decCoefs);
    CreateMpegStreamWriterEntry(&st.writer, &st.settings, &st.decState, &st.decCoefs,
                                nOutputType & 0xFF);
    // The indexing state starts zeroed before any header has been read.
    std::memset(&st.idxState, 0, sizeof(st.idxState));
    // -1 keeps both levels; no area selects mode 0 and the whole picture once the size is known.
    p->SetOutputArea(-1, -1, nullptr);
    st.options = 0;
    *ppDecoder = p;
    return MPEG_RESULT_OK;
}

void DestroyMpegVideoDecoder(CMpegVideoDecoder* pDecoder) { delete pDecoder; }

void MpegDefaultStreamSettings(MpegStreamSettings* pSettings, int nStreamType, int nReserved)
{
    if (pSettings)
        DefaultSettings(*pSettings, nStreamType & 0xFF, nReserved & 0xFF);
}

// With caller data, searches it for stream headers; with no data, reports headers already found by
// AppendStreamData. Either way ReportHeaders fills the outputs.
int CMpegVideoDecoder::DecodeHeaders(MpegStreamSettings* pSettingsOut, int32_t* pHeaderBytesOut, uint8_t* pWriteBuffer,
    int32_t* pConsumedOut, const uint8_t* pData, uint32_t nLength)
{
    MpegDecoderState& st = *m_pState;
    if (pHeaderBytesOut)
        *pHeaderBytesOut = 0;
    if (pConsumedOut)
        *pConsumedOut = 0;
    CMpegStreamReader* r = st.decodeReader;
    if (!r)
        return MPEG_RESULT_HEADER_ERROR;
    if (!pData) {
        // Buffered mode: AppendStreamData has found the headers (and their
        // user-data text, which stays); report them as found.
        if (!st.configured)
            return MPEG_RESULT_HEADER_ERROR;
        return ReportHeaders(pSettingsOut, pHeaderBytesOut, pWriteBuffer, pConsumedOut);
    }
    st.streamText[0] = 0;
    // Only the first 1024 bytes are searched.
    const uint32_t n = std::min<uint32_t>(nLength, 1024);
    bool found = false;
    uint32_t start = 0, end = 0;
    // MPEG headers begin at a start code prefix 00 00 01; H.263 pictures at
    // 16 zero bits (their start codes are not prefixed); H.261 pictures at
    // 00 01 0x (15 zero bits, a one, four more zeros) on a byte boundary.
    const int type = static_cast<int8_t>(st.settings.streamType);
    const bool bStartCodes = type == 0 || type == 1 || type == MPEG_STREAM_MPEG4;
    // Each position that matches the start pattern of the stream type is tried by parsing headers
    // from there to the end of the searched bytes.
    for (uint32_t o = 0; o + 4 <= n; ++o) {
        if (type == MPEG_STREAM_H261) {
            if (pData[o] != 0 || pData[o + 1] != 1 || (pData[o + 2] & 0xF0) != 0)
                continue;
        } else if (pData[o] != 0 || pData[o + 1] != 0 || (bStartCodes && pData[o + 2] != 1)) {
            continue;
        }
        r->Begin(pData + o, n - o);
        int64_t pos2 = 0, pos3 = 0;
        const int r2 = r->ParseSequenceHeader(&pos2);
        // A refused layer ends the search at once; no later position is tried.
        if (r->LayerRefused())
            break; // a layer this decoder cannot (or may no longer) take
        const int r3 = r->ParseGroupHeader(&pos3, st.streamText);
        if ((r2 == MPEG_READ_OK || r3 == MPEG_READ_OK) && SettingsComplete(st.settings)) {
            found = true;
            start = o;
            // The headers end at the furthest bit either parse reached: pos2 100 and pos3 180 bits
            // make 22 bytes, so end is o + 22.
            end = o + static_cast<uint32_t>(std::max(pos2, pos3) / 8);
            break;
        }
        // A header that runs past the searched bytes ends the search, since later positions would
        // be cut the same way.
        if (r2 == MPEG_READ_NEED_DATA || r3 == MPEG_READ_NEED_DATA)
            break;
    }
    if (!found) {
        st.configured = false;
        return MPEG_RESULT_HEADER_ERROR;
    }
    st.configured = true;
    // This length is what ReportHeaders gives back as consumed bytes.
    st.headerLength = end - start;
    // The indexing reader of the buffered mode needs the same layer.
    if (st.indexReader) {
        st.indexReader->Begin(pData + start, end - start);
        st.indexReader->ParseSequenceHeader(nullptr);
        st.indexReader->ParseGroupHeader(nullptr, nullptr);
    }
    return ReportHeaders(pSettingsOut, pHeaderBytesOut, pWriteBuffer, pConsumedOut);
}

// Writes the output sequence headers into the caller's buffer unless option 0x01 is set, copies
// out the settings and consumed length, and resets the timing counters for the first picture.
int CMpegVideoDecoder::ReportHeaders(MpegStreamSettings* pSettingsOut, int32_t* pHeaderBytesOut,
                                     uint8_t* pWriteBuffer, int32_t* pConsumedOut)
{
    MpegDecoderState& st = *m_pState;
    if (st.fieldPairs)
        st.settings.structure = 2;
    if (pWriteBuffer && st.writer && !(st.options & 0x01)) {
        // The output stream's sequence headers (-1: they did not fit).
        st.writer->Begin(pWriteBuffer, st.writeBufferSize);
        const int bits = st.writer->WriteSequenceHeader();
        if (pHeaderBytesOut) *pHeaderBytesOut = bits < 0 || st.writer->Overflowed()
            ? -1 : bits >> 3;
    }
    if (pSettingsOut)
        *pSettingsOut = st.settings;
    if (pConsumedOut)
        *pConsumedOut = static_cast<int32_t>(st.headerLength);
    st.fillerCounter = 0.0;
    // With group mode 3 the first reference picture starts from time 1.
    st.lastRefTime = st.settings.groupMode == 3 ? 1.0 : 0.0;
    return MPEG_RESULT_OK;
}

// Needs found headers and a known picture size. It rebuilds the macroblock records, frame store
// and output target for that size, applies levels and area, and points the buffered read position
// back at the oldest waiting picture.
int CMpegVideoDecoder::SetOutputFormat(uint8_t nFormat, int8_t nMaxDecodeLevel, int8_t nWriteLevel,
                                       const MpegOutputArea* pArea, const int32_t* pDepthValues,
                                       int32_t nMaskValue, const int8_t* pMaskMap,
                                       int32_t nMaskStride)
{
    MpegDecoderState& st = *m_pState;
    if (!st.configured || !st.decodeReader)
        return MPEG_RESULT_NOT_CONFIGURED;
    int32_t w = 0, h = 0;
    st.decodeReader->GetPictureSize(&w, &h);
    if (w < 1 || h < 1)
        return MPEG_RESULT_NOT_CONFIGURED;
    // Picture state starts from zero for the new frame store.
    std::memset(&st.decState, 0, sizeof(st.decState));
    // Five values: the start depth, then four thresholds, each offset by 2; {0, 8, 18, 28, 38}
    // gives a start count of 2 and thresholds 10, 20, 30 and 40.
    if (pDepthValues) {
        st.startCount = pDepthValues[0] + 2;
        for (int i = 0; i < 4; ++i)
            st.thresholds[i] = pDepthValues[i + 1] + 2;
    }
    st.outputTime = 0.0;
    st.store.reset();
    st.target.reset();
    st.records.clear();
    try {
        // Sizes round up to whole macroblocks: 720 gives 45, 721 gives 46.
        const int32_t wMb = (w + 15) >> 4, hMb = (h + 15) >> 4;
        st.records.assign(static_cast<size_t>(wMb) * hMb, MacroblockOutputRecord{});
        st.store = std::make_unique<CMpegFrameStore>(st.decodeReader, &st.settings, &st.decState,
                                                     &st.decCoefs, nFormat, w, h, nMaskValue,
                                                     pMaskMap, nMaskStride);
        st.target = std::make_unique<CMpegOutputTarget>(w, h, nFormat);
    } catch (const std::bad_alloc&) {
        st.store.reset();
        st.target.reset();
        st.records.clear();
        return MPEG_RESULT_NO_MEMORY;
    }
    st.store->SetDsp(&MpegGetDsp(st.sse2));
    // The decoding reader is held to the size the frame store was built for.
    st.decodeReader->LockPictureSize(w, h);
    SetOutputArea(nMaxDecodeLevel, nWriteLevel, pArea);
    if (st.depth > 0)
        st.current = st.ring[st.readIndex].start;
    return MPEG_RESULT_OK;
}

int CMpegVideoDecoder::DecodeFrame(double* pTimeOut, uint8_t* pDst, int32_t nStride,
                                   uint32_t nDstSize, MpegPictureState* pStateOut,
                                   uint32_t nLength, int32_t* pWriteCounts,
                                   uint8_t* pWriteBuffer, int32_t* pConsumedOut,
                                   const uint8_t* pData)
{
    return DecodePicture(pTimeOut, pDst, nStride, nDstSize, pStateOut, nLength, pWriteCounts,
                         pWriteBuffer, pConsumedOut, pData, false);
}

// Decodes one picture, from the caller's data or from the ring when pData is null. It chooses the
// decode and write levels, runs every macroblock through the frame store, writes the picture and
// any filler pictures, and reports times, counts and consumed bytes.
int CMpegVideoDecoder::DecodePicture(double* pTimeOut, uint8_t* pDst, int32_t nStride,
                                     uint32_t nDstSize, MpegPictureState* pStateOut,
                                     uint32_t nLength, int32_t* pWriteCounts,
                                     uint8_t* pWriteBuffer, int32_t* pConsumedOut,
                                     const uint8_t* pData, bool bBuffered)
{
    MpegDecoderState& st = *m_pState;
    if (pWriteCounts)
        pWriteCounts[0] = 0;
    if (pConsumedOut)
        *pConsumedOut = 0;
    if (!st.configured || !st.store || !st.decodeReader)
        return MPEG_RESULT_NOT_CONFIGURED;
    const bool bFromRing = !pData;
    if (bFromRing) {
        // The picture at the read index; its bytes end where the next indexed
        // picture begins (or where the data stopped before the buffer wrapped).
        if (!st.buffer || st.depth < std::max(st.startCount, 1))
            return MPEG_RESULT_NEED_DATA;
        const size_t from = st.ring[st.readIndex].start;
        size_t to = st.write;
        // A picture ends where the next one begins; a next start at or before this one means the
        // buffer wrapped after it, so it ends at wrapEnd.
        if (st.depth >= 2) {
            const size_t next = st.ring[(st.readIndex + 1) % kRingEntries].start;
            to = next > from ? next : st.wrapEnd;
        }
        if (to <= from)
            return MPEG_RESULT_NEED_DATA;
        pData = st.buffer.get() + from;
        nLength = static_cast<uint32_t>(to - from);
        st.startCount = 2;
    } else if (bBuffered) {
        // Caller data without a length cannot be read safely.
        return MPEG_RESULT_NEED_DATA;
    }
    CMpegStreamReader* r = st.decodeReader;
    CMpegFrameStore& fs = *st.store;
    st.lastConsumed = 0;
    st.lastHeaderBits = 0;

    // A picture taken from the ring leaves it whatever the result.
    struct RingAdvance {
        MpegDecoderState& st;
        CMpegVideoDecoder* self;
        bool on;
        ~RingAdvance()
        {
            if (!on)
                return;
            st.readIndex = (st.readIndex + 1) % kRingEntries;
            --st.depth;
            st.current = st.depth > 0 ? st.ring[st.readIndex].start : st.index;
            self->IndexFrames();
        }
    };
    // The destination must hold every row: 480 rows at stride 1440 with 1440 bytes per row need
    // 479 × 1440 + 1440 = 691200 bytes.
    if (pDst) {
        const int32_t rowBytes = MpegOutputRowBytes(fs.Format(), fs.Width());
        if (nStride <= 0)
            return MPEG_RESULT_NEED_DATA;
        if (nStride < rowBytes || static_cast<uint64_t>(fs.Height() - 1) * static_cast<uint64_t>(nStride) +
                                          static_cast<uint64_t>(rowBytes) > nDstSize)
            return MPEG_RESULT_HEADER_ERROR;
    }

    // The queue depth is taken before this picture leaves the ring and drives the level drop
    // below.
    const int32_t depth = st.depth;
    RingAdvance advance{st, this, bFromRing};
    r->Begin(pData, nLength);
    int64_t pos = 0;
    r->ParseSequenceHeader(&pos);
    r->ParseGroupHeader(&pos, st.streamText);
    r->ResetFieldPair(); // a picture begins (with the first field of a pair)
    if (r->ParsePictureHeader(&pos) != MPEG_READ_OK)
        return MPEG_RESULT_HEADER_ERROR;
    // Header bits are kept within the data length in bits.
    st.lastHeaderBits = static_cast<uint32_t>(std::clamp<int64_t>(pos, 0, int64_t{nLength} * 8));
    if (st.fieldPairs)
        st.settings.structure = 2; // a layer header in front may have set it again
    // Coding types as used here: 0 intra, 1 P, 2 B, 3 not coded.
    const int type = st.decState.codingType;

    // Level 4 decodes what level 3 does and holds every picture back by one
    // (the output target's hold mode).
    int L = std::min<int>(st.maxLevel, 4);
    if (bFromRing) {
        // Behind the stream: drop levels as the queue grows; the level rises
        // again only at an I picture.
        for (int i = 0; i < 4; ++i)
            if (depth > st.thresholds[i])
                --L;
        // Only an intra picture may raise the level above the one used before it.
        if (type != 0 && L >= st.curLevel)
            L = st.curLevel;
    }
    if (L < 0)
        L = 0;
    st.curLevel = static_cast<int8_t>(L);
    fs.SetWindow(st.strength1, st.strength2, st.firstCol, st.lastCol, st.firstRow, st.lastRow);
    // Level 4 switches the output target to holding each picture back by one.
    st.target->SetHold(L == 4);
    // B pictures are decoded at level 3 only (the callers decode at level 2).
    const bool decode = type != 3 && L > type;
    // A picture that is not coded is written by the back ends that can carry
    // one (so that the output keeps the picture's time), like a P picture.
    const bool writeFiller = type == 3 && pWriteBuffer && st.writer &&
                             st.writer->WritesFillerPictures() && st.writeLevel > 1;
    // Writing follows the same rule against the write level, unless option bit 0x20 shifted by the
    // type turns that type off (0x20 intra, 0x40 P, 0x80 B).
    const bool write = (type != 3 && pWriteBuffer && st.writer && st.writeLevel > type &&
                        !(st.options & (0x20u << type))) ||
                       writeFiller;
    const bool bPictureHeaders = !(st.options & 0x04);
    bool began = false; // the writer was begun on the write buffer
    if (write) {
        st.writer->Begin(pWriteBuffer, st.writeBufferSize);
        began = true;
        // An intra picture opens a group (the MPEG back ends repeat their
        // sequence header in front of it).
        if (type == 0 && !(st.options & 0x02))
            st.writer->WriteGroupHeader(st.streamText[0] ? st.streamText : st.callerText);
    }
    if (st.writer)
        st.writer->SetPictureHeaders(bPictureHeaders);
    fs.SetWriter(st.writer, write, st.records.empty() ? nullptr : st.records.data());
    // Below group mode 3 a reference picture takes its own time now; with mode 3 it is given the
    // previous reference's time, and its own is stored after writing for the next one.
    if ((type == 0 || type == 1) && st.settings.groupMode < 3)
        st.lastRefTime = st.decState.time;
    const double t = (type == 0 || type == 1) ? st.lastRefTime : st.decState.time;

    bool shown = false;
    // A B picture that is neither decoded nor written is skipped unread.
    if (type == 3 || (type == 2 && !decode && !write)) {
        // Not coded (or not decodable): the pictures stay as they are.
        r->AlignToByte(&pos);
        if (writeFiller)
            st.writer->PictureHeader();
    } else {
        // With hold the picture is built in the hold buffer and the caller's
        // destination receives the one held before.
        int32_t stride = nStride;
        // The target may hand back its hold buffer and change the stride; with no caller
        // destination nothing is drawn.
        uint8_t* dst = decode ? st.target->SetDestination(t, pDst, &stride) : nullptr;
        if (!pDst)
            dst = nullptr;
        fs.BeginPicture(decode, dst, stride, type == 0 || type == 1);
        // The macroblocks are always parsed, so that the bytes consumed are known.
        const int32_t n = fs.WidthMb() * fs.HeightMb();
        for (int32_t i = 0; i < n; ++i)
            fs.ReconstructMacroblock();
        st.decState.quantiser /= n;
        fs.EndPicture();
        r->AlignToByte(&pos);
        if (decode && dst) {
            st.outputTime = st.target->DestinationTime();
            shown = true;
        }
    }
    // Consumed bytes are the whole bytes reached, never more than the data length.
    st.lastConsumed = static_cast<uint32_t>(std::min<int64_t>(pos / 8, nLength));
    if (pConsumedOut)
        *pConsumedOut = static_cast<int32_t>(st.lastConsumed);
    // Writing is turned off in the frame store before any filler pictures are made.
    fs.SetWriter(st.writer, false);
    // Written pictures: the count, then the bytes of each (-1: it did not
    // fit into the write buffer). Pictures end with Flush unless option 0x08.
    int32_t written = 0;
    int32_t total = 0; // bytes stored so far
    // Returns the bytes this picture added to the stored total: 1200 stored before and 1230 after
    // gives 30; once the stored count turns negative, this and every later picture report -1.
    auto endPicture = [&]() {
        if (!(st.options & 0x08))
            st.writer->Flush();
        const int32_t now = st.writer->StoredBytes();
        const int32_t bytes = now < 0 || total < 0 ? -1 : now - total;
        total = now;
        return bytes;
    };
    if (write) {
        const int32_t bytes = endPicture();
        if (pWriteCounts)
            pWriteCounts[1] = bytes;
        written = 1;
    }
    // Filler pictures for a gap in time since the last picture: not-coded
    // pictures at every frame period in between, written at write level 4
    // by the back ends that can carry one, counted at any write level; only
    // as many as the caller's write counts can hold.
    if (st.fillerCounter > 0.0 && st.writeCounts > 2) {
        // Filler pictures are made in a copy of the picture state, and the real state is restored
        // afterwards.
        const MpegPictureState saved = st.decState;
        st.decState.codingType = 3;
        st.decState.readerValues[1] = 1; // a P picture not coded
        // One filler per time unit strictly between the last picture and this one: last time 10
        // and t 13 give fillers at 11 and 12, while entries remain.
        for (st.fillerCounter += 1.0; st.fillerCounter < t && written + 1 < st.writeCounts; st.fillerCounter += 1.0) {
            int32_t bytes = 0;
            // A filler is counted with 0 bytes when it is not actually written.
            if (st.writeLevel >= 4 && pWriteBuffer && st.writer && st.writer->WritesFillerPictures()) {
                if (!began) {
                    st.writer->Begin(pWriteBuffer, st.writeBufferSize);
                    began = true;
                }
                st.decState.time = st.fillerCounter;
                st.writer->PictureHeader();
                bytes = endPicture();
            }
            ++written;
            if (pWriteCounts)
                pWriteCounts[written] = bytes;
        }
        st.decState = saved;
    }
    if (pWriteCounts)
        pWriteCounts[0] = written;
    st.fillerCounter = t;
    if ((type == 0 || type == 1) && st.settings.groupMode == 3)
        st.lastRefTime = st.decState.time;
    // An unset or non-positive frame rate is taken as 29.97.
    const double rate = st.settings.frameRate > 0 ? st.settings.frameRate : 29.97;
    if (pTimeOut)
        *pTimeOut = st.outputTime / rate;
    st.decState.seconds = st.decState.time / rate;
    if (pStateOut)
        *pStateOut = st.decState;
    // In buffered mode nothing counts as decoded until a picture has been shown with a positive
    // time.
    if (bBuffered && !(st.outputTime > 0.0))
        return MPEG_RESULT_NOT_DECODED;
    return shown ? MPEG_RESULT_OK : MPEG_RESULT_NOT_DECODED;
}

int CMpegVideoDecoder::DecodeBufferedFrame(double* pTimeOut, uint8_t* pDst, int32_t nStride,
                                           uint32_t nDstSize, MpegPictureState* pStateOut,
                                           int32_t* pWriteCounts, uint8_t* pWriteBuffer,
                                           int32_t* pConsumedOut, const uint8_t* pData)
{
    return DecodePicture(pTimeOut, pDst, nStride, nDstSize, pStateOut, 0, pWriteCounts,
                         pWriteBuffer, pConsumedOut, pData, true);
}

int CMpegVideoDecoder::CopyLastPicture(uint8_t* pDst, int32_t nStride, uint32_t nDstSize)
{
    MpegDecoderState& st = *m_pState;
    if (!st.configured || !st.target)
        return MPEG_RESULT_NOT_CONFIGURED;
    return st.target->CopyLastPicture(-1.0, pDst, nStride, nDstSize);
}

// Seconds are turned into picture units for the target: 2 seconds at 25 per second asks for time
// 50.
int CMpegVideoDecoder::CopyPictureAt(double dSeconds, uint8_t* pDst, int32_t nStride, uint32_t nDstSize)
{
    MpegDecoderState& st = *m_pState;
    if (!st.configured || !st.target)
        return MPEG_RESULT_NOT_CONFIGURED;
    const double rate = st.settings.frameRate > 0 ? st.settings.frameRate : 29.97;
    return st.target->CopyLastPicture(dSeconds * rate, pDst, nStride, nDstSize);
}

void CMpegVideoDecoder::SetOptions(uint32_t nOptions) { m_pState->options = nOptions; }

void CMpegVideoDecoder::SetWriteBufferSize(uint32_t nBytes) { m_pState->writeBufferSize = nBytes; }

// Field pairs force the picture structure to 2 now, and again whenever headers are reported or a
// picture header is parsed.
void CMpegVideoDecoder::SetFieldPairs(bool bOn)
{
    m_pState->fieldPairs = bOn;
    if (bOn)
        m_pState->settings.structure = 2;
}

void CMpegVideoDecoder::SetWriteCountsSize(int32_t nEntries)
{
    // At least two entries are assumed: the count and one picture.
    m_pState->writeCounts = std::max(nEntries, 2);
}

// Sets the levels and the macroblock window used for the next pictures; -1 keeps a level, -2
// selects level 3.
void CMpegVideoDecoder::SetOutputArea(int8_t nMaxDecodeLevel, int8_t nWriteLevel, const MpegOutputArea* pArea)
{
    MpegDecoderState& st = *m_pState;
    auto level = [](int8_t v, int8_t& field) {
        if (v == -1)
            return;
        field = v == -2 ? 3 : v;
    };
    level(nMaxDecodeLevel, st.maxLevel);
    level(nWriteLevel, st.writeLevel);
    const int32_t W = st.settings.widthMb, H = st.settings.heightMb;
    MpegOutputArea a{0, 0, 0, W * 16, H * 16};
    if (pArea)
        a = *pArea;
    // An area mode outside 0 to 9 keeps the current strengths.
    if (a.mode >= 0 && a.mode <= 9) {
        st.strength1 = kStrengths[a.mode][0];
        st.strength2 = kStrengths[a.mode][1];
    }
    // Without a known size in macroblocks the window stays as it was.
    if (W < 1 || H < 1)
        return;
    // first is the macroblock of pos, at most count - 2 and at least 0; last covers the end but is
    // at least first + 1 and at most count - 1. For 45 columns, x 100 and width 200 give 6 and 18.
    auto window = [](int32_t pos, int32_t size, int32_t count, int32_t& first, int32_t& last) {
        first = std::min(pos >> 4, count - 2);
        if (first <= 0)
            first = 0;
        last = std::max(first + 1, std::min((pos + size - 1) >> 4, count - 1));
    };
    window(a.x, a.width, W, st.firstCol, st.lastCol);
    window(a.y, a.height, H, st.firstRow, st.lastRow);
}

// Searches the stream buffer for complete stream headers. On success it resets the ring to start
// after them and returns that offset; otherwise it returns where searching must resume once more
// data arrives.
size_t CMpegVideoDecoder::FindStreamHeaders(size_t nStart, size_t nLength)
{
    MpegDecoderState& st = *m_pState;
    CMpegStreamReader* r = st.decodeReader;
    const uint8_t* b = st.buffer.get();
    const size_t end = nStart + nLength;
    for (size_t p = nStart; p < end; ++p) {
        // Headers begin at a start code; other positions cannot hold them.
        if (p + 3 < end && !(b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1))
            continue;
        r->Begin(b + p, static_cast<uint32_t>(end - p));
        int64_t pos2 = 0, pos3 = 0;
        const int r2 = r->ParseSequenceHeader(&pos2);
        const int r3 = r->ParseGroupHeader(&pos3, st.streamText);
        if ((r2 == MPEG_READ_OK || r3 == MPEG_READ_OK) && !r->LayerRefused() &&
            SettingsComplete(st.settings)) {
            const size_t after = p + static_cast<size_t>(std::max(pos2, pos3) / 8);
            st.depth = 0;
            st.current = p;
            st.configured = true;
            st.headerLength = after - p;
            // The first picture is expected right after the headers.
            st.ring[0].start = after;
            if (st.indexReader) {
                st.indexReader->Begin(b + p, static_cast<uint32_t>(after - p));
                st.indexReader->ParseSequenceHeader(nullptr);
                st.indexReader->ParseGroupHeader(nullptr, nullptr);
            }
            return after;
        }
        if (r2 == MPEG_READ_NEED_DATA || r3 == MPEG_READ_NEED_DATA) {
            st.configured = false;
            return p;
        }
    }
    st.configured = false;
    // The last three bytes are kept for the next search: 100 searched bytes from 0 resume at 97.
    return end >= 3 ? std::max(nStart, end - 3) : nStart; // a start code may be cut
}

// Adds pictures found after the index offset to the ring until it is full, a start code or picture
// header is cut off, or the data ends; returns how many were added.
int32_t CMpegVideoDecoder::IndexFrames()
{
    MpegDecoderState& st = *m_pState;
    CMpegStreamReader* r = st.indexReader;
    if (!r || !st.buffer || !st.configured)
        return 0;
    const uint8_t* b = st.buffer.get();
    int32_t added = 0;
    while (st.depth < kRingEntries) {
        size_t q = st.index;
        while (q + 3 < st.write && !(b[q] == 0 && b[q + 1] == 0 && b[q + 2] == 1))
            ++q;
        st.index = q;
        if (q + 3 >= st.write)
            break; // a start code may still be cut
        r->Begin(b + q, static_cast<uint32_t>(st.write - q));
        int64_t pos = 0;
        const int rc = r->ParsePictureHeader(&pos);
        if (rc == MPEG_READ_NEED_DATA)
            break;
        if (rc != MPEG_READ_OK) {
            // An unreadable header is passed over one byte at a time.
            st.index = q + 1;
            continue;
        }
        // A second field is not a new ring entry; it is skipped together with its header.
        if (r->SecondField()) {
            // It belongs to the picture of the field before it.
            st.index = q + std::max<size_t>(1, static_cast<size_t>(pos / 8));
            continue;
        }
        // New entries go after the waiting ones: readIndex 62 with depth 3 uses slot 1.
        const int32_t at = (st.readIndex + st.depth) % kRingEntries;
        st.ring[at].start = q;
        st.ring[at].codingType = st.idxState.codingType;
        if (st.depth == 0)
            st.current = q;
        ++st.depth;
        ++added;
        // The search moves at least one byte on, even when the header parse reported no progress.
        st.index = q + std::max<size_t>(1, static_cast<size_t>(pos / 8));
    }
    return added;
}

// Adds stream bytes to the buffer: before headers are found it searches for them, afterwards it
// appends, indexes new pictures and moves the newest picture to the buffer start when the limit is
// passed. Null data resets the read and write positions but keeps the buffer.
int CMpegVideoDecoder::AppendStreamData(const uint8_t* pData, int32_t nLength)
{
    MpegDecoderState& st = *m_pState;
    if (!pData) {
        st.configured = false;
        st.write = st.index = st.current = st.wrapEnd = 0;
        st.depth = 0;
        st.readIndex = 0;
        return MPEG_RESULT_OK;
    }
    // Each append carries 1 to 131072 bytes.
    if (nLength < 1 || nLength > kMaxAppend)
        return MPEG_RESULT_NEED_DATA;
    if (!st.buffer) {
        try {
            st.buffer.reset(new uint8_t[kStreamBufferBytes]());
        } catch (const std::bad_alloc&) {
            return MPEG_RESULT_NEED_DATA;
        }
        st.write = st.index = st.current = st.wrapEnd = 0;
        st.depth = 0;
        st.readIndex = 0;
    }
    uint8_t* b = st.buffer.get();
    const size_t n = static_cast<size_t>(nLength);
    // Unsearched bytes are kept at the buffer start between calls; a tail that would overflow with
    // the new bytes is dropped.
    if (!st.configured) {
        // Searching: only the unsearched tail is kept; an overlong tail (a
        // header that never ends) is dropped.
        if (st.write + n > kStreamBufferBytes)
            st.write = 0;
        std::memcpy(b + st.write, pData, n);
        st.write += n;
        const size_t q = FindStreamHeaders(0, st.write);
        st.index = q;
        if (!st.configured) {
            std::memmove(b, b + q, st.write - q);
            st.write -= q;
            st.index = 0;
            return MPEG_RESULT_OK;
        }
        st.readIndex = 0;
    } else {
        // Appending is refused, leaving the buffer unchanged, when the new bytes would run into
        // pictures still waiting.
        const size_t c = st.current, w = st.write, e = w + n;
        const size_t newest =
            st.depth > 0 ? st.ring[(st.readIndex + st.depth - 1) % kRingEntries].start : st.index;
        if (e > kStreamBufferBytes)
            return MPEG_RESULT_NEED_DATA;
        // After a wrap the write offset must stay below the limit and must not pass the oldest
        // waiting picture.
        if (c > w) {
            // Wrapped: the writer is behind the pictures still waiting.
            if (e > kStreamBufferLimit || e > c)
                return MPEG_RESULT_NEED_DATA;
        } else if (e > kStreamBufferLimit && c < newest && e - newest > c) {
            // The newest picture will move to the buffer start, in front of
            // the oldest waiting picture: it must fit there.
            return MPEG_RESULT_NEED_DATA;
        }
        std::memcpy(b + w, pData, n);
        st.write = e;
    }
    IndexFrames();
    // The bytes from the newest picture on move to offset 0; wrapEnd keeps where the older waiting
    // pictures now end, so DecodePicture can still bound them.
    if (st.write > kStreamBufferLimit) {
        // Wrap: the newest (incomplete) picture moves to the buffer start.
        const bool bNewestIndexed = st.depth > 0;
        const int32_t newestAt = (st.readIndex + st.depth - 1 + kRingEntries) % kRingEntries;
        const size_t from = bNewestIndexed ? st.ring[newestAt].start : std::min(st.index, st.current);
        st.wrapEnd = from;
        std::memmove(b, b + from, st.write - from);
        st.write -= from;
        st.index -= std::min(st.index, from);
        if (bNewestIndexed)
            st.ring[newestAt].start = 0;
        // The read position moves to 0 only when nothing was indexed or the moved picture is the
        // next one to decode.
        if (!bNewestIndexed || newestAt == st.readIndex)
            st.current = 0;
    }
    return MPEG_RESULT_OK;
}

// Returns the waiting bytes in units of 1048576 and gives the indexed count when configured. When
// wrapped, current 900000 and write 50000 give 50000 - 900000 + 1048576 = 198576 bytes, about
// 0.19.
double CMpegVideoDecoder::GetBufferState(int32_t* pIndexedCount)
{
    const MpegDecoderState& st = *m_pState;
    if (pIndexedCount)
        *pIndexedCount = st.configured ? st.depth : 0;
    if (!st.buffer)
        return 0.0;
    size_t filled;
    if (st.current > st.write)
        filled = st.write - std::min(st.current, kStreamBufferLimit) + 1048576;
    else
        filled = st.write - st.current;
    return static_cast<double>(filled) / 1048576.0;
}

MacroblockOutputRecord* CMpegVideoDecoder::GetMacroblockRecords()
{
    return m_pState->records.empty() ? nullptr : m_pState->records.data();
}

// Converts the forward reference picture to BGR with rows stored bottom-up and chroma taken at
// half resolution both ways; 32-bit pixels get a zero fourth byte. 45 by 30 macroblocks at 24 bits
// need 720 × 480 × 3 bytes.
int CMpegVideoDecoder::GetPictureRgb(uint8_t* pDst, int bRgb24)
{
    MpegDecoderState& st = *m_pState;
    if (!pDst || !st.store)
        return MPEG_RESULT_NEED_DATA;
    CMpegFrameStore& fs = *st.store;
    const MpegPicture& pic = fs.ForwardReference();
    const int w = 16 * fs.WidthMb(), h = 16 * fs.HeightMb();
    const int bpp = bRgb24 ? 3 : 4;
    for (int r = 0; r < h; ++r) {
        uint8_t* d = pDst + static_cast<size_t>(h - 1 - r) * w * bpp;
        const uint8_t* y = pic.y + static_cast<intptr_t>(r) * fs.LumaStride();
        const uint8_t* u = pic.u + static_cast<intptr_t>(r / 2) * fs.ChromaStride();
        const uint8_t* v = pic.v + static_cast<intptr_t>(r / 2) * fs.ChromaStride();
        for (int c = 0; c < w; ++c) {
            MpegYuvToBgr(y[c], u[c / 2], v[c / 2], d + c * bpp);
            if (bpp == 4)
                d[c * 4 + 3] = 0;
        }
    }
    return MPEG_RESULT_OK;
}

// Copies the forward reference picture as packed planes, luma then both chroma planes at half
// size: 720 by 480 needs 345600 + 86400 + 86400 bytes.
int CMpegVideoDecoder::GetPictureYuv(uint8_t* pDst)
{
    MpegDecoderState& st = *m_pState;
    if (!pDst || !st.store)
        return MPEG_RESULT_NEED_DATA;
    CMpegFrameStore& fs = *st.store;
    const MpegPicture& pic = fs.ForwardReference();
    const int w = 16 * fs.WidthMb(), h = 16 * fs.HeightMb();
    uint8_t* d = pDst;
    for (int r = 0; r < h; ++r, d += w)
        std::memcpy(d, pic.y + static_cast<intptr_t>(r) * fs.LumaStride(), static_cast<size_t>(w));
    for (const uint8_t* plane : {pic.u, pic.v})
        for (int r = 0; r < h / 2; ++r, d += w / 2)
            std::memcpy(d, plane + static_cast<intptr_t>(r) * fs.ChromaStride(),
                        static_cast<size_t>(w / 2));
    return MPEG_RESULT_OK;
}

int CMpegVideoDecoder::GetUserData(char* pText128)
{
    // All 128 bytes are copied, terminator included.
    if (pText128)
        std::memcpy(pText128, m_pState->streamText, 128);
    return MPEG_RESULT_OK;
}

int CMpegVideoDecoder::SetUserData(const char* pText128)
{
    if (pText128) {
        std::memcpy(m_pState->callerText, pText128, 128);
        // The last byte is forced to 0, so the stored text always ends within its 128 bytes.
        m_pState->callerText[127] = 0;
    } else {
        m_pState->callerText[0] = 0;
    }
    return MPEG_RESULT_OK;
}

uint32_t CMpegVideoDecoder::GetLastConsumedBytes() const { return m_pState->lastConsumed; }

uint32_t CMpegVideoDecoder::GetLastPictureHeaderBits() const { return m_pState->lastHeaderBits; }

const MpegMacroblockMotion* CMpegVideoDecoder::GetMotionVectors(int32_t* pWidthMb,
                                                                int32_t* pHeightMb) const
{
    const MpegDecoderState& st = *m_pState;
    if (pWidthMb)
        *pWidthMb = st.store ? st.store->WidthMb() : 0;
    if (pHeightMb)
        *pHeightMb = st.store ? st.store->HeightMb() : 0;
    return st.store ? st.store->Motion() : nullptr;
}

void CMpegVideoDecoder::GetPictureSize(int32_t* pWidth, int32_t* pHeight) const
{
    int32_t w = 0, h = 0;
    // The size is zero until headers have been found.
    if (m_pState->configured && m_pState->decodeReader)
        m_pState->decodeReader->GetPictureSize(&w, &h);
    if (pWidth)
        *pWidth = w;
    if (pHeight)
        *pHeight = h;
}

int32_t CMpegVideoDecoder::GetOutputRowBytes() const
{
    const MpegDecoderState& st = *m_pState;
    return st.store ? MpegOutputRowBytes(st.store->Format(), st.store->Width()) : 0;
}

void CMpegVideoDecoder::SetAcceleration(int nMode)
{
    // SSE2 is used only when asked for and present, and an existing frame store gets the matching
    // routines at once.
    m_pState->sse2 = nMode != 0 && MpegHaveSse2();
    if (m_pState->store)
        m_pState->store->SetDsp(&MpegGetDsp(m_pState->sse2));
}

int CMpegVideoDecoder::GetAcceleration() const { return m_pState->sse2 ? 1 : 0; }

// Applies the level drop used by DecodePicture to given values: start 3 with a depth of 25 and
// thresholds 10, 20, 30 and 40 gives 1; the cap applies only with bCapFlag, and the result is
// never below 0.
int ComputeSkipLevel(int nStartLevel, int nCap, int nQueueDepth, const int32_t* pThresholds,
                     bool bCapFlag)
{
    int level = nStartLevel;
    if (pThresholds)
        for (int i = 0; i < 4; ++i)
            if (nQueueDepth > pThresholds[i])
                --level;
    if (bCapFlag && level >= nCap)
        level = nCap;
    if (level <= 0)
        level = 0;
    return level;
}
