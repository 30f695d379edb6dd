/*
 * Implements the audio decoder base's default output format, always 16-bit PCM at the rate and
 * channels Initialize was given, and the factory that turns a decoder type into a new concrete
 * decoder.
 */
#include "engine/decode/kdaudiodecoder.h"

#include "engine/decode/kdg711decoder.h"
#include "engine/decode/kdg726decoder.h"
#include "engine/decode/kdoutputformat.h"
#include "engine/decode/kdvivotekdecoder.h"

HRESULT CKDAudioDecoder::SelectOutputFormat(const int* formats, int count, int* chosen)
{
    return SelectFirstOutputFormat(formats, count, chosen, m_nOutputFormat,
                                   [this](int format) { return IsOutputFormatSupported(format); });
}

bool CKDAudioDecoder::IsOutputFormatSupported(int format)
{
    return static_cast<uint32_t>(format) == OUTPUT_FORMAT_PCM;
}

int CKDAudioDecoder::GetOutputFormat(int* channels, int* rate, int* bits)
{
    if (channels) *channels = m_nChannels;
    if (rate) *rate = m_nRate;
    // Always 16, whatever bit depth the coded input declared.
    if (bits) *bits = 16;
    return static_cast<int>(OUTPUT_FORMAT_PCM);
}

CKDAudioDecoder* CreateAudioDecoder(unsigned decoderType)
{
    switch (decoderType) {
    case AUDIO_DECODER_G726:
        // The two G.726 types build the same class and differ only in the constructor argument.
        return new CKDG726Decoder(1);
    case AUDIO_DECODER_G711:
        return new CKDG711Decoder();
    case AUDIO_DECODER_G726_MSB:
        return new CKDG726Decoder(0);
    case AUDIO_DECODER_FAAC:
        return new CKDFaacAudioDecoder();
    case AUDIO_DECODER_F729:
        return new CKDF729AudioDecoder();
    // Unknown types, and the codec values themselves, give no decoder.
    default:
        return nullptr;
    }
}
