/*
 * Stands in for the decoder SDK: each handle it hands out is the object itself,
 * CreateDecoderChannel records the format by which DecodeVideo sizes its pixels, and the broker
 * replays packets to the callbacks stored by BrokerSetInputOptions, which must come before any
 * BrokerInputPacket with a non-zero brokerMode.
 */
#include "tests/support/vivotek/fakevivotek.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace testvivo {

int FakeSdk::InitialEx(void** h)
{
    *h = this;
    return 0;
}

int FakeSdk::CreateDecoderChannel(void*, void** ch, int sdkFormat)
{
    lastFormat = sdkFormat;
    *ch = this;
    return 0;
}

int FakeSdk::ParsePacket(VivoTekPacket* p)
{
    if (std::memcmp(p->pData, "PKT", 3) != 0)
        return -1;
    p->headerLength = p->pData[3];
    p->payloadLength = p->pData[4];
    // The media code byte passes through as it stands, except 0xAA, which becomes the AAC code.
    p->mediaCode = p->pData[5] == 0xAA ? VIVOTEK_MEDIA_AAC : p->pData[5];
    return 0;
}

int FakeSdk::DecodeVideo(void*, VivoTekPacket* p, VivoTekOutput* out, int* len)
{
    ++videoCalls;
    if (failVideo)
        return -1;
    int fill = 0x40;
    // Such a packet decodes only with "MP4U" at byte 4, the expected field7 and a stream index at
    // byte 9 equal to acceptIndex; with the default 3, row 0's fill is 0x43.
    if (p->headerLength == 24) {  // 7000 series: wrapped by the adapter
        if (std::memcmp(p->pData + 4, "MP4U", 4) != 0 || p->field7 != 0x0AC04C06u)
            return -1;
        if (p->pData[9] != acceptIndex)
            return -1;
        fill += p->pData[9];
    }
    // Rows of the picture in the channel's format, 4-byte aligned.
    const uint32_t bytes = lastFormat == 3 ? 3 : lastFormat == 4 ? 4 : 2;
    // Example: width 5 in format 3 is 15 bytes, rounded up to a row of 16; width 8 in format 4
    // gives 32.
    const uint32_t row = (uint32_t(width) * bytes + 3) & ~3u;
    const uint32_t rows = uint32_t(std::max(height, 0));
    std::memset(out->pBuffer, 0, out->capacity);
    // Only whole rows that fit the buffer are written and the rest stays zero; with height 4 and
    // fill 0x40 the rows hold 0x40, 0x42, 0x44 and 0x46.
    for (uint32_t y = 0; y < rows && (y + 1) * uint64_t(row) <= out->capacity; ++y)
        std::memset(out->pBuffer + y * row, (fill + 2 * int(y)) & 0xFF, row);
    out->width = uint32_t(width);
    out->height = uint32_t(height);
    *len = static_cast<int>(out->capacity);
    return 0;
}

int FakeSdk::DecodeAudio(void*, VivoTekPacket* p, VivoTekOutput* out, int* len)
{
    const uint32_t n = std::min(p->payloadLength, out->capacity);
    std::memcpy(out->pBuffer, p->pData + p->headerLength, n);
    *len = static_cast<int>(n);
    return 0;
}

int FakeSdk::BrokerInitial(void** h)
{
    *h = this;
    return 0;
}

int FakeSdk::BrokerCreateInput(void*, void** in)
{
    *in = this;
    return 0;
}

int FakeSdk::BrokerSetInputOptions(void*, VivoTekStatusCallback s, VivoTekDataCallback d, void* ctx)
{
    status = s;
    data = d;
    context = ctx;
    return 0;
}

int FakeSdk::BrokerInputPacket(void*, const uint8_t* bytes, int length)
{
    // The library answers on a thread of its own (or not at all).
    if (brokerMode == 0)
        return 0;
    // The callback runs on a new thread over its own copy of the bytes, and the join means it has
    // finished before this call returns.
    std::vector<uint8_t> copy(bytes, bytes + length);
    std::thread([this, copy] {
        if (brokerMode == 6) {
            status(context, 6);
        } else {
            VivoTekPacket p;
            p.pData = copy.data();
            ParsePacket(&p);
            data(context, &p);
        }
    }).join();
    return 0;
}

std::vector<uint8_t> Packet(uint8_t mediaCode, const std::vector<uint8_t>& payload, uint8_t hdr)
{
    // The header is zero-filled to at least 6 bytes, and its length byte holds that size, so hdr
    // 24 makes ParsePacket treat the packet as the 7000-series kind.
    std::vector<uint8_t> p(std::max<uint8_t>(hdr, 6), 0);
    std::memcpy(p.data(), "PKT", 3);
    p[3] = uint8_t(p.size());
    p[4] = uint8_t(std::min<size_t>(payload.size(), 255));
    p[5] = mediaCode;
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

}  // namespace testvivo
