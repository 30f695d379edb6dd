/*
 * Decodes G.726 ADPCM audio into 16-bit PCM with CG726Codec. The type checks accept audio with
 * either bit-order subtype, and GetMediaType offers only mono 8000 Hz PCM. The input's
 * CompleteConnect stores the WAVEFORMATEX and the bit order that DecideBufferSize, StartStreaming
 * and Transform all read, so the input must be connected before the buffer is sized or streaming
 * starts.
 */
#include "filters/g726/g726filter.h"

#include "filters/common/videofilter.h"  // DebugLog

#include <new>

const CLSID CLSID_G726 = {0x369383F8, 0xC8B7, 0x42E1, {0x81, 0x9E, 0xD4, 0x7E, 0x3A, 0xBA, 0xD4, 0xBC}};

namespace {
const GUID kSubLE = FourCCGuid(WAVE_FORMAT_G726_LE);
const GUID kSubBE = FourCCGuid(WAVE_FORMAT_G726_BE);
const REGPINTYPES kIn[] = {{&MEDIATYPE_Audio, &kSubLE}, {&MEDIATYPE_Audio, &kSubBE}};
const REGPINTYPES kOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const REGFILTERPINS kPins[] = {
    InputPinRecord(kIn),
    OutputPinRecord(kOut),
};

// A null type is refused; both bit orders pass.
bool IsInput(const CMediaType* mt)
{
    return mt && mt->majortype == MEDIATYPE_Audio && (mt->subtype == kSubLE || mt->subtype == kSubBE);
}
}  // namespace

const AMOVIESETUP_FILTER sudG726 = {&CLSID_G726, "Norvale G726 BE/LE Audio Decoder", MERIT_PREFERRED, 2, kPins};

CG726TF::CG726TF() : CTransformFilter("CG726TF") {}

CTransformFilter* CG726TF::CreateInstance(void*, HRESULT* phr)
{
    return NewFilterInstance<CG726TF>(phr);
}

HRESULT CG726TF::CheckInputType(const CMediaType* mtIn)
{
    DebugLog(1, "CG726TF: CheckInputType got called.\n");
    return IsInput(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CG726TF::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    DebugLog(1, "CG726TF: CheckTransform got called.\n");
    return IsInput(mtIn) && mtOut && mtOut->majortype == MEDIATYPE_Audio && mtOut->subtype == MEDIASUBTYPE_PCM
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CG726TF::GetMediaType(int iPosition, CMediaType* pmt)
{
    WaveFormat in;
    const HRESULT hr = AudioGetMediaTypeStart(*this, iPosition, pmt, &in);
    if (hr != S_OK)
        return hr;
    // The output type is fixed, whatever rate or channel count the input declares.
    return MakePcmType(1, 8000, pmt) ? S_OK : E_FAIL;
}

HRESULT CG726TF::CompleteConnect(PIN_DIRECTION direction)
{
    const CMediaType* mt = direction == PINDIR_INPUT ? InputType() : OutputType();
    // A type without a readable WAVEFORMATEX leaves the stored format as it was and still lets the
    // connection complete.
    if (!mt || !(mt->formattype == FORMAT_WaveFormatEx))
        return S_OK;
    WaveFormat wf;
    if (!ReadWaveFormat(mt->Format(), mt->FormatLength(), &wf))
        return S_OK;
    DebugLog(1, direction == PINDIR_INPUT ? "Input CompleteConnect:\n" : "Ouput CompleteConnect:\n");
    if (direction == PINDIR_INPUT) {
        m_wfIn = wf;
        // Any tag other than 0x0045 is decoded as most-significant-bit first.
        m_bLittleEndian = wf.wFormatTag == WAVE_FORMAT_G726_LE;
    }
    return S_OK;
}

HRESULT CG726TF::DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    DebugLog(1, "DecideBufferSize: get called.\n");
    if (!pAlloc || !pProp)
        return E_POINTER;
    // 20 x the input byte rate; a rate beyond 40 kbit/s is not G.726.
    if (m_wfIn.nAvgBytesPerSec == 0 || m_wfIn.nAvgBytesPerSec > 5000)
        return E_FAIL;
    pProp->cBuffers = 1;
    // At 32 kbit/s the byte rate is 4000, so the buffer is 80000 bytes; at the 5000 ceiling it is
    // 100000.
    pProp->cbBuffer = long(20 * m_wfIn.nAvgBytesPerSec);
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = pAlloc->SetProperties(*pProp, &actual);
    if (FAILED(hr))
        return hr;
    // A grant smaller than asked for fails the connection.
    return actual.cbBuffer < pProp->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CG726TF::StartStreaming()
{
    // Losses are counted per streaming run.
    m_nLostSamples = 0;
    // A stream the decoder cannot take is refused rather than played silent.
    const int bitRate = int(m_wfIn.nSamplesPerSec) * int(m_wfIn.wBitsPerSample);
    if (!m_decoder.Open(m_wfIn.nChannels, int(m_wfIn.nSamplesPerSec), bitRate, m_bLittleEndian ? 1 : 0))
        return E_FAIL;
    return S_OK;
}

HRESULT CG726TF::StopStreaming()
{
    return S_OK;
}

HRESULT CG726TF::Transform(CMediaSample* pIn, CMediaSample* pOut)
{
    if (!pIn || !pOut)
        return E_POINTER;
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    HRESULT hr;
    if (FAILED(hr = pIn->GetPointer(&in)))
        return hr;
    if (FAILED(hr = pOut->GetPointer(&out)))
        return hr;
    const long inLen = pIn->GetActualDataLength();
    const int bits = m_wfIn.wBitsPerSample;
    // A length that is a multiple of the code size holds whole groups of eight codes (3 bytes for
    // 3-bit codes, 5 for 5-bit); 2- and 4-bit codes always fit a byte evenly. A misaligned sample
    // returns S_FALSE without decoding.
    if ((bits == 3 || bits == 5) && inLen % bits != 0) {
        DebugLog(8, "Input aligement error: InLen = %ld!\n", inLen);
        return S_FALSE;
    }
    if (!m_decoder.IsOpen())
        return E_FAIL;
    size_t decoded = 0, written = 0;
    // Two bytes per 16-bit sample bound how many samples the decoder may write.
    const size_t maxSamples = size_t(pOut->GetSize()) / 2;
    m_decoder.DecodeBlock(reinterpret_cast<int16_t*>(out), maxSamples, in, size_t(inLen), &decoded, &written);
    // decoded counts samples, written counts bytes: 1000 decoded with 1600 bytes written adds 200
    // lost.
    if (decoded * 2 > written)
        m_nLostSamples += long(decoded - written / 2);  // did not fit the output: dropped, state kept in step
    pOut->SetActualDataLength(long(written));
    DebugLog(1, "InLen = %ld, nLen = %zu, OutLen = %zu.\n", inLen, decoded, written);
    // Preroll samples are decoded but answered with S_FALSE.
    return pIn->IsPreroll() ? S_FALSE : S_OK;
}
