// Decoders for the VIVOTEK camera streams (video stream types 14 to 16, audio
// decoder types 0x80000005 and 0x80000006) over the vendor's library.
#pragma once

#include "engine/decode/kdaudiodecoder.h"
#include "engine/decode/kdvideodecoder.h"
#include "engine/decode/vivoteksdk.h"
#include "platform/core/event.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The adapter over the vendor's library. One object serves one thread.
class VivoTekDecoder
{
public:
    VivoTekDecoder() = default;
    ~VivoTekDecoder() { Cleanup(); }
    VivoTekDecoder(const VivoTekDecoder&) = delete;
    VivoTekDecoder& operator=(const VivoTekDecoder&) = delete;

    // sdkFormat: 3 RGB24, 4 RGB32, 1 YUY2.
    bool Initialize(uint32_t fourcc, int width, int height, int sdkFormat, int lineDoubling);
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch);
    bool AudioInit();
    // *pLength: capacity of dst in, bytes written out (0 on failure).
    bool AudioDecode(const uint8_t* src, int srcLen, uint8_t* dst, int* pLength);
    void Cleanup();

    int GetDecodedWidth() const { return m_nDecodedWidth; }
    int GetDecodedHeight() const { return m_nDecodedHeight; }
    static int GetFrameBufferSize(int width, int height);

    // How long a 3000-series frame waits for the library's callback.
    static constexpr uint32_t kV3KWaitMs = 2000;

    // Debugging aids, not used by the programs. DumpFrame appends the bytes
    // to the dump file (GetDumpPath: "vivo_saved_file.bin" in the private
    // temporary folder unless SetDumpPath names another), opened on first
    // use, never through a link, and kept open until Cleanup; earlier dumps
    // there are kept. LoadFrame reads a whole saved packet ("VivoCam 0.bin"
    // in the private temporary folder unless a path is given): false for a
    // missing, non-regular, empty or unreadable file and for one larger than
    // kMaxLoadedFrame. Checksum is the 8-bit sum of the bytes.
    bool DumpFrame(const uint8_t* data, int length);
    void SetDumpPath(const std::string& path) { m_strDumpPath = path; }
    std::string GetDumpPath() const;
    static bool LoadFrame(std::vector<uint8_t>& buffer, const std::string& path = {});
    static uint8_t Checksum(const uint8_t* data, int length);
    static constexpr int64_t kMaxLoadedFrame = 16 * 1024 * 1024;

private:
    bool DecodeV3KFrame(const uint8_t* data, int length, int capacity);
    bool DecodeV6KFrame(const uint8_t* data, int length, int capacity);
    bool DecodeV7KFrame(const uint8_t* data, int length, int capacity);
    void InternalDecodeV3KFrame(VivoTekPacket* packet);
    bool DecodeInto(VivoTekPacket* packet, int capacity);
    static void DBV3KStatusCallBack(void* context, int status);
    static void DBV3KDataCallBack(void* context, VivoTekPacket* packet);

    CVivoTekSdk* m_pSdk = nullptr;
    int m_nDecodedWidth = 0;
    int m_nDecodedHeight = 0;
    void* m_hSync = nullptr;
    void* m_hChannel = nullptr;
    void* m_hBroker = nullptr;
    void* m_hInput = nullptr;
    std::unique_ptr<Event> m_pCallbackEvent;
    uint32_t m_dwFourCC = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitsPerPixel = 16;
    std::mutex m_csCallback;    // the result fields shared with the callbacks
    int m_nResultLength = 0;
    uint8_t* m_pResultBuffer = nullptr;
    std::unique_ptr<uint8_t[]> m_pFrameBuffer;
    int m_nFrameBufferSize = 0;
    int m_nLineDoubling = 0;
    std::string m_strDumpPath;
    int m_hDumpFile = -1;
};

class CKDVivoTekVideoDecoder : public CKDVideoDecoder
{
public:
    explicit CKDVivoTekVideoDecoder(uint32_t fourcc) : m_dwFourCC(fourcc) {}
    bool Initialize(int width, int height) override;
    bool IsOutputFormatSupported(int format) override;
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override;

private:
    VivoTekDecoder m_decoder;
    uint32_t m_dwFourCC;
    bool m_bReady = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
};

class CKDVivoTekV3KDecoder : public CKDVivoTekVideoDecoder
{
public:
    CKDVivoTekV3KDecoder() : CKDVivoTekVideoDecoder(MakeFourCC('Z', 'V', '3', 'K')) {}
};
class CKDVivoTekV6KDecoder : public CKDVivoTekVideoDecoder
{
public:
    CKDVivoTekV6KDecoder() : CKDVivoTekVideoDecoder(MakeFourCC('Z', 'V', '6', 'K')) {}
};
class CKDVivoTekV7KDecoder : public CKDVivoTekVideoDecoder
{
public:
    CKDVivoTekV7KDecoder() : CKDVivoTekVideoDecoder(MakeFourCC('Z', 'V', '7', 'K')) {}
};

// The vendor's audio packets ("FAAC" and "F729"): both decode the same way.
class CKDVivoTekAudioDecoder : public CKDAudioDecoder
{
public:
    bool Initialize(int channels, int rate, int bits) override;
    int Decode(const uint8_t* src, int srcLen, uint8_t* dst, int dstCapacity) override;
    // The input's format, its sample size included (the vendor library's PCM).
    int GetOutputFormat(int* channels, int* rate, int* bits) override;

private:
    VivoTekDecoder m_decoder;
};
class CKDFaacAudioDecoder : public CKDVivoTekAudioDecoder {};
class CKDF729AudioDecoder : public CKDVivoTekAudioDecoder {};
