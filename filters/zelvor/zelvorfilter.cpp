/*
 * Implements one filter class that decodes either video or audio with the same vendor decoder
 * object, chosen by the major type of its input connection. SetMediaType on the input pin sets
 * m_bAudio and the line-doubling flag, and later calls branch on m_bAudio: audio decodes straight
 * into the output sample, while video decodes into the private m_picture buffer and LayOut copies
 * it into the output, centred and, for 704x240 input with RGB24 output, line-doubled. The vendor
 * decoder is initialised by CompleteConnect on the output pin (or OnOutputChanged while
 * streaming), so the input must be connected first. Failed frames count in m_nFailures, and video
 * output samples always go out at full length.
 */
#include "filters/zelvor/zelvorfilter.h"

#include <algorithm>
#include <cstring>
#include <new>

const CLSID CLSID_Zelvor = {0xF5F2CE2F, 0xC516, 0x4428, {0x87, 0x58, 0x71, 0x78, 0xB1, 0xE1, 0xAB, 0xAB}};

namespace {
const GUID kV3K = FourCCGuid(FourCCCode('Z', 'V', '3', 'K'));
const GUID kV6K = FourCCGuid(FourCCCode('Z', 'V', '6', 'K'));
const GUID kV7K = FourCCGuid(FourCCCode('Z', 'V', '7', 'K'));
const GUID kV7J = FourCCGuid(FourCCCode('Z', 'V', '7', 'J'));
const GUID kAAC = FourCCGuid(0xFAAC);
const GUID kF729 = FourCCGuid(0xF729);
const GUID kF221 = FourCCGuid(0xF221);
const REGPINTYPES kVideoIn[] = {
    {&MEDIATYPE_Video, &kV3K}, {&MEDIATYPE_Video, &kV6K}, {&MEDIATYPE_Video, &kV7K}, {&MEDIATYPE_Video, &kV7J}};
const REGPINTYPES kVideoOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const REGPINTYPES kAudioIn[] = {{&MEDIATYPE_Audio, &kAAC}, {&MEDIATYPE_Audio, &kF729}, {&MEDIATYPE_Audio, &kF221}};
const REGPINTYPES kAudioOut[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const REGFILTERPINS kPins[] = {
    InputPinRecord(kVideoIn),
    OutputPinRecord(kVideoOut),
    InputPinRecord(kAudioIn),
    OutputPinRecord(kAudioOut),
};
}  // namespace

// 4 is the number of pin records in kPins: video in and out, audio in and out.
const AMOVIESETUP_FILTER sudZelvor = {&CLSID_Zelvor, "Norvale VivoTek AVDecoder", MERIT_NORMAL, 4, kPins};

// True only for audio of one of the three registered subtypes; a null type is false.
static bool IsAudioInput(const CMediaType* mt)
{
    return mt && mt->majortype == MEDIATYPE_Audio && (mt->subtype == kAAC || mt->subtype == kF729 || mt->subtype == kF221);
}

// ZV7J is registered (so the record stays as it always was) but refused:
// there is no decoder path for it.
CZelvorTF::CZelvorTF(std::unique_ptr<TextRasterizer> rasterizer)
    : CKDVideoTransformFilter("CZelvorTF", {kV3K, kV6K, kV7K}, {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24},
                              {kV3K, kV6K, kV7K}, std::move(rasterizer))
{
}

CTransformFilter* CZelvorTF::CreateInstance(void*, HRESULT* phr)
{
    if (phr) DebugLog(1, "CZelvorTF: CreateInstance got called.\n");
    return NewFilterInstance<CZelvorTF>(phr);
}

// Audio input is judged here alone, since the base filter was given only video subtypes; video
// input goes to the base.
HRESULT CZelvorTF::CheckInputType(const CMediaType* mtIn)
{
    if (mtIn && mtIn->majortype == MEDIATYPE_Audio) {
        DebugLog(1, "CZelvorTF: CheckInputType with audio interface.\n");
        return IsAudioInput(mtIn) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    DebugLog(1, "CZelvorTF: CheckInputType with video interface.\n");
    return CKDVideoTransformFilter::CheckInputType(mtIn);
}

// Audio input pairs only with PCM audio output.
HRESULT CZelvorTF::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    if (mtIn && mtIn->majortype == MEDIATYPE_Audio)
        return IsAudioInput(mtIn) && mtOut && mtOut->majortype == MEDIATYPE_Audio &&
                       mtOut->subtype == MEDIASUBTYPE_PCM
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    return CKDVideoTransformFilter::CheckTransform(mtIn, mtOut);
}

HRESULT CZelvorTF::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (!m_bAudio) {
        DebugLog(1, "CZelvorTF: GetMediaType with video interface.\n");
        return BaseGetMediaType(iPosition, pmt, m_bLineDouble ? 2 : 1);
    }
    // For audio the offered output is PCM with the input's channel count and sample rate.
    DebugLog(1, "CZelvorTF: GetMediaType with audio interface.\n");
    WaveFormat in;
    const HRESULT hr = AudioGetMediaTypeStart(*this, iPosition, pmt, &in);
    if (hr != S_OK)
        return hr;
    return MakePcmType(in.nChannels, in.nSamplesPerSec, pmt) ? S_OK : E_INVALIDARG;
}

HRESULT CZelvorTF::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt)
{
    // The mode is set only on the input side; output calls reuse it. Line doubling needs video
    // exactly 704 wide and 240 tall in either orientation: 704x-240 qualifies, 704x480 does not.
    if (direction == PINDIR_INPUT && pmt) {
        m_bAudio = pmt->majortype == MEDIATYPE_Audio;
        VideoInfo vi;
        m_bLineDouble = !m_bAudio && pmt->GetVideoInfo(&vi) && vi.bmiHeader.biWidth == 704 &&
                        (vi.bmiHeader.biHeight == 240 || vi.bmiHeader.biHeight == -240);
    }
    // Audio types skip the base class's video handling.
    if (m_bAudio)
        return S_OK;
    return CKDVideoTransformFilter::SetMediaType(direction, pmt);
}

HRESULT CZelvorTF::CompleteConnect(PIN_DIRECTION direction)
{
    // Audio input connection reads the wave format; the output connection starts the decoder's
    // audio side, cleaning up any earlier session first.
    if (m_bAudio) {
        if (direction == PINDIR_INPUT) {
            if (!ReadWaveFormat(InputType()->Format(), InputType()->FormatLength(), &m_wfIn))
                return E_INVALIDARG;
            DebugLog(1, "Input CompleteConnect:\n");
            DebugLog(1, "wFormatTag\t\t= 0x%x.\n", m_wfIn.wFormatTag);
            DebugLog(1, "nChannels\t\t= %d.\n", m_wfIn.nChannels);
            DebugLog(1, "nSamplesPerSec  = %d.\n", int(m_wfIn.nSamplesPerSec));
            return S_OK;
        }
        if (m_bInitialised)
            m_decoder.Cleanup();
        m_bInitialised = true;
        m_bReady = m_decoder.AudioInit();
        return m_bReady ? S_OK : E_FAIL;
    }
    if (direction == PINDIR_INPUT) {
        DebugLog(1, "Zelvor Video Input PIN CompleteConnect: width = %d, height = %d\n", m_biIn.biWidth,
                 m_biIn.biHeight);
        return S_OK;
    }
    DebugLog(1, "Zelvor Video Output PIN CompleteConnect: width = %d, height = %d, stride = %d\n", m_biOut.biWidth,
             m_biOut.biHeight, m_nStride);
    // A repeated output connection, such as one from OnOutputChanged, cleans up the previous
    // session first.
    if (m_bInitialised)
        m_decoder.Cleanup();
    m_bInitialised = true;
    // The vendor decoder delivers the output's own format: 24 or 32 bits.
    const int bits = m_biOut.biBitCount == 24 ? 24 : 32;
    const int h = m_biIn.biHeight < 0 ? -m_biIn.biHeight : m_biIn.biHeight;
    // The vendor decoder gets the input subtype's Data1, the absolute height, 3 or 4 bytes per
    // pixel and the line-doubling flag.
    m_bReady = m_decoder.Initialize(InputType()->subtype.Data1, m_biIn.biWidth, h, bits == 24 ? 3 : 4,
                                    m_bLineDouble ? 1 : 0);
    if (!m_bReady)
        return E_FAIL;
    // m_nRow is the undoubled packed row, e.g. 704 * 3 = 2112 bytes at RGB24, and m_picture holds
    // h such rows zero-filled: 704x240 gives 506880 bytes.
    m_nRow = m_biIn.biWidth * (bits / 8);
    m_picture.assign(size_t(m_nRow) * size_t(h), 0);
    SetOutputVideoInfoToController();
    return S_OK;
}

// A new output format while streaming (a renderer's request): the vendor
// decoder must deliver the new bit count.
void CZelvorTF::OnOutputChanged()
{
    // Only a video filter that is streaming reinitialises here.
    if (IsStreaming() && !m_bAudio)
        CompleteConnect(PINDIR_OUTPUT);
}

HRESULT CZelvorTF::DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    // The input must be connected first, as the size comes from its format.
    if (!InputConnected())
        return E_UNEXPECTED;
    if (!pAlloc || !pProp)
        return E_POINTER;
    int64_t size;
    if (m_bAudio) {
        // Audio: five times the input's average byte rate, e.g. 16000 bytes per second gives
        // 80000.
        size = 5 * int64_t(m_wfIn.nAvgBytesPerSec);
        DebugLog(1, "DecideBufferSize(Audio): called with cbAlign = %ld, cbBuffer = %lld.\n", pProp->cbAlign,
                 static_cast<long long>(size));
    } else {
        // The adapter's size, and never less than the output picture (a
        // doubled RGB24 picture is larger than what the adapter asks).
        const int64_t h = m_biOut.biHeight < 0 ? -int64_t(m_biOut.biHeight) : m_biOut.biHeight;
        const int64_t inH = m_biIn.biHeight < 0 ? -int64_t(m_biIn.biHeight) : m_biIn.biHeight;
        // For 704x240 input the adapter size is 704 * 240 * 4 + 1000 = 676840, while a doubled
        // RGB24 output of 480 rows at stride 2112 needs 1013760, so that is taken.
        const int64_t adapter = int64_t(m_biIn.biWidth) * inH * 4 + 1000;
        size = std::max(adapter, h * int64_t(m_nStride));
        DebugLog(1, "DecideBufferSize(Video): called with cbAlign = %ld, cbBuffer = %lld.\n", pProp->cbAlign,
                 static_cast<long long>(size));
    }
    // Sizes that do not fit a positive long are refused; one buffer is requested, and a smaller
    // grant fails the call.
    if (size <= 0 || size > 0x7fffffff)
        return E_FAIL;
    pProp->cBuffers = 1;
    pProp->cbBuffer = long(size);
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = pAlloc->SetProperties(*pProp, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < pProp->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CZelvorTF::StartStreaming()
{
    return m_bAudio ? S_OK : CKDVideoTransformFilter::StartStreaming();
}

HRESULT CZelvorTF::StopStreaming()
{
    return m_bAudio ? S_OK : CKDVideoTransformFilter::StopStreaming();
}

HRESULT CZelvorTF::Transform(CMediaSample* pIn, CMediaSample* pOut)
{
    if (!pIn || !pOut)
        return E_POINTER;
    const HRESULT hr = m_bAudio ? TransformAudio(pIn, pOut) : TransformVideo(pIn, pOut);
    if (FAILED(hr))
        return hr;
    return pIn->IsPreroll() ? S_FALSE : S_OK;
}

HRESULT CZelvorTF::TransformAudio(CMediaSample* pIn, CMediaSample* pOut)
{
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    HRESULT hr;
    if (FAILED(hr = pIn->GetPointer(&in)) || FAILED(hr = pOut->GetPointer(&out)))
        return hr;
    ++m_nSamples;
    // length starts as the output sample's capacity and comes back as the bytes decoded; a failure
    // sends an empty sample and adds to m_nFailures.
    int length = int(pOut->GetSize());
    if (!m_bReady || !m_decoder.AudioDecode(in, int(pIn->GetActualDataLength()), out, &length)) {
        ++m_nFailures;
        length = 0;  // an empty sample
    }
    DebugLog(1, "Zelvor Audio InLen = %ld, OutLen = %d.\n", pIn->GetActualDataLength(), length);
    pOut->SetActualDataLength(length);
    return S_OK;
}

HRESULT CZelvorTF::TransformVideo(CMediaSample* pIn, CMediaSample* pOut)
{
    HRESULT hr = AdoptOutputSampleType(pOut);
    if (FAILED(hr))
        return hr;
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    if (FAILED(hr = pIn->GetPointer(&in)) || FAILED(hr = pOut->GetPointer(&out)))
        return hr;
    ++m_nSamples;
    const size_t outSize = size_t(pOut->GetSize());
    const SampleFrame f = ViewSampleFrame(in, pIn->GetActualDataLength(), true);
    // A null frame leaves the output buffer as it is, so its earlier picture goes out again;
    // header byte 48 is only logged.
    if (f.kind == SampleFrame::FRAME_NULL) {
        ++m_nNullFrames;
        DebugLog(8, "Zelvor: Get a NULL frame, reserved = %d!\n", f.header ? int(f.header[48]) : 0);
        pOut->SetActualDataLength(pOut->GetSize());
        return S_OK;
    }
    // Decoding goes into m_picture at m_nRow pitch, not into the output; only a successful decode
    // reaches LayOut, so a failure leaves the output's earlier contents.
    bool ok = f.kind == SampleFrame::FRAME_DATA && m_bReady && !m_picture.empty() &&
              m_decoder.DecodeFrame(f.data, f.length, m_picture.data(), m_nRow);
    if (ok)
        ok = LayOut(out, outSize, m_decoder.GetDecodedHeight());
    if (!ok) {
        ++m_nFailures;
        DebugLog(8, "Decode frame TS(%lld-%lld) (length: %d) error!\n", static_cast<long long>(pIn->m_tStart),
                 static_cast<long long>(pIn->m_tStop), f.length);
    } else {
        ++m_nPayloadFrames;
    }
    // The caption follows a picture centred in a taller frame; it is drawn
    // over a failed frame too (over the previous contents).
    if (f.header) {
        const int outH = m_biOut.biHeight < 0 ? -m_biOut.biHeight : m_biOut.biHeight;
        // shown counts output rows: 240 decoded rows in line-doubled RGB24 output show as 480; a
        // failed frame counts 0, so the caption uses the full output height.
        const int shown = ok ? m_decoder.GetDecodedHeight() * (m_bLineDouble && m_biOut.biBitCount == 24 ? 2 : 1) : 0;
        size_t offset = 0;
        if (shown > 0 && shown < outH) {
            // E.g. 200 shown rows in a 240-row output start (240 - 200) / 2 = 20 rows in, so the
            // caption is drawn from 20 * stride bytes on.
            offset = size_t((outH - shown) / 2) * size_t(m_nStride);
            m_pCaption->SetPictureHeight(shown);
        } else {
            m_pCaption->SetPictureHeight(outH);
        }
        if (offset < outSize)
            DrawCaption(out + offset, outSize - offset, f.header);
    }
    // Every video sample goes out at full buffer length, null and failed frames included.
    pOut->SetActualDataLength(pOut->GetSize());
    return S_OK;
}

// Clears all output rows, then copies the decoded rows centred, bottom-up for RGB24 and top-down
// otherwise, doubling lines only for RGB24 with line doubling on; false when out is too small or
// the stride narrower than a row.
bool CZelvorTF::LayOut(uint8_t* out, size_t size, int decodedHeight) const
{
    const int h = m_biIn.biHeight < 0 ? -m_biIn.biHeight : m_biIn.biHeight;
    const bool rgb24 = m_biOut.biBitCount == 24;
    const bool twice = rgb24 && m_bLineDouble;
    const int outRows = twice ? 2 * h : h;
    const size_t stride = size_t(m_nStride);
    // E.g. doubled 704x240 RGB24 needs a stride of at least 2112 and room for 480 rows.
    if (stride < size_t(m_nRow) || size / stride < size_t(outRows))
        return false;
    // The picture is centred: as many zero rows above as below.
    const int d = decodedHeight > 0 && decodedHeight <= h ? decodedHeight : h;
    const int pad = (h - d) / 2;
    std::memset(out, 0, stride * size_t(outRows));
    const uint8_t* src = m_picture.data();
    const size_t row = size_t(m_nRow);
    // Displayed row r goes to memory row r (top-down) or outRows - 1 - r.
    auto dst = [&](int r) { return out + size_t(rgb24 ? outRows - 1 - r : r) * stride; };
    // With pad 2 and doubling, source row 0 fills displayed rows 4 and 5.
    for (int y = 0; y < d; ++y) {
        const uint8_t* s = src + size_t(y) * row;
        if (!twice) {
            std::memcpy(dst(pad + y), s, row);
            continue;
        }
        // Doubled: even rows are the picture's rows, odd rows the mean of
        // the rows around them; the last one repeats the row above.
        std::memcpy(dst(2 * (pad + y)), s, row);
        uint8_t* odd = dst(2 * (pad + y) + 1);
        if (y + 1 < d) {
            const uint8_t* next = s + row;
            // The sum is taken in unsigned so it cannot wrap a byte: 200 and 101 give 150.
            for (size_t i = 0; i < row; ++i)
                odd[i] = uint8_t((unsigned(s[i]) + next[i]) >> 1);
        } else {
            std::memcpy(odd, s, row);
        }
    }
    return true;
}
