#include "engine/kdaudiodecoder.h"

HRESULT CKDAudioDecoder::SelectOutputFormat(const int* formats, int count, int* chosen)
{
    for (int i = 0; formats && i < count; ++i) {
        if (IsOutputFormatSupported(formats[i])) {
            m_nOutputFormat = formats[i];
            if (chosen)
                *chosen = m_nOutputFormat;
            return S_OK;
        }
    }
    m_nOutputFormat = 0;
    if (chosen)
        *chosen = 0;
    return E_FAIL;
}

// The G.726, G.711 and VIVOTEK audio decoders are not part of this build yet:
// no audio decoder type makes a decoder, so such audio is not heard.
CKDAudioDecoder* CreateAudioDecoder(unsigned decoderType)
{
    (void)decoderType;
    return nullptr;
}
