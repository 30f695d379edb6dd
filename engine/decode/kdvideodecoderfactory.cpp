// The factory apart from the interface, so that a module that brings its own
// decoder links none of the others (nor the libraries behind them).
#include "engine/decode/kdh263decoder.h"
#include "engine/decode/kdh264decoder.h"
#include "engine/decode/kdmjpegdecoder.h"
#include "engine/decode/kdmpeg4decoder.h"
#include "engine/decode/kdmxpegdecoder.h"
#include "engine/decode/kdrawrgb24decoder.h"
#include "engine/decode/kdrawyuy2decoder.h"
#include "engine/decode/kdvideodecoder.h"
#include "engine/decode/kdvivotekdecoder.h"

#include <new>

// H.263 (9, 13) gets its decoder, which only writes YUY2: an RGB24 output does
// not select it. The VIVOTEK types (14, 15, 16) get their decoders, which
// decline to initialise without the vendor's library.
CKDVideoDecoder* CreateVideoDecoder(unsigned streamType)
{
    switch (streamType) {
    case STREAM_TYPE_RGB24: return new (std::nothrow) CKDRawRGB24Decoder;
    case STREAM_TYPE_YUY2: return new (std::nothrow) CKDRawYUY2Decoder;
    case STREAM_TYPE_MJPEG:
    case STREAM_TYPE_ZIKD: return new (std::nothrow) CKDMjpegDecoder;
    case STREAM_TYPE_MPEG4:
    case STREAM_TYPE_ZKD3: return new (std::nothrow) CKDMpeg4Decoder(false);
    case STREAM_TYPE_ZMP4: return new (std::nothrow) CKDMpeg4Decoder(true);
    case STREAM_TYPE_H263:
    case STREAM_TYPE_Z263: return new (std::nothrow) CKDH263Decoder;
    case STREAM_TYPE_ZV3K: return new (std::nothrow) CKDVivoTekV3KDecoder;
    case STREAM_TYPE_ZV6K: return new (std::nothrow) CKDVivoTekV6KDecoder;
    case STREAM_TYPE_ZV7K: return new (std::nothrow) CKDVivoTekV7KDecoder;
    case STREAM_TYPE_Z264: return new (std::nothrow) CKDH264Decoder;
    case STREAM_TYPE_ZXPG: return new (std::nothrow) CKDMxPEGDecoder;
    default: return nullptr;
    }
}
