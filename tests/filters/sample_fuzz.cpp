// Untrusted samples through the ZIKD filter (frame header view, JPEG decode,
// line doubling, caption text and blit) on a 720x240 RGB24 connection.
#include "filterharness.h"
#include "filters/zikd/zikdfilter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CZIKDTF* f = [] {
        auto* p = new CZIKDTF(std::make_unique<ftest::FakeRasterizer>(200, 12));
        p->ConnectInput(ftest::InputType(FourCCCode('Z', 'I', 'K', 'D'), 720, 240));
        p->ConnectOutput([](const CMediaType& mt) { return mt.subtype == MEDIASUBTYPE_RGB24; });
        p->Pause();
        return p;
    }();
    CMediaSample in(0);
    in.Assign(data, size);
    f->Receive(&in);
    return 0;
}
