// A stand-in for the vendor's decoder library (whose packets are not
// published). Packets it parses are "PKT" + header length byte + payload
// length byte + media code byte (0xAA: AAC). A picture of width x height is
// reported; row y of it holds bytes of fill + 2y, where fill is 0x40, plus the
// stream index (header byte 9) for a 7000-series packet. Audio echoes the
// payload the adapter hands over.
#pragma once

#include "engine/decode/vivoteksdk.h"

#include <cstdint>
#include <vector>

namespace testvivo {

class FakeSdk : public CVivoTekSdk
{
public:
    bool IsAvailable() const override { return true; }
    int InitialEx(void** h) override;
    int CreateDecoderChannel(void*, void** ch, int sdkFormat) override;
    int ParsePacket(VivoTekPacket* p) override;
    int DecodeVideo(void*, VivoTekPacket* p, VivoTekOutput* out, int* len) override;
    int DecodeAudio(void*, VivoTekPacket* p, VivoTekOutput* out, int* len) override;
    int BrokerInitial(void** h) override;
    int BrokerCreateInput(void*, void** in) override;
    int BrokerSetInputOptions(void*, VivoTekStatusCallback s, VivoTekDataCallback d, void* ctx) override;
    int BrokerInputPacket(void*, const uint8_t* bytes, int length) override;

    int lastFormat = -1;      // the SDK format of the last channel (3 RGB24, 4 RGB32, 1 YUY2, 0 audio)
    int videoCalls = 0;
    int acceptIndex = 3;      // the 7000-series stream index that decodes
    int brokerMode = 1;       // 0 silent, 1 data callback, 6 status 6
    int width = 8, height = 4;  // the decoded picture it reports
    bool failVideo = false;
    VivoTekStatusCallback status = nullptr;
    VivoTekDataCallback data = nullptr;
    void* context = nullptr;
};

// Installs the fake for the scope.
struct SdkInstalled
{
    explicit SdkInstalled(CVivoTekSdk* s) { SetVivoTekSdk(s); }
    ~SdkInstalled() { SetVivoTekSdk(nullptr); }
    SdkInstalled(const SdkInstalled&) = delete;
    SdkInstalled& operator=(const SdkInstalled&) = delete;
};

// A packet the fake parses: header of hdr bytes (at least 6), then payload.
std::vector<uint8_t> Packet(uint8_t mediaCode, const std::vector<uint8_t>& payload, uint8_t hdr = 6);

}  // namespace testvivo
