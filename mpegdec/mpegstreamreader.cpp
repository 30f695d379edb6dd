// Factories of the reader and writer families, and the GOP time code.
#include "mpegdec/mpegstreamreader.h"

#include <cstring>
#include <new>

#include "mpegdec/h261reader.h"
#include "mpegdec/h263reader.h"
#include "mpegdec/h26xwriter.h"
#include "mpegdec/jpegwriter.h"
#include "mpegdec/mpeg12writer.h"
#include "mpegdec/mpeg12reader.h"
#include "mpegdec/mpeg4reader.h"

bool MpegFrameRateUnset(const MpegStreamSettings& s)
{
    const double notSet = kMpegFrameRateNotSet;
    return std::memcmp(&s.frameRate, &notSet, sizeof(double)) == 0;
}

void MpegFillReaderDefaults(MpegStreamSettings* pSettings, MpegPictureState* pState,
                            const MpegReaderDefaults& defaults)
{
    if (pSettings) {
        MpegStreamSettings& s = *pSettings;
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
        if (defaults.modeFlag != kMpegNotSet)
            fill(s.modeFlag, defaults.modeFlag);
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
        return 2; // the other readers are not part of this build
    }
}

int CreateMpegStreamWriter(CMpegStreamWriter** ppWriter, MpegStreamSettings* pSettings,
                           MpegPictureState* pState, MpegBlockCoefficients* pCoefs, int nOutputType)
{
    if (!ppWriter)
        return 2;
    *ppWriter = nullptr;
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
    else
        return 2; // the other back ends are not part of this build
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

namespace {
int PicturesPerSecond(double dFrameRate)
{
    const double r = dFrameRate + 0.5;
    if (!(r >= 1.0) || r > 1000.0)
        return 1; // guards a division by zero for a rate below 0.5
    return static_cast<int>(r);
}
} // namespace

int32_t PackTimeCode(int32_t nFrame, double dFrameRate)
{
    const int32_t r = PicturesPerSecond(dFrameRate);
    const int32_t pictures = nFrame % r;
    const int32_t s = (nFrame - pictures) / r;
    const int32_t seconds = s % 60;
    const int32_t m = (s - seconds) / 60;
    const int32_t minutes = m % 60;
    const int32_t hours = ((m - minutes) / 60) % 24;
    return (pictures & 63) | ((seconds & 63) << 6) | (1 << 12) | ((minutes & 63) << 13) |
           ((hours & 31) << 19);
}

int32_t UnpackTimeCode(int32_t nCode, double dFrameRate)
{
    const int32_t r = PicturesPerSecond(dFrameRate);
    return (((nCode >> 19) % 24) * 3600 + ((nCode >> 13) & 63) * 60 + ((nCode >> 6) & 63)) * r +
           (nCode & 63);
}
