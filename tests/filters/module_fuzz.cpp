// Untrusted samples through the other modules' filters. The first byte picks
// the module and connection, the rest is the sample:
//   0 Z264 320x240 RGB32          1 ZKD3 352x288 RGB24
//   2 DX50 (no headers) RGB32     3 Dravix 320x240 RGB24
//   4 G726 0x0045, 5 G726 0xF726 (bits per code from the second byte)
//   6 Zelvor 704x240 RGB24 (doubled) on the test fake of the vendor library
//   7 Zelvor audio (tag 0xF729) on the fake
#include "filterharness.h"
#include "filters/dravix/dravixfilter.h"
#include "filters/g726/g726filter.h"
#include "filters/z264/z264filter.h"
#include "filters/zelvor/zelvorfilter.h"
#include "filters/zkd3/zkd3filter.h"
#include "tests/support/vivotek/fakevivotek.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

CTransformFilter* Video(CTransformFilter* f, uint32_t fourcc, int w, int h, const GUID& out)
{
    f->ConnectInput(ftest::InputType(fourcc, w, h));
    f->ConnectOutput([&](const CMediaType& mt) { return mt.subtype == out; });
    f->Pause();
    return f;
}

CTransformFilter* Audio(CTransformFilter* f, uint16_t tag, int bits)
{
    WaveFormat wf;
    wf.wFormatTag = tag;
    wf.nChannels = 1;
    wf.nSamplesPerSec = 8000;
    wf.nAvgBytesPerSec = uint32_t(1000 * bits);
    wf.nBlockAlign = 1;
    wf.wBitsPerSample = uint16_t(bits);
    f->ConnectInput(CMediaType::Audio(FourCCGuid(tag), wf));
    f->ConnectOutput();
    f->Pause();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static testvivo::FakeSdk sdk = [] {
        testvivo::FakeSdk s;
        s.width = 704;
        s.height = 240;
        return s;
    }();
    static testvivo::SdkInstalled installed(&sdk);
    auto raster = [] { return std::make_unique<ftest::FakeRasterizer>(200, 12); };
    static CTransformFilter* filters[] = {
        Video(new CZ264TF(raster()), FourCCCode('Z', '2', '6', '4'), 320, 240, MEDIASUBTYPE_RGB32),
        Video(new CZKD3TF(raster()), FourCCCode('Z', 'K', 'D', '3'), 352, 288, MEDIASUBTYPE_RGB24),
        Video(new CZKD3TF(raster()), FourCCCode('D', 'X', '5', '0'), 352, 288, MEDIASUBTYPE_RGB32),
        Video(new CDravixTF(raster()), FourCCCode('Z', 'X', 'P', 'G'), 320, 240, MEDIASUBTYPE_RGB24),
        nullptr,
        nullptr,
        Video(new CZelvorTF(raster()), FourCCCode('Z', 'V', '6', 'K'), 704, 240, MEDIASUBTYPE_RGB24),
        Audio(new CZelvorTF(), 0xF729, 4),
    };
    static std::unique_ptr<CTransformFilter> g726[2][4];
    const unsigned module = data[0] % 8;
    CTransformFilter* f = filters[module];
    if (module == 4 || module == 5) {
        const int bits = 2 + data[1] % 4;
        std::unique_ptr<CTransformFilter>& slot = g726[module - 4][bits - 2];
        if (!slot)
            slot.reset(Audio(new CG726TF(), module == 4 ? WAVE_FORMAT_G726_LE : WAVE_FORMAT_G726_BE, bits));
        f = slot.get();
    }
    CMediaSample in(0);
    in.Assign(data + 1, size - 1);
    f->Receive(&in);
    return 0;
}
