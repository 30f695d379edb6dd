// The camera vendor VIVOTEK's decoder library, as the adapter calls it.
//
// The vendor's library is closed and its packet format unpublished, so this
// build carries no implementation of it: the default CVivoTekSdk answers
// every call with VIVOTEK_E_UNSUPPORTED, and streams of types 14 to 16 and the
// vendor's audio packets show and play nothing. Tests install a fake through
// SetVivoTekSdk. Results follow the library's convention: negative = failure.
#pragma once

#include <cstdint>

constexpr int VIVOTEK_E_UNSUPPORTED = -1000;

// Media codes that DataPacket_Parse reports.
constexpr uint32_t VIVOTEK_MEDIA_VIDEO_1 = 1;
constexpr uint32_t VIVOTEK_MEDIA_VIDEO_2 = 2;
constexpr uint32_t VIVOTEK_MEDIA_VIDEO_4 = 4;
constexpr uint32_t VIVOTEK_MEDIA_AAC = 1024;

// The parsed-packet record; the library fills headerLength, payloadLength and
// mediaCode from the packet that pData points at.
struct VivoTekPacket
{
    const uint8_t* pData = nullptr;
    uint32_t headerLength = 0;
    uint32_t payloadLength = 0;
    uint32_t mediaCode = 0;
    uint32_t field5 = 0;   // set to 1 for a 7000-series packet
    uint32_t field7 = 0;   // 0x0AC04C06 for a 7000-series packet
    uint32_t field8 = 0;
    uint32_t field9 = 0;
    uint32_t field27 = 0;  // 1 for a 7000-series packet
};

// Where a decoded picture or audio block goes; the library fills width and
// height of a picture.
struct VivoTekOutput
{
    uint8_t* pBuffer = nullptr;
    uint32_t capacity = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// DataBroker callbacks (3000 series): they may run on a thread of the library.
using VivoTekStatusCallback = void (*)(void* context, int status);
using VivoTekDataCallback = void (*)(void* context, VivoTekPacket* packet);

class CVivoTekSdk
{
public:
    virtual ~CVivoTekSdk() = default;

    virtual bool IsAvailable() const { return false; }

    // AVSynchronizer: decoder channels.
    virtual int InitialEx(void** phSync) { (void)phSync; return VIVOTEK_E_UNSUPPORTED; }
    virtual int CreateDecoderChannel(void* hSync, void** phChannel, int sdkFormat)
    {
        (void)hSync; (void)phChannel; (void)sdkFormat;
        return VIVOTEK_E_UNSUPPORTED;
    }
    virtual int DecodeVideo(void* hChannel, VivoTekPacket* packet, VivoTekOutput* out, int* pLength)
    {
        (void)hChannel; (void)packet; (void)out; (void)pLength;
        return VIVOTEK_E_UNSUPPORTED;
    }
    virtual int DecodeAudio(void* hChannel, VivoTekPacket* packet, VivoTekOutput* out, int* pLength)
    {
        (void)hChannel; (void)packet; (void)out; (void)pLength;
        return VIVOTEK_E_UNSUPPORTED;
    }
    virtual int DeleteDecoderChannel(void* hSync, void* hChannel) { (void)hSync; (void)hChannel; return 0; }
    virtual int Release(void* hSync) { (void)hSync; return 0; }

    // parsedatapacket: packet parsing.
    virtual int ParsePacket(VivoTekPacket* packet) { (void)packet; return VIVOTEK_E_UNSUPPORTED; }

    // DataBroker: packet input with callbacks (3000 series).
    virtual int BrokerInitial(void** phBroker) { (void)phBroker; return VIVOTEK_E_UNSUPPORTED; }
    virtual int BrokerCreateInput(void* hBroker, void** phInput)
    {
        (void)hBroker; (void)phInput;
        return VIVOTEK_E_UNSUPPORTED;
    }
    virtual int BrokerSetInputOptions(void* hInput, VivoTekStatusCallback status, VivoTekDataCallback data, void* context)
    {
        (void)hInput; (void)status; (void)data; (void)context;
        return VIVOTEK_E_UNSUPPORTED;
    }
    virtual int BrokerInputPacket(void* hInput, const uint8_t* data, int length)
    {
        (void)hInput; (void)data; (void)length;
        return VIVOTEK_E_UNSUPPORTED;
    }
    virtual int BrokerDeleteInput(void* hBroker, void* hInput) { (void)hBroker; (void)hInput; return 0; }
    virtual int BrokerRelease(void* hBroker) { (void)hBroker; return 0; }
};

// The library in use: the unsupported default unless a test installed one.
CVivoTekSdk& GetVivoTekSdk();
// Installs sdk (not owned; nullptr restores the default). Only while no
// VIVOTEK decoder exists.
void SetVivoTekSdk(CVivoTekSdk* sdk);
