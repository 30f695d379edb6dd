/*
 * Implements the small filter framework: GUID helpers and constants, byte-exact reading and
 * writing of the video and audio format blocks, media type builders, a one-buffer allocator, and
 * the host-side state of CTransformFilter. A host calls ConnectInput, then ConnectOutput or
 * ConnectOutputWith, then Pause, then Receive for each input sample, and Stop or Disconnect at the
 * end. Each step checks what the previous one left in m_inType, m_outType and m_bStreaming, and
 * calls the subclass overrides at fixed points.
 */
#include "platform/dshow/dshow.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr GUID MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t a, uint8_t b, uint8_t c, uint8_t d,
                        uint8_t e, uint8_t f, uint8_t g, uint8_t h)
{
    GUID x;
    x.Data1 = d1;
    x.Data2 = d2;
    x.Data3 = d3;
    x.Data4[0] = a;
    x.Data4[1] = b;
    x.Data4[2] = c;
    x.Data4[3] = d;
    x.Data4[4] = e;
    x.Data4[5] = f;
    x.Data4[6] = g;
    x.Data4[7] = h;
    return x;
}

// Little-endian loads and stores done byte by byte, so format blocks read the same on any host
// byte order and at any alignment.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

const GUID GUID_NULL{};
const GUID MEDIATYPE_Video = FourCCGuid(FourCCCode('v', 'i', 'd', 's'));
const GUID MEDIATYPE_Audio = FourCCGuid(FourCCCode('a', 'u', 'd', 's'));
const GUID MEDIASUBTYPE_RGB8 = MakeGuid(0xe436eb7a, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const GUID MEDIASUBTYPE_RGB565 = MakeGuid(0xe436eb7b, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const GUID MEDIASUBTYPE_RGB555 = MakeGuid(0xe436eb7c, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const GUID MEDIASUBTYPE_RGB24 = MakeGuid(0xe436eb7d, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const GUID MEDIASUBTYPE_RGB32 = MakeGuid(0xe436eb7e, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
const GUID MEDIASUBTYPE_PCM = FourCCGuid(1);
const GUID FORMAT_VideoInfo = MakeGuid(0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
const GUID FORMAT_WaveFormatEx = MakeGuid(0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);

// Only Data1 varies; the other fields are the fixed tail shared by every GUID of this form.
GUID FourCCGuid(uint32_t fourcc)
{
    return MakeGuid(fourcc, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
}

bool IsFourCCGuid(const GUID& g, uint32_t* fourcc)
{
    // Rebuilds the FourCC form from g's own Data1 and compares the whole GUID, so any GUID whose
    // other fields match the fixed tail counts. *fourcc is written only on success.
    GUID base = FourCCGuid(g.Data1);
    if (!(base == g))
        return false;
    if (fourcc)
        *fourcc = g.Data1;
    return true;
}

std::string GuidToString(const GUID& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool GuidFromString(const std::string& text, GUID* out)
{
    std::string s = text;
    // Braces are stripped only as a pair at length 38. A single brace leaves 37 characters and
    // fails the length check.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return false;
    std::string hex;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            continue;
        char c = s[i];
        // Every digit is checked before std::stoul runs, so stoul sees only hex and cannot throw;
        // hex ends up with exactly 32 digits.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
        hex += c;
    }
    auto val = [&](size_t pos, size_t n) { return std::stoul(hex.substr(pos, n), nullptr, 16); };
    GUID g;
    g.Data1 = uint32_t(val(0, 8));
    g.Data2 = uint16_t(val(8, 4));
    g.Data3 = uint16_t(val(12, 4));
    // The last two groups are read as eight single bytes in text order, two digits each, starting
    // at digit 16.
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = uint8_t(val(16 + 2 * i, 2));
    if (out)
        *out = g;
    return true;
}

bool ReadVideoInfo(const uint8_t* p, size_t size, VideoInfo* out)
{
    // Only the first 88 bytes are read, and anything after them is ignored; *out is left unchanged
    // on failure.
    if (!p || size < VIDEOINFOHEADER_SIZE || !out)
        return false;
    auto rect = [&](size_t o, RECT32& r) {
        r.left = int32_t(Get32(p + o));
        r.top = int32_t(Get32(p + o + 4));
        r.right = int32_t(Get32(p + o + 8));
        r.bottom = int32_t(Get32(p + o + 12));
    };
    rect(0, out->rcSource);
    rect(16, out->rcTarget);
    out->dwBitRate = Get32(p + 32);
    out->dwBitErrorRate = Get32(p + 36);
    // The 64-bit time per frame is stored as its low 32 bits at offset 40 and its high 32 bits at
    // offset 44.
    out->AvgTimePerFrame = int64_t(uint64_t(Get32(p + 40)) | uint64_t(Get32(p + 44)) << 32);
    // The 40-byte bitmap header starts at offset 48 and ends at 88, which is VIDEOINFOHEADER_SIZE.
    const uint8_t* b = p + 48;
    BitmapInfo& bi = out->bmiHeader;
    bi.biSize = Get32(b);
    bi.biWidth = int32_t(Get32(b + 4));
    bi.biHeight = int32_t(Get32(b + 8));
    bi.biPlanes = Get16(b + 12);
    bi.biBitCount = Get16(b + 14);
    bi.biCompression = Get32(b + 16);
    bi.biSizeImage = Get32(b + 20);
    bi.biXPelsPerMeter = int32_t(Get32(b + 24));
    bi.biYPelsPerMeter = int32_t(Get32(b + 28));
    bi.biClrUsed = Get32(b + 32);
    bi.biClrImportant = Get32(b + 36);
    return true;
}

void WriteVideoInfo(const VideoInfo& vi, uint8_t* p)
{
    auto rect = [&](size_t o, const RECT32& r) {
        Put32(p + o, uint32_t(r.left));
        Put32(p + o + 4, uint32_t(r.top));
        Put32(p + o + 8, uint32_t(r.right));
        Put32(p + o + 12, uint32_t(r.bottom));
    };
    rect(0, vi.rcSource);
    rect(16, vi.rcTarget);
    Put32(p + 32, vi.dwBitRate);
    Put32(p + 36, vi.dwBitErrorRate);
    Put32(p + 40, uint32_t(uint64_t(vi.AvgTimePerFrame)));
    Put32(p + 44, uint32_t(uint64_t(vi.AvgTimePerFrame) >> 32));
    uint8_t* b = p + 48;
    const BitmapInfo& bi = vi.bmiHeader;
    Put32(b, bi.biSize);
    Put32(b + 4, uint32_t(bi.biWidth));
    Put32(b + 8, uint32_t(bi.biHeight));
    Put16(b + 12, bi.biPlanes);
    Put16(b + 14, bi.biBitCount);
    Put32(b + 16, bi.biCompression);
    Put32(b + 20, bi.biSizeImage);
    Put32(b + 24, uint32_t(bi.biXPelsPerMeter));
    Put32(b + 28, uint32_t(bi.biYPelsPerMeter));
    Put32(b + 32, bi.biClrUsed);
    Put32(b + 36, bi.biClrImportant);
}

// Reads only the fixed 18 bytes. cbSize is returned, but the extra bytes it counts are not read.
bool ReadWaveFormat(const uint8_t* p, size_t size, WaveFormat* out)
{
    if (!p || size < WAVEFORMATEX_SIZE || !out)
        return false;
    out->wFormatTag = Get16(p);
    out->nChannels = Get16(p + 2);
    out->nSamplesPerSec = Get32(p + 4);
    out->nAvgBytesPerSec = Get32(p + 8);
    out->nBlockAlign = Get16(p + 12);
    out->wBitsPerSample = Get16(p + 14);
    out->cbSize = Get16(p + 16);
    return true;
}

void WriteWaveFormat(const WaveFormat& wf, uint8_t* p)
{
    Put16(p, wf.wFormatTag);
    Put16(p + 2, wf.nChannels);
    Put32(p + 4, wf.nSamplesPerSec);
    Put32(p + 8, wf.nAvgBytesPerSec);
    Put16(p + 12, wf.nBlockAlign);
    Put16(p + 14, wf.wBitsPerSample);
    Put16(p + 16, wf.cbSize);
}

CMediaType CMediaType::Video(const GUID& subtype, const VideoInfo& vi)
{
    CMediaType mt;
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    mt.formattype = FORMAT_VideoInfo;
    // The format block is exactly the 88 bytes that WriteVideoInfo fills, and the sample size
    // comes from biSizeImage.
    mt.format.resize(VIDEOINFOHEADER_SIZE);
    WriteVideoInfo(vi, mt.format.data());
    mt.lSampleSize = vi.bmiHeader.biSizeImage;
    return mt;
}

CMediaType CMediaType::Audio(const GUID& subtype, const WaveFormat& wf)
{
    CMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = subtype;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.format.resize(WAVEFORMATEX_SIZE);
    WriteWaveFormat(wf, mt.format.data());
    mt.lSampleSize = wf.nBlockAlign;
    return mt;
}

bool CMediaType::GetVideoInfo(VideoInfo* out) const
{
    // Only the format type is checked, not the major type. An empty or short block makes
    // ReadVideoInfo fail.
    if (!(formattype == FORMAT_VideoInfo))
        return false;
    return ReadVideoInfo(Format(), FormatLength(), out);
}

HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES& request, ALLOCATOR_PROPERTIES* actual)
{
    // Zero or negative counts and sizes are refused. Exactly one buffer is granted, clamped to the
    // limit: 4 buffers of 1048576 bytes with a 65536-byte limit yields 1 buffer of 65536 bytes, as
    // reported in *actual.
    if (request.cBuffers <= 0 || request.cbBuffer <= 0)
        return E_INVALIDARG;
    m_props = request;
    m_props.cBuffers = 1;
    if (m_props.cbBuffer > m_cbLimit)
        m_props.cbBuffer = m_cbLimit;
    // Each call replaces the sample. On bad_alloc the allocator is left empty with zeroed
    // properties, so GetBuffer returns null.
    try {
        m_sample = std::make_shared<CMediaSample>(size_t(m_props.cbBuffer));
    } catch (const std::bad_alloc&) {
        m_sample.reset();
        m_props = {};
        return E_OUTOFMEMORY;
    }
    if (actual)
        *actual = m_props;
    return S_OK;
}

std::shared_ptr<CMediaSample> CMemAllocator::GetBuffer()
{
    // The same sample is handed out every time. Type, preroll and length are reset, but the bytes,
    // the sync flag and the times from its last use remain. Returns null until SetProperties
    // succeeds.
    if (m_sample) {
        m_sample->SetMediaType(std::nullopt);
        m_sample->SetPreroll(false);
        m_sample->SetActualDataLength(0);
    }
    return m_sample;
}

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*)
{
    return S_OK;
}

HRESULT CTransformFilter::ConnectInput(const CMediaType& mt)
{
    HRESULT hr = CheckInputType(&mt);
    if (FAILED(hr))
        return hr;
    // The type is stored before SetMediaType and CompleteConnect run so the overrides can read
    // InputType(). It is cleared again if either one fails.
    m_inType = mt;
    hr = SetMediaType(PINDIR_INPUT, &mt);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(PINDIR_INPUT);
    if (FAILED(hr))
        m_inType.reset();
    return hr;
}

HRESULT CTransformFilter::ConnectOutputWith(const CMediaType& mt)
{
    // Output types are checked against the connected input, so the input must be connected first.
    if (!m_inType)
        return VFW_E_NOT_CONNECTED;
    HRESULT hr = CheckTransform(&*m_inType, &mt);
    if (FAILED(hr))
        return hr;
    m_outType = mt;
    hr = SetMediaType(PINDIR_OUTPUT, &mt);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(PINDIR_OUTPUT);
    if (SUCCEEDED(hr)) {
        ALLOCATOR_PROPERTIES props;
        // The filter sizes the shared allocator here; props is a scratch value whose contents are
        // not kept.
        hr = DecideBufferSize(&m_alloc, &props);
    }
    if (FAILED(hr))
        m_outType.reset();
    return hr;
}

HRESULT CTransformFilter::ConnectOutput(const std::function<bool(const CMediaType&)>& accept)
{
    // Positions count up from 0 until GetMediaType reports no more items, which becomes
    // VFW_E_TYPE_NOT_ACCEPTED. With an accept function, a type it rejects or that fails to connect
    // is skipped. Without one, the first type's result is returned whether it connected or not.
    for (int i = 0;; ++i) {
        CMediaType mt;
        HRESULT hr = GetMediaType(i, &mt);
        if (hr == VFW_S_NO_MORE_ITEMS)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (FAILED(hr))
            return hr;
        if (accept && !accept(mt))
            continue;
        hr = ConnectOutputWith(mt);
        if (SUCCEEDED(hr) || !accept)
            return hr;
    }
}

void CTransformFilter::Disconnect()
{
    // Streaming is stopped first, so StopStreaming still runs while both types are connected.
    if (m_bStreaming)
        Stop();
    m_inType.reset();
    m_outType.reset();
}

HRESULT CTransformFilter::Pause()
{
    // When already streaming, this succeeds without a second StartStreaming. The flag is set only
    // when StartStreaming succeeds.
    if (m_bStreaming)
        return S_OK;
    if (!m_inType || !m_outType)
        return VFW_E_NOT_CONNECTED;
    HRESULT hr = StartStreaming();
    if (SUCCEEDED(hr))
        m_bStreaming = true;
    return hr;
}

HRESULT CTransformFilter::Stop()
{
    if (!m_bStreaming)
        return S_OK;
    // The flag is cleared before StopStreaming, so the filter counts as stopped whatever that call
    // returns.
    m_bStreaming = false;
    return StopStreaming();
}

HRESULT CTransformFilter::OutputPinCheckMediaType(const CMediaType* pmt)
{
    // E_POINTER also covers an unconnected input, since there is then no input type to check
    // against.
    if (!pmt || !m_inType)
        return E_POINTER;
    return CheckTransform(&*m_inType, pmt);
}

HRESULT CTransformFilter::OutputPinSetMediaType(const CMediaType* pmt)
{
    if (!pmt)
        return E_POINTER;
    m_outType = *pmt;
    return SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformFilter::Receive(CMediaSample* pIn)
{
    if (!pIn)
        return E_POINTER;
    if (!m_bStreaming)
        return VFW_E_NOT_CONNECTED;
    // GetBuffer has cleared any type left on the reused buffer. Only a change queued by
    // QueueOutputTypeChange is attached here, for Transform to see, and it is consumed once.
    std::shared_ptr<CMediaSample> out = m_alloc.GetBuffer();
    if (!out)
        return E_OUTOFMEMORY;
    if (m_pendingOut) {
        out->SetMediaType(std::move(m_pendingOut));
        m_pendingOut.reset();
    }
    out->SetPreroll(pIn->IsPreroll());
    out->SetSyncPoint(pIn->IsSyncPoint());
    out->m_tStart = pIn->m_tStart;
    out->m_tStop = pIn->m_tStop;
    HRESULT hr = Transform(pIn, out.get());
    out->SetMediaType(std::nullopt);
    if (FAILED(hr))
        return hr;
    // S_FALSE from Transform and preroll input both end here with S_OK and no delivery. With no
    // sink set, the output is dropped and S_OK is returned.
    if (hr == S_FALSE || pIn->IsPreroll())
        return S_OK;
    return m_deliver ? m_deliver(*out) : S_OK;
}

// Both GUIDs must match exactly; GUID_NULL is not treated as a wildcard.
bool PinAccepts(const REGFILTERPINS& pin, const GUID& major, const GUID& subtype)
{
    for (unsigned i = 0; i < pin.nMediaTypes; ++i)
        if (*pin.lpMediaType[i].clsMajorType == major && *pin.lpMediaType[i].clsMinorType == subtype)
            return true;
    return false;
}
