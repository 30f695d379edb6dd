/*
 * Tests the DirectShow-style layer: GUID helpers for FourCC codes and text, video format blocks
 * held in CMediaType, the memory allocator with a size cap, and the filter registry, which matches
 * filters by their registered input types and returns them in merit order. The registry test
 * unregisters its own templates at the end and checks that nothing matches any more.
 */
#include "platform/dshow/dshow.h"
#include "platform/dshow/registry.h"
#include "platform/settings/settings.h"

#include <gtest/gtest.h>

namespace {

TEST(DshowGuid, FourCCAndStringRoundTrip)
{
    const GUID g = FourCCGuid(FourCCCode('Z', '2', '6', '4'));
    EXPECT_EQ(GuidToString(g), "{3436325A-0000-0010-8000-00AA00389B71}");
    uint32_t fcc = 0;
    EXPECT_TRUE(IsFourCCGuid(g, &fcc));
    EXPECT_EQ(fcc, 875967066u);
    // RGB32 is not recognised as a FourCC GUID, so the check fails, and a null output pointer is
    // accepted.
    EXPECT_FALSE(IsFourCCGuid(MEDIASUBTYPE_RGB32, nullptr));
    EXPECT_EQ(GuidToString(MEDIATYPE_Video), "{73646976-0000-0010-8000-00AA00389B71}");
    GUID back;
    ASSERT_TRUE(GuidFromString("{e436eb7e-524f-11ce-9f53-0020af0ba770}", &back));
    EXPECT_EQ(back, MEDIASUBTYPE_RGB32);
    // Each of these is refused: empty text, empty braces, braces missing with one digit short, a
    // non-hex digit, and a wrong separator.
    for (const char* bad : {"", "{}", "e436eb7e-524f-11ce-9f53-0020af0ba77", "{e436eb7e-524f-11ce-9f53-0020af0ba77g}",
                            "e436eb7e+524f-11ce-9f53-0020af0ba770"})
        EXPECT_FALSE(GuidFromString(bad, &back)) << bad;
}

TEST(DshowFormat, VideoInfoRoundTripAndShortBlocks)
{
    VideoInfo vi;
    vi.AvgTimePerFrame = 0x123456789LL;
    vi.bmiHeader.biWidth = 1280;
    vi.bmiHeader.biHeight = -720;
    vi.bmiHeader.biBitCount = 32;
    vi.rcTarget.right = 1280;
    CMediaType mt = CMediaType::Video(MEDIASUBTYPE_RGB32, vi);
    // GetVideoInfo needs a block of exactly this length: 87 bytes fails below, and a block of the
    // right length fails too once its format type is not a video one.
    ASSERT_EQ(mt.FormatLength(), 88u);
    VideoInfo back;
    ASSERT_TRUE(mt.GetVideoInfo(&back));
    EXPECT_EQ(back.AvgTimePerFrame, vi.AvgTimePerFrame);
    EXPECT_EQ(back.bmiHeader.biHeight, -720);
    EXPECT_EQ(back.rcTarget.right, 1280);
    mt.format.resize(87);
    EXPECT_FALSE(mt.GetVideoInfo(&back));
    mt.format.resize(88);
    mt.formattype = FORMAT_WaveFormatEx;
    EXPECT_FALSE(mt.GetVideoInfo(&back));
}

TEST(DshowAllocator, GrantsAtMostItsLimitAndKeepsContents)
{
    CMemAllocator a;
    // The limit caps the granted buffer size: a request for 1000 bytes gets 100, and
    // SetActualDataLength(101) is refused against that cap.
    a.SetLimit(100);
    ALLOCATOR_PROPERTIES req{1, 1000, 1, 0}, got;
    ASSERT_EQ(a.SetProperties(req, &got), S_OK);
    EXPECT_EQ(got.cbBuffer, 100);
    auto s = a.GetBuffer();
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    p[5] = 42;
    auto s2 = a.GetBuffer();
    uint8_t* p2 = nullptr;
    s2->GetPointer(&p2);
    // Both GetBuffer calls hand out the same storage, so a byte written through the first sample
    // is still there in the second.
    EXPECT_EQ(p2[5], 42);  // one buffer, reused: the previous picture stays
    EXPECT_EQ(s2->SetActualDataLength(101), E_INVALIDARG);
    // A request for zero buffers is invalid.
    EXPECT_EQ(a.SetProperties({0, 10, 1, 0}, &got), E_INVALIDARG);
}

const CLSID kClsA = FourCCGuid(0x11111111);
const CLSID kClsB = FourCCGuid(0x22222222);
const GUID kSubX = FourCCGuid(FourCCCode('X', 'X', 'X', 'X'));
const REGPINTYPES kInTypes[] = {{&MEDIATYPE_Video, &kSubX}};
const REGPINTYPES kOutTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const REGFILTERPINS kPins[] = {
    {"Input", false, false, false, false, &GUID_NULL, "", 1, kInTypes},
    {"Output", false, true, false, false, &GUID_NULL, "", 1, kOutTypes},
};
const AMOVIESETUP_FILTER kSetupA = {&kClsA, "Filter A", MERIT_NORMAL, 2, kPins};
const AMOVIESETUP_FILTER kSetupB = {&kClsB, "Filter B", MERIT_PREFERRED, 2, kPins};
const CFactoryTemplate kTemplates[] = {
    {"Filter A", &kClsA, nullptr, nullptr, &kSetupA},
    {"Filter B", &kClsB, nullptr, nullptr, &kSetupB},
};

TEST(DshowRegistry, RegisterMatchInMeritOrderUnregister)
{
    // The last argument registers (true) or unregisters (false); registering needs an absolute
    // library path, while unregistering here passes an empty one.
    ASSERT_EQ(RegisterFilterTemplates(kTemplates, 2, "/opt/x/libA.so", true), S_OK);
    auto found = MatchRegisteredFilters(MEDIATYPE_Video, kSubX);
    ASSERT_EQ(found.size(), 2u);
    // B carries MERIT_PREFERRED and A MERIT_NORMAL, so B comes first although it was registered
    // second.
    EXPECT_EQ(found[0].name, "Filter B");  // preferred before normal
    EXPECT_EQ(found[1].name, "Filter A");
    EXPECT_EQ(found[1].path, "/opt/x/libA.so");
    ASSERT_EQ(found[1].pins.size(), 2u);
    EXPECT_EQ(found[1].pins[0].name, "Input");
    EXPECT_FALSE(found[1].pins[0].bOutput);
    EXPECT_TRUE(found[1].pins[1].bOutput);
    ASSERT_EQ(found[1].pins[1].types.size(), 1u);
    EXPECT_EQ(found[1].pins[1].types[0].second, MEDIASUBTYPE_RGB32);
    // Output types do not make a filter a match for that type.
    EXPECT_TRUE(MatchRegisteredFilters(MEDIATYPE_Video, MEDIASUBTYPE_RGB32).empty());

    EXPECT_EQ(RegisterFilterTemplates(kTemplates, 2, "relative/libA.so", true), E_INVALIDARG);
    // Unregistering only the first template removes Filter A and leaves B as the single match.
    ASSERT_EQ(RegisterFilterTemplates(kTemplates, 1, "", false), S_OK);
    found = MatchRegisteredFilters(MEDIATYPE_Video, kSubX);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Filter B");
    ASSERT_EQ(RegisterFilterTemplates(kTemplates, 2, "", false), S_OK);
    EXPECT_TRUE(MatchRegisteredFilters(MEDIATYPE_Video, kSubX).empty());
}

}  // namespace
