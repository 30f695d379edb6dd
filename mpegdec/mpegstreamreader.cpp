// Factories of the reader and writer families, and the GOP time code.
#include "mpegdec/mpegstreamreader.h"

#include <cstring>
#include <new>

#include "mpegdec/h261reader.h"
#include "mpegdec/h263reader.h"
#include "mpegdec/h26xwriter.h"
#include "mpegdec/intermediate.h"
#include "mpegdec/jpegwriter.h"
#include "mpegdec/mpeg12writer.h"
#include "mpegdec/mpeg12reader.h"
#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpeg4writer.h"

// Creates the reader and writer back ends by stream or output type, fills unset reader settings
// from defaults, and writes and reads the user-data stream-parameter record. That record carries
// frame duration, picture size in macroblocks, group structure, two parameter bytes and both
// quantiser matrices. WriteUserDataRecords and ParseParameterRecord share one layout: the flags
// byte bits 0x20, 0x10, 0x08 and 0x02 select the optional bytes in that order, and matrices travel
// in zigzag order both ways. The time-code pair converts frame numbers using a whole number of
// pictures per second rounded from the rate.
bool MpegFrameRateUnset(const MpegStreamSettings& s)
{
    // Compared bit for bit rather than with ==, so only the exact sentinel pattern counts as
    // unset.
    const double notSet = kMpegFrameRateNotSet;
    return std::memcmp(&s.frameRate, &notSet, sizeof(double)) == 0;
}

void MpegFillReaderDefaults(MpegStreamSettings* pSettings, MpegPictureState* pState,
                            const MpegReaderDefaults& defaults)
{
    if (pSettings) {
        MpegStreamSettings& s = *pSettings;
        // Only a field still holding kMpegNotSet is replaced; values the caller set survive.
        auto fill = [](uint8_t& field, uint8_t value) {
            if (field == kMpegNotSet)
                field = value;
        };
        fill(s.structure, 0);
        fill(s.flagC, 0);
        fill(s.groupMode, defaults.groupMode);
        fill(s.groupParam, defaults.groupParam);
        fill(s.paramA, defaults.paramA);
        fill(s.paramB, defaults.paramB);
        fill(s.hasMatrices, 0);
        // A default modeFlag of kMpegNotSet leaves the setting as it is, even when it is unset.
        if (defaults.modeFlag != kMpegNotSet)
            fill(s.modeFlag, defaults.modeFlag);
        // A default rate of 0 or below leaves the rate untouched.
        if (defaults.frameRate > 0 && MpegFrameRateUnset(s))
            s.frameRate = defaults.frameRate;
    }
    if (pState)
        pState->time = 0.0;
}

int CreateMpegStreamReader(CMpegStreamReader** ppReader, MpegStreamSettings* pSettings,
                           MpegPictureState* pState, MpegBlockCoefficients* pCoefs)
{
    if (!ppReader || !pSettings || !pState || !pCoefs)
        return 2;
    *ppReader = nullptr;
    const int8_t type = static_cast<int8_t>(pSettings->streamType);
    // Every case returns 0 even when the allocation failed, so the caller must check *ppReader.
    switch (type) {
    case MPEG_STREAM_MPEG4:
        *ppReader = new (std::nothrow) CMpeg4StreamReader(pSettings, pState, pCoefs);
        return 0;
    case MPEG_STREAM_MPEG1:
        *ppReader = new (std::nothrow) CMpeg1StreamReader(pSettings, pState, pCoefs);
        return 0;
    case MPEG_STREAM_MPEG2:
        *ppReader = new (std::nothrow) CMpeg2StreamReader(pSettings, pState, pCoefs);
        return 0;
    case MPEG_STREAM_H263:
        *ppReader = new (std::nothrow) CH263StreamReader(pSettings, pState, pCoefs);
        return 0;
    case MPEG_STREAM_H261:
        *ppReader = new (std::nothrow) CH261StreamReader(pSettings, pState, pCoefs);
        return 0;
    default:
        // Every other type: the intermediate format.
        *ppReader = new (std::nothrow) CIntermediateStreamReader(pSettings, pState, pCoefs);
        return 0;
    }
}

int CreateMpegStreamWriter(CMpegStreamWriter** ppWriter, MpegStreamSettings* pSettings,
                           MpegPictureState* pState, MpegBlockCoefficients* pCoefs, int nOutputType)
{
    if (!ppWriter)
        return 2;
    *ppWriter = nullptr;
    // Only the low byte selects the back end, e.g. 0x104 gives 4 (MPEG-4), and the truncated value
    // is passed on.
    const uint8_t type = static_cast<uint8_t>(nOutputType);
    if (type == 8)
        *ppWriter = new (std::nothrow) CJpegStreamWriter(pSettings, pState, pCoefs, type);
    else if (type == 0)
        *ppWriter = new (std::nothrow) CMpeg1StreamWriter(pSettings, pState, pCoefs, type);
    else if (type == 1)
        *ppWriter = new (std::nothrow) CMpeg2StreamWriter(pSettings, pState, pCoefs, type);
    else if (type == 2)
        *ppWriter = new (std::nothrow) CH261StreamWriter(pSettings, pState, pCoefs, type);
    else if (type == 3)
        *ppWriter = new (std::nothrow) CH263StreamWriter(pSettings, pState, pCoefs, type);
    else if (type == 4)
        *ppWriter = new (std::nothrow) CMpeg4StreamWriter(pSettings, pState, pCoefs, type);
    else if (type == 5)
        *ppWriter = new (std::nothrow) CMpeg4TextureCopyWriter(pSettings, pState, pCoefs, type);
    else // 6, 7 and 9 to 255: the intermediate format
        *ppWriter = new (std::nothrow) CIntermediateStreamWriter(pSettings, pState, pCoefs, type);
    // The only way to get 2 besides a NULL ppWriter: the allocation returned NULL.
    return *ppWriter ? 0 : 2;
}

int CreateMpegStreamReaderEntry(CMpegStreamReader** ppReader, MpegStreamSettings* pSettings,
                                MpegPictureState* pState, MpegBlockCoefficients* pCoefs)
{
    return CreateMpegStreamReader(ppReader, pSettings, pState, pCoefs);
}

int CreateMpegStreamWriterEntry(CMpegStreamWriter** ppWriter, MpegStreamSettings* pSettings,
                                MpegPictureState* pState, MpegBlockCoefficients* pCoefs,
                                int nOutputType)
{
    return CreateMpegStreamWriter(ppWriter, pSettings, pState, pCoefs, nOutputType);
}

int32_t ParameterRecordDuration(double dFrameRate)
{
    // Non-positive and NaN rates give 1001.
    if (!(dFrameRate > 0.0))
        return 1001;
    // The 1e-6 keeps a quotient such as 1000.9999999 (from 30000/1001 fps) from truncating to
    // 1000. The clamp keeps the result in 1..32767, which fits the 15-bit field.
    const double d = 30000.0 / dFrameRate + 1e-6;
    return d >= 32767.0 ? 32767 : (d < 1.0 ? 1 : static_cast<int32_t>(d));
}

void CMpegStreamWriter::WriteUserDataRecords(const char* pText, uint8_t nDefaultParam, bool bModeBit,
                                             uint8_t nDefaultGroupMode)
{
    AlignBits(0);
    // PutBits(24, 1) emits 00 00 01, and 0xB2 completes the user-data start code.
    PutBits(24, 1);
    PutBits(8, 0xB2);
    if (pText && pText[0]) {
        // Text: a leading 0xFF marks a 10-byte head carried as it is (zeros
        // included); the rest up to its terminating zero, at most 127 bytes in all.
        PutByte(0xF1);
        int i = 0;
        // With a leading 0xFF the first ten bytes are copied unconditionally, zeros included.
        // Copying then continues from index 10 up to the terminating zero or index 127.
        if (static_cast<uint8_t>(pText[0]) == 0xFF) {
            for (; i < 10; ++i)
                PutByte(static_cast<uint8_t>(pText[i]));
        }
        for (; i < 127 && pText[i]; ++i)
            PutByte(static_cast<uint8_t>(pText[i]));
        PutByte(0);
    }
    const MpegStreamSettings* s = m_pSettings;
    // Omitted exactly when the parser would assume it, provided nDefaultGroupMode is 3 as the
    // parser hard-codes.
    const bool bStructure = s && !(s->groupMode == nDefaultGroupMode && s->groupParam == 1);
    const bool bParamA = s && s->paramA != nDefaultParam;
    const bool bParamB = s && s->paramB != nDefaultParam;
    const bool bFlagC = s && s->flagC != 0;
    const bool bMatrices = s && s->hasMatrices != 0;
    PutByte(0xF0);
    // 0xC0 always sets 0x40, so the timing, width and height block is always written. The parser
    // reads that block only when 0x40 is set.
    PutByte(static_cast<uint8_t>(0xC0 | (bStructure ? 0x20 : 0) | (bParamA ? 0x10 : 0) |
                                 (bParamB ? 0x08 : 0) | (bFlagC ? 0x04 : 0) | (bMatrices ? 0x02 : 0)));
    PutByte(0x80);
    const int32_t duration = ParameterRecordDuration(s ? s->frameRate : 29.97);
    // For example, 25 fps gives duration 1200; with the mode bit the field is 0x84B0.
    PutBits(16, (bModeBit ? 0x8000u : 0u) | static_cast<uint32_t>(duration & 0x7FFF));
    // Sizes of 256 macroblocks or more do not fit: the low byte is kept.
    PutByte(static_cast<uint8_t>(s ? s->widthMb : 0));
    PutByte(static_cast<uint8_t>(s ? s->heightMb : 0));
    if (bStructure)
        PutByte(static_cast<uint8_t>(0x80 | ((s->groupMode & 7) << 4) | (s->groupParam & 15)));
    if (bParamA)
        PutByte(static_cast<uint8_t>(0x80 | s->paramA));
    if (bParamB)
        PutByte(static_cast<uint8_t>(0x80 | s->paramB));
    if (bMatrices) {
        for (int k = 0; k < 64; ++k)
            PutByte(s->intraMatrix[g_mpegZigzag[k]]);
        for (int k = 0; k < 64; ++k)
            PutByte(s->nonIntraMatrix[g_mpegZigzag[k]]);
    }
}

int ParseParameterRecord(MpegBitReader& bits, MpegStreamSettings* pSettings, uint8_t nDefaultParam,
                         int* pModeBit)
{
    if (bits.BitsLeft() < 24)
        return MPEG_READ_NEED_DATA;
    // Peek(16) & 0xFF is the second byte, the flags after the 0xF0 marker.
    const uint32_t flags = bits.Peek(16) & 0xFF;
    // The full record length is computed before anything is consumed, so a short buffer leaves the
    // reader untouched. For example, flags 0xC2 need 24 + 32 + 1024 = 1080 bits.
    uint64_t need = 24;
    if (flags & 0x40)
        need += 32;
    for (uint32_t bit : {0x20u, 0x10u, 0x08u})
        if (flags & bit)
            need += 8;
    if (flags & 0x02)
        need += 1024;
    if (bits.BitsLeft() < need)
        return MPEG_READ_NEED_DATA;
    bits.Skip(24); // 0xF0, flags, 0x80
    // Works on a copy, so an early return leaves *pSettings unchanged.
    MpegStreamSettings s{};
    if (pSettings)
        s = *pSettings;
    int mode = 0;
    if (flags & 0x40) {
        mode = static_cast<int>(bits.Read1());
        const uint32_t duration = bits.Read(15);
        // A duration of 0 keeps the previous rate; 1001 gives 29.97 fps.
        if (duration)
            s.frameRate = 30000.0 / duration;
        const int32_t w = static_cast<int32_t>(bits.Read(8));
        const int32_t h = static_cast<int32_t>(bits.Read(8));
        // A record never makes the picture size unknown or empty.
        if (w > 0 && h > 0) {
            s.widthMb = w;
            s.heightMb = h;
        }
    }
    // An absent structure byte means mode 3 with parameter 1, the case the writer omits by
    // default.
    s.groupMode = 3;
    s.groupParam = 1;
    if (flags & 0x20) {
        const uint32_t v = bits.Read(8);
        s.groupMode = static_cast<uint8_t>((v >> 4) & 7);
        s.groupParam = static_cast<uint8_t>(v & 15);
    }
    s.paramA = (flags & 0x10) ? static_cast<uint8_t>(bits.Read(8) & 0x7F) : nDefaultParam;
    s.paramB = (flags & 0x08) ? static_cast<uint8_t>(bits.Read(8) & 0x7F) : nDefaultParam;
    s.flagC = (flags & 0x04) ? 1 : 0;
    if (flags & 0x02) {
        s.hasMatrices = 1;
        for (int k = 0; k < 64; ++k)
            s.intraMatrix[g_mpegZigzag[k]] = static_cast<uint8_t>(bits.Read(8));
        for (int k = 0; k < 64; ++k)
            s.nonIntraMatrix[g_mpegZigzag[k]] = static_cast<uint8_t>(bits.Read(8));
        // Checked after all 128 weights are read; any zero returns MPEG_READ_SYNTAX before the
        // settings are written.
        for (int k = 0; k < 64; ++k)
            if (s.intraMatrix[k] == 0 || s.nonIntraMatrix[k] == 0)
                return MPEG_READ_SYNTAX; // a weight of 0 would wipe the coefficient out
    }
    if (pSettings)
        *pSettings = s;
    if (pModeBit)
        *pModeBit = mode;
    return MPEG_READ_OK;
}

namespace {
int PicturesPerSecond(double dFrameRate)
{
    // Rounds to nearest, e.g. 29.97 becomes 30. NaN fails r >= 1.0, and rates above 999.5 also
    // fall back to 1.
    const double r = dFrameRate + 0.5;
    if (!(r >= 1.0) || r > 1000.0)
        return 1; // guards a division by zero for a rate below 0.5
    return static_cast<int>(r);
}
} // namespace

int32_t PackTimeCode(int32_t nFrame, double dFrameRate)
{
    const int32_t r = PicturesPerSecond(dFrameRate);
    // For example, frame 108000 at 29.97 fps (r = 30) gives pictures 0 and s 3600. That yields
    // seconds 0, minutes 0 and hours 1, so the code is 0x81000.
    const int32_t pictures = nFrame % r;
    const int32_t s = (nFrame - pictures) / r;
    const int32_t seconds = s % 60;
    const int32_t m = (s - seconds) / 60;
    const int32_t minutes = m % 60;
    const int32_t hours = ((m - minutes) / 60) % 24;
    // Layout: pictures in bits 0–5, seconds 6–11, an always-set bit 12, minutes 13–18, hours
    // 19–23. Hours wrap at 24.
    return (pictures & 63) | ((seconds & 63) << 6) | (1 << 12) | ((minutes & 63) << 13) |
           ((hours & 31) << 19);
}

int32_t UnpackTimeCode(int32_t nCode, double dFrameRate)
{
    const int32_t r = PicturesPerSecond(dFrameRate);
    // Inverts PackTimeCode and ignores bit 12, e.g. 0x81000 with r = 30 gives 3600 × 30 = 108000.
    return (((nCode >> 19) % 24) * 3600 + ((nCode >> 13) & 63) * 60 + ((nCode >> 6) & 63)) * r +
           (nCode & 63);
}
