#include "engine/decode/kdaudiodecoder.h"

#include "engine/decode/kdoutputformat.h"

HRESULT CKDAudioDecoder::SelectOutputFormat(const int* formats, int count, int* chosen)
{
    return SelectFirstOutputFormat(formats, count, chosen, m_nOutputFormat,
                                   [this](int format) { return IsOutputFormatSupported(format); });
}

// The G.726, G.711 and VIVOTEK audio decoders are not part of this build yet:
// no audio decoder type makes a decoder, so such audio is not heard.
CKDAudioDecoder* CreateAudioDecoder(unsigned decoderType)
{
    (void)decoderType;
    return nullptr;
}
