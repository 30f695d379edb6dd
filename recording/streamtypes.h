// Codes that travel with every frame: what the payload holds (StreamType),
// which audio codec (AudioCodec), which audio decoder is wanted
// (AudioDecoderType = codec + 1), and the output formats that decoders, the
// render and the output adapters agree on (OutputFormat).
//
// The four are separate code spaces and separate enum types on purpose: some
// values coincide (0x80000001 is STREAM_TYPE_PCM, AUDIO_CODEC_G726,
// OUTPUT_FORMAT_PCM) and must never be mixed up; comparing two different enum
// types draws a compiler warning. All are unscoped with a 32-bit unsigned
// underlying type, so they store into and compare with the uint32_t fields of
// FrameInfo without casts.
#pragma once

#include <cstdint>

// Four characters as one little-endian 32-bit value ('Z','2','6','4' ->
// 0x3436325A): the form in which stream tags and AVI FourCCs are compared.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

enum StreamType : uint32_t {
    STREAM_TYPE_NONE = 0,          // not a recognised packet; no decoder
    STREAM_TYPE_LIVE_PACKET = 2,   // raw live packet: FrameHeader + payload, not yet classified
    STREAM_TYPE_RGB24 = 4,         // uncompressed RGB24 picture
    STREAM_TYPE_YUY2 = 5,          // uncompressed YUY2 picture (backward-play pictures)
    STREAM_TYPE_MJPEG = 6,         // Motion JPEG (AVI "mjpg"/"MJPG", every .ikd frame)
    STREAM_TYPE_MPEG4 = 8,         // MPEG-4 Part 2 on the own library (AVI "DX50", .kd3 video)
    STREAM_TYPE_H263 = 9,          // H.263 (AVI "i263")
    STREAM_TYPE_ZIKD = 10,         // recorder's Motion JPEG
    STREAM_TYPE_ZKD3 = 11,         // recorder's MPEG-4, own library
    STREAM_TYPE_ZMP4 = 12,         // recorder's MPEG-4, decoder-kit back end
    STREAM_TYPE_Z263 = 13,         // recorder's H.263
    STREAM_TYPE_ZV3K = 14,         // VIVOTEK 3000-series video
    STREAM_TYPE_ZV6K = 15,         // VIVOTEK 6000-series video
    STREAM_TYPE_ZV7K = 16,         // VIVOTEK 7000-series video
    STREAM_TYPE_Z264 = 17,         // H.264
    STREAM_TYPE_ZXPG = 18,         // MxPEG
    STREAM_TYPE_AUDIO = 0x80000000u,  // compressed audio; the codec is in AudioCodec
    STREAM_TYPE_PCM = 0x80000001u,    // PCM audio, played without a decoder
};

// Bit 31 of a stream type marks audio.
constexpr bool IsAudioStreamType(uint32_t streamType) { return (streamType & 0x80000000u) != 0; }

enum AudioCodec : uint32_t {
    AUDIO_CODEC_NONE = 0,              // unknown AVI format tag: the producer drops such frames
    AUDIO_CODEC_PCM = 0x80000000u,     // live tag "PCM\0", AVI tag 1 (with STREAM_TYPE_PCM)
    AUDIO_CODEC_G726 = 0x80000001u,    // G.726, codes packed LSB first: "G726", AVI 0x0045
    AUDIO_CODEC_G711 = 0x80000002u,    // G.711: "G711", AVI 7
    AUDIO_CODEC_G726_MSB = 0x80000003u,  // G.726, codes packed MSB first: "F726"/"Z726", AVI 0xF726
    AUDIO_CODEC_FAAC = 0x80000004u,    // VIVOTEK audio packets (AAC among them): "FAAC", AVI 0xFAAC
    AUDIO_CODEC_F729 = 0x80000005u,    // VIVOTEK audio packets: "F729", AVI 0xF729
};

// The audio decoder selector stored in FrameInfo::nDecoderType: codec + 1.
enum AudioDecoderType : uint32_t {
    AUDIO_DECODER_NONE = 0,
    AUDIO_DECODER_G726 = 0x80000002u,      // CKDG726Decoder, LSB first
    AUDIO_DECODER_G711 = 0x80000003u,      // CKDG711Decoder
    AUDIO_DECODER_G726_MSB = 0x80000004u,  // CKDG726Decoder, MSB first
    AUDIO_DECODER_FAAC = 0x80000005u,      // CKDFaacAudioDecoder
    AUDIO_DECODER_F729 = 0x80000006u,      // CKDF729AudioDecoder
};

constexpr AudioDecoderType AudioDecoderTypeFromCodec(AudioCodec codec)
{
    return codec == AUDIO_CODEC_NONE ? AUDIO_DECODER_NONE
                                     : static_cast<AudioDecoderType>(static_cast<uint32_t>(codec) + 1u);
}

enum OutputFormat : uint32_t {
    OUTPUT_FORMAT_NONE = 0,
    OUTPUT_FORMAT_RGB24 = 1,            // B, G, R per pixel
    OUTPUT_FORMAT_RGB32 = 2,            // B, G, R, unused per pixel
    OUTPUT_FORMAT_YUY2 = 0x32595559u,   // FourCC "YUY2": Y0, U, Y1, V per pixel pair
    OUTPUT_FORMAT_PCM = 0x80000001u,    // 16-bit signed little-endian PCM (audio decoders)
};

// Bytes per pixel of a video output format: 3, 4 or 2; 0 for anything else.
constexpr int OutputFormatBytesPerPixel(uint32_t format)
{
    return format == OUTPUT_FORMAT_RGB24 ? 3 : format == OUTPUT_FORMAT_RGB32 ? 4 : format == OUTPUT_FORMAT_YUY2 ? 2 : 0;
}

namespace streamtypes_detail {
constexpr uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }
constexpr uint32_t UpperFourCC(uint32_t v)
{
    return Upper(static_cast<uint8_t>(v)) | (Upper(static_cast<uint8_t>(v >> 8)) << 8) |
           (Upper(static_cast<uint8_t>(v >> 16)) << 16) | (static_cast<uint32_t>(Upper(static_cast<uint8_t>(v >> 24))) << 24);
}
}  // namespace streamtypes_detail

// Stream type of an AVI video stream from its handler FourCC. "mjpg", "MJPG"
// and "DX50" match byte for byte; the recorder's own handlers match without
// regard to case. An unknown handler gives STREAM_TYPE_NONE.
constexpr StreamType StreamTypeFromAviHandler(uint32_t fourcc)
{
    if (fourcc == MakeFourCC('m', 'j', 'p', 'g') || fourcc == MakeFourCC('M', 'J', 'P', 'G'))
        return STREAM_TYPE_MJPEG;
    if (fourcc == MakeFourCC('D', 'X', '5', '0'))
        return STREAM_TYPE_MPEG4;
    const uint32_t u = streamtypes_detail::UpperFourCC(fourcc);
    if (u == MakeFourCC('I', '2', '6', '3')) return STREAM_TYPE_H263;
    if (u == MakeFourCC('Z', 'I', 'K', 'D')) return STREAM_TYPE_ZIKD;
    if (u == MakeFourCC('Z', 'K', 'D', '3')) return STREAM_TYPE_ZKD3;
    if (u == MakeFourCC('Z', 'M', 'P', '4')) return STREAM_TYPE_ZMP4;
    if (u == MakeFourCC('Z', '2', '6', '3')) return STREAM_TYPE_Z263;
    if (u == MakeFourCC('Z', 'V', '3', 'K')) return STREAM_TYPE_ZV3K;
    if (u == MakeFourCC('Z', 'V', '6', 'K')) return STREAM_TYPE_ZV6K;
    if (u == MakeFourCC('Z', 'V', '7', 'K')) return STREAM_TYPE_ZV7K;
    if (u == MakeFourCC('Z', '2', '6', '4')) return STREAM_TYPE_Z264;
    if (u == MakeFourCC('Z', 'X', 'P', 'G')) return STREAM_TYPE_ZXPG;
    return STREAM_TYPE_NONE;
}

// Audio codec of an AVI audio stream (WAVEFORMATEX wFormatTag) other than
// PCM (tag 1, which is STREAM_TYPE_PCM); AUDIO_CODEC_NONE for any other tag.
constexpr AudioCodec AudioCodecFromWaveFormatTag(uint16_t tag)
{
    switch (tag) {
    case 0x0001: return AUDIO_CODEC_PCM;
    case 0x0045: return AUDIO_CODEC_G726;
    case 0x0007: return AUDIO_CODEC_G711;
    case 0xF726: return AUDIO_CODEC_G726_MSB;
    case 0xFAAC: return AUDIO_CODEC_FAAC;
    case 0xF729: return AUDIO_CODEC_F729;
    default: return AUDIO_CODEC_NONE;
    }
}

// Codes of a live packet from the stream tag of its FrameHeader (the first
// four bytes as one little-endian value). Video tags give their stream type
// and AUDIO_CODEC_NONE; audio tags give STREAM_TYPE_AUDIO and the codec.
// Returns false for an unknown tag (the packet is dropped).
constexpr bool StreamCodesFromLiveTag(uint32_t tag, StreamType* pType, AudioCodec* pCodec)
{
    StreamType type = STREAM_TYPE_AUDIO;
    AudioCodec codec = AUDIO_CODEC_NONE;
    switch (tag) {
    case MakeFourCC('Z', 'I', 'K', 'D'): type = STREAM_TYPE_ZIKD; break;
    case MakeFourCC('Z', 'V', '3', 'K'): type = STREAM_TYPE_ZV3K; break;
    case MakeFourCC('Z', 'V', '6', 'K'): type = STREAM_TYPE_ZV6K; break;
    case MakeFourCC('Z', 'M', 'P', '4'): type = STREAM_TYPE_ZMP4; break;
    case MakeFourCC('Z', '2', '6', '4'): type = STREAM_TYPE_Z264; break;
    case MakeFourCC('Z', 'X', 'P', 'G'): type = STREAM_TYPE_ZXPG; break;
    case MakeFourCC('P', 'C', 'M', '\0'): codec = AUDIO_CODEC_PCM; break;
    case MakeFourCC('G', '7', '2', '6'): codec = AUDIO_CODEC_G726; break;
    case MakeFourCC('G', '7', '1', '1'): codec = AUDIO_CODEC_G711; break;
    case MakeFourCC('F', '7', '2', '6'):
    case MakeFourCC('Z', '7', '2', '6'): codec = AUDIO_CODEC_G726_MSB; break;
    case MakeFourCC('F', 'A', 'A', 'C'): codec = AUDIO_CODEC_FAAC; break;
    case MakeFourCC('F', '7', '2', '9'): codec = AUDIO_CODEC_F729; break;
    default: return false;
    }
    if (pType) *pType = type;
    if (pCodec) *pCodec = codec;
    return true;
}
