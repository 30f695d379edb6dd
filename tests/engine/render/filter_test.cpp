// Render filters: self-registration, lookup by short name, the order in
// which a render runs them, and their life inside the render.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/render/kdrenderfilter.h"
#include "engine/render/kdvideorender.h"
#include "render_test_support.h"

namespace {

// Each test filter appends its calls here in order, and SetUp clears it, so a test can compare the
// exact sequence of init, process and uninit calls across all filters of a render.
std::vector<std::string> g_calls;

// Logs every call and returns 11 from Process, a value distinct from CTestFilterB's 22, so the
// render's result shows which filter ran last; it marks the picture only when one is passed.
class CTestFilterA : public CKDRenderFilter {
    DECLARE_RENDER_FILTER(CTestFilterA)
public:
    bool Initialize() override
    {
        g_calls.push_back("A.init");
        return true;
    }
    void Uninitialize() override { g_calls.push_back("A.uninit"); }
    int Process(int, int, int64_t, uint32_t, uint8_t* picture, uint32_t, const uint8_t*) override
    {
        g_calls.push_back("A.process");
        if (picture)
            picture[0] = 'A';  // filters may change the picture
        return 11;
    }
};

// Its Initialize reports failure, yet the render still returns it from AddFilter and still runs
// it, which the ordering test relies on.
class CTestFilterB : public CKDRenderFilter {
    DECLARE_RENDER_FILTER(CTestFilterB)
public:
    bool Initialize() override
    {
        g_calls.push_back("B.init");
        return false;  // ignored by the render
    }
    void Uninitialize() override { g_calls.push_back("B.uninit"); }
    int Process(int, int, int64_t, uint32_t, uint8_t*, uint32_t, const uint8_t*) override
    {
        g_calls.push_back("B.process");
        return 22;
    }
};

// Each macro gives the class a static record, such as classCTestFilterA with short name "TestA",
// which the first test finds with no explicit registration call.
IMPLEMENT_RENDER_FILTER(CTestFilterA, "TestA")
IMPLEMENT_RENDER_FILTER(CTestFilterB, "TestB")

// A record without a creator, linked by an explicit call.
CKDRenderFilterClass g_abstractClass = {"CTestAbstract", "TestAbstract", nullptr, nullptr};

class FilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EnsureApp();
        // The record without a creator has no macro, so it is linked here, once for the whole
        // suite.
        RegisterRenderFilterClass(&g_abstractClass);
    }
    void SetUp() override { g_calls.clear(); }
};

TEST_F(FilterTest, RecordsAreLinkedAtStartUpAndFoundByExactShortName)
{
    EXPECT_EQ(CKDRenderFilterClass::FindByShortName("TestA"), &CTestFilterA::classCTestFilterA);
    EXPECT_EQ(CKDRenderFilterClass::FindByShortName("TestB"), &CTestFilterB::classCTestFilterB);
    EXPECT_STREQ(CTestFilterA::classCTestFilterA.className, "CTestFilterA");
    EXPECT_EQ(CKDRenderFilterClass::FindByShortName("testa"), nullptr);         // case matters
    EXPECT_EQ(CKDRenderFilterClass::FindByShortName("RenderFilter"), nullptr);  // base is never linked
    EXPECT_EQ(CKDRenderFilterClass::FindByShortName(nullptr), nullptr);
    EXPECT_STREQ(CKDRenderFilter::classCKDRenderFilter.shortName, "RenderFilter");
}

TEST_F(FilterTest, RegisteringARecordTwiceKeepsTheListFinite)
{
    // Both records are already in the list, so these calls test that a second registration does
    // not make it loop; the walk stops at 1000 so that a cycle fails the test instead of hanging
    // it.
    RegisterRenderFilterClass(&CTestFilterA::classCTestFilterA);
    RegisterRenderFilterClass(&g_abstractClass);
    int n = 0;
    for (auto* p = CKDRenderFilterClass::pFirstClass; p && n < 1000; p = p->pNextClass)
        ++n;
    EXPECT_LT(n, 1000);
    // At least "TestA", "TestB" and "TestAbstract" are linked.
    EXPECT_GE(n, 3);
}

TEST_F(FilterTest, ClassWithoutCreatorMakesNoObject)
{
    EXPECT_EQ(g_abstractClass.CreateObject(), nullptr);
    CKDVideoRender render(nullptr, 0x465, nullptr);
    // AddFilter gives null for a record whose creator is null, for the base record and for a name
    // in the wrong case.
    EXPECT_EQ(render.AddFilter("TestAbstract"), nullptr);
    EXPECT_EQ(render.AddFilter("RenderFilter"), nullptr);
    EXPECT_EQ(render.AddFilter("testb"), nullptr);
}

TEST_F(FilterTest, NewestFilterRunsFirstAndTheLastResultCounts)
{
    CKDVideoRender render(nullptr, 0x465, nullptr);
    EXPECT_EQ(render.ProcessFilters(1, 1, 0, 3, nullptr, 0, nullptr), 0);  // no filters
    CKDRenderFilter* a = render.AddFilter("TestA");
    CKDRenderFilter* b = render.AddFilter("TestB");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetRenderFilterClass(), &CTestFilterA::classCTestFilterA);
    uint8_t pic[3] = {0, 0, 0};
    // A was added first and B last: B.process runs first and returns 22, then A.process returns
    // 11, and that last value is what ProcessFilters returns.
    EXPECT_EQ(render.ProcessFilters(1, 1, 1000, 3, pic, 0, nullptr), 11);  // first-added's result
    EXPECT_EQ(pic[0], 'A');
    const std::vector<std::string> expected = {"A.init", "B.init", "B.process", "A.process"};
    EXPECT_EQ(g_calls, expected);
}

TEST_F(FilterTest, RemoveTakesTheNewestOfThatNameAndDestructionRemovesTheRest)
{
    {
        CKDVideoRender render(nullptr, 0x465, nullptr);
        render.AddFilter("TestA");
        render.AddFilter("TestA");  // the same name twice makes two filters
        render.AddFilter("TestB");
        EXPECT_FALSE(render.RemoveFilter("TestC"));
        // Of the two "TestA" filters the newer is removed, which leaves the first A and B, so
        // processing runs B then A and still returns A's 11.
        EXPECT_TRUE(render.RemoveFilter("TestA"));
        // Clearing here drops the removed filter's own calls, so only the remaining filters' calls
        // are compared.
        g_calls.clear();
        EXPECT_EQ(render.ProcessFilters(1, 1, 0, 0, nullptr, 0, nullptr), 11);
        EXPECT_EQ(g_calls, (std::vector<std::string>{"B.process", "A.process"}));
        // Cleared again so that only the calls made by the render's destructor remain when the
        // scope closes.
        g_calls.clear();
    }
    EXPECT_EQ(g_calls, (std::vector<std::string>{"B.uninit", "A.uninit"}));
}

}  // namespace
