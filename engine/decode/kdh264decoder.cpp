/*
 * Selects libavcodec's H.264 codec for the shared base, which does the decoding.
 */
#include "engine/decode/kdh264decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

CKDH264Decoder::CKDH264Decoder() : CKDAVCodecVideoDecoder(AV_CODEC_ID_H264, false, "CKDH264Decoder")
{
}

CKDH264Decoder::~CKDH264Decoder() = default;
