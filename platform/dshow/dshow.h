// Our minimal filter framework: GUIDs, media types, samples, a memory
// allocator, a transform filter with its two pins, and a class factory.
// It carries the shape of the filter model the decoder modules were written
// for; nothing here talks to a graph manager or a COM runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/hresult.h"

inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = static_cast<HRESULT>(0x00040103u);

inline constexpr uint32_t MERIT_PREFERRED = 0x800000;
inline constexpr uint32_t MERIT_NORMAL = 0x600000;
inline constexpr uint32_t MERIT_UNLIKELY = 0x400000;
inline constexpr uint32_t MERIT_DO_NOT_USE = 0x200000;

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    friend bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};
using CLSID = GUID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToString(const GUID& g);
// Reads the form above (braces optional, either case); false on anything else.
bool GuidFromString(const std::string& text, GUID* out);

// The subtype GUID of a FourCC or an audio format tag: the value in the first
// field of {XXXXXXXX-0000-0010-8000-00AA00389B71}.
GUID FourCCGuid(uint32_t fourcc);
constexpr uint32_t FourCCCode(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
// True for a GUID of the FourCC form; *fourcc gets the value.
bool IsFourCCGuid(const GUID& g, uint32_t* fourcc);

extern const GUID GUID_NULL;
extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIASUBTYPE_RGB32;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID MEDIASUBTYPE_RGB555;
extern const GUID MEDIASUBTYPE_RGB565;
extern const GUID MEDIASUBTYPE_RGB8;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID FORMAT_VideoInfo;
extern const GUID FORMAT_WaveFormatEx;

// ---------------------------------------------------------------------------
// Format blocks. Read and written field by field, little-endian.

struct RECT32 {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct BitmapInfo {  // BITMAPINFOHEADER, 40 bytes
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // positive: bottom-up rows
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

inline constexpr size_t VIDEOINFOHEADER_SIZE = 88;
struct VideoInfo {  // VIDEOINFOHEADER
    RECT32 rcSource;
    RECT32 rcTarget;
    uint32_t dwBitRate = 0;
    uint32_t dwBitErrorRate = 0;
    int64_t AvgTimePerFrame = 0;  // 100-ns units
    BitmapInfo bmiHeader;
};

inline constexpr size_t WAVEFORMATEX_SIZE = 18;
struct WaveFormat {  // WAVEFORMATEX without its extra bytes
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

// False when fewer bytes than the structure's size are given.
bool ReadVideoInfo(const uint8_t* data, size_t size, VideoInfo* out);
void WriteVideoInfo(const VideoInfo& vi, uint8_t* out);  // 88 bytes
bool ReadWaveFormat(const uint8_t* data, size_t size, WaveFormat* out);
void WriteWaveFormat(const WaveFormat& wf, uint8_t* out);  // 18 bytes

inline int Align4(long long n) { return static_cast<int>((n + 3) & ~3LL); }

// ---------------------------------------------------------------------------

class CMediaType
{
public:
    GUID majortype;
    GUID subtype;
    bool bFixedSizeSamples = true;
    bool bTemporalCompression = false;
    uint32_t lSampleSize = 0;
    GUID formattype;
    std::vector<uint8_t> format;  // the format block

    const uint8_t* Format() const { return format.empty() ? nullptr : format.data(); }
    size_t FormatLength() const { return format.size(); }

    // A video type with a VIDEOINFOHEADER (and extra format bytes, if any).
    static CMediaType Video(const GUID& subtype, const VideoInfo& vi);
    static CMediaType Audio(const GUID& subtype, const WaveFormat& wf);
    bool GetVideoInfo(VideoInfo* out) const;  // FORMAT_VideoInfo of 88+ bytes only
};

// One buffer of an allocator; the filter writes into it and hands it on.
class CMediaSample
{
public:
    explicit CMediaSample(size_t size) : m_buffer(size) {}

    HRESULT GetPointer(uint8_t** pp)
    {
        if (!pp)
            return E_POINTER;
        *pp = m_buffer.data();
        return S_OK;
    }
    long GetSize() const { return static_cast<long>(m_buffer.size()); }
    long GetActualDataLength() const { return m_nActual; }
    HRESULT SetActualDataLength(long n)
    {
        if (n < 0 || n > GetSize())
            return E_INVALIDARG;
        m_nActual = n;
        return S_OK;
    }
    // S_OK and a copy when the sample carries a new media type, else S_FALSE.
    HRESULT GetMediaType(CMediaType* out) const
    {
        if (!m_type)
            return S_FALSE;
        if (out)
            *out = *m_type;
        return S_OK;
    }
    void SetMediaType(std::optional<CMediaType> mt) { m_type = std::move(mt); }
    bool IsPreroll() const { return m_bPreroll; }
    void SetPreroll(bool b) { m_bPreroll = b; }
    bool IsSyncPoint() const { return m_bSync; }
    void SetSyncPoint(bool b) { m_bSync = b; }
    int64_t m_tStart = -1;
    int64_t m_tStop = -1;

    // Input samples wrap data the caller already has.
    void Assign(const uint8_t* data, size_t size)
    {
        m_buffer.assign(data, data + size);
        m_nActual = static_cast<long>(size);
    }

private:
    std::vector<uint8_t> m_buffer;
    long m_nActual = 0;
    std::optional<CMediaType> m_type;
    bool m_bPreroll = false;
    bool m_bSync = false;
};

struct ALLOCATOR_PROPERTIES {
    long cBuffers = 0;
    long cbBuffer = 0;
    long cbAlign = 0;
    long cbPrefix = 0;
};

// A memory allocator of one or more buffers that are reused. Like the real
// thing it may grant less than asked (see SetLimit), which filters check.
class CMemAllocator
{
public:
    HRESULT SetProperties(const ALLOCATOR_PROPERTIES& request, ALLOCATOR_PROPERTIES* actual);
    // Largest buffer this allocator grants (tests use it to model a stingy peer).
    void SetLimit(long cbMax) { m_cbLimit = cbMax; }
    std::shared_ptr<CMediaSample> GetBuffer();
    const ALLOCATOR_PROPERTIES& Properties() const { return m_props; }

private:
    ALLOCATOR_PROPERTIES m_props;
    long m_cbLimit = 0x7fffffff;
    std::shared_ptr<CMediaSample> m_sample;  // one buffer, kept: contents persist
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// The transform filter skeleton. The host (a test, the GStreamer bridge)
// connects the pins with media types, starts streaming and feeds samples;
// delivered samples go to the sink set with SetDeliver.
class CTransformFilter
{
public:
    explicit CTransformFilter(const char* name) : m_name(name ? name : "") {}
    virtual ~CTransformFilter() = default;
    CTransformFilter(const CTransformFilter&) = delete;
    CTransformFilter& operator=(const CTransformFilter&) = delete;

    // The filter's overrides.
    virtual HRESULT Transform(CMediaSample* pIn, CMediaSample* pOut) = 0;
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(CMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction) { (void)direction; return S_OK; }

    // Host side.
    HRESULT ConnectInput(const CMediaType& mt);
    // Offers the filter's own output types in order until the accept
    // function takes one (a null function takes the first).
    HRESULT ConnectOutput(const std::function<bool(const CMediaType&)>& accept = {});
    HRESULT ConnectOutputWith(const CMediaType& mt);
    void Disconnect();
    HRESULT Pause();  // from stopped: StartStreaming
    HRESULT Stop();   // StopStreaming
    // Runs Transform on one input sample and delivers the output unless it
    // is preroll. S_FALSE from Transform means "skip this sample".
    HRESULT Receive(CMediaSample* pIn);
    void SetDeliver(std::function<HRESULT(CMediaSample&)> fn) { m_deliver = std::move(fn); }

    bool InputConnected() const { return m_inType.has_value(); }
    bool OutputConnected() const { return m_outType.has_value(); }
    const CMediaType* InputType() const { return m_inType ? &*m_inType : nullptr; }
    const CMediaType* OutputType() const { return m_outType ? &*m_outType : nullptr; }
    CMemAllocator& Allocator() { return m_alloc; }
    // The output pin's CheckMediaType and SetMediaType, for mid-stream changes.
    HRESULT OutputPinCheckMediaType(const CMediaType* pmt);
    HRESULT OutputPinSetMediaType(const CMediaType* pmt);
    // The next output sample will carry this type (as a downstream renderer
    // asks for a new format).
    void QueueOutputTypeChange(const CMediaType& mt) { m_pendingOut = mt; }
    bool IsStreaming() const { return m_bStreaming; }

protected:
    std::string m_name;

private:
    std::optional<CMediaType> m_inType;
    std::optional<CMediaType> m_outType;
    std::optional<CMediaType> m_pendingOut;
    CMemAllocator m_alloc;
    bool m_bStreaming = false;
    std::function<HRESULT(CMediaSample&)> m_deliver;
};

// ---------------------------------------------------------------------------
// Registration data and the class factory.

struct REGPINTYPES {
    const GUID* clsMajorType;
    const GUID* clsMinorType;
};

struct REGFILTERPINS {
    const char* strName;
    bool bRendered;
    bool bOutput;
    bool bZero;
    bool bMany;
    const GUID* clsConnectsToFilter;
    const char* strConnectsToPin;
    unsigned nMediaTypes;
    const REGPINTYPES* lpMediaType;
};

// The records of an ordinary input and output pin (not rendered, one
// instance) taking the media types of an array.
template <unsigned N> constexpr REGFILTERPINS InputPinRecord(const REGPINTYPES (&types)[N])
{
    return { "Input", false, false, false, false, &GUID_NULL, "", N, types };
}
template <unsigned N> constexpr REGFILTERPINS OutputPinRecord(const REGPINTYPES (&types)[N])
{
    return { "Output", false, true, false, false, &GUID_NULL, "", N, types };
}

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const char* strName;
    uint32_t dwMerit;
    unsigned nPins;
    const REGFILTERPINS* lpPin;
};

using LPFNNewCOMObject = CTransformFilter* (*)(void* pUnk, HRESULT* phr);

// What a filter's CreateInstance does: a new Filter, or null with
// E_OUTOFMEMORY in *phr (null too without phr).
template <class Filter> CTransformFilter* NewFilterInstance(HRESULT* phr)
{
    if (!phr) return nullptr;
    Filter* p = new (std::nothrow) Filter();
    if (!p) *phr = E_OUTOFMEMORY;
    return p;
}

struct CFactoryTemplate {
    const char* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    void (*m_lpfnInit)(bool bLoading, const CLSID* rclsid);
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

// True when (major, subtype) is one of the pin's types.
bool PinAccepts(const REGFILTERPINS& pin, const GUID& major, const GUID& subtype);
