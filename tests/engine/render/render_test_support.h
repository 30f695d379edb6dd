// Helpers of the render tests: the Qt application, a decoder whose output is
// known byte for byte, and a render fed from a frame queue of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/qtapp/pump.h"
#include "engine/decode/kdvideodecoder.h"
#include "engine/render/fpmsg.h"
#include "engine/render/kdvideorender.h"
#include "platform/core/refclock.h"
#include "recording/kdframe.h"
#include "recording/streamtypes.h"

inline QApplication* EnsureApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char arg0[] = "engine_render_tests";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
}

// Media data: height rows of width x 3 bytes (B, G, R), top row first; each
// row is written into the caller's buffer at its pitch, as RGB24 or as RGB32
// (B, G, R, 0, as the MPEG library writes it). A frame of the wrong length is
// a failed decode.
class CTestRGBDecoder : public CKDVideoDecoder {
public:
    bool Initialize(int width, int height) override
    {
        m_w = width;
        m_h = height;
        return true;
    }
    bool IsOutputFormatSupported(int format) override
    {
        return format == OUTPUT_FORMAT_RGB24 || format == OUTPUT_FORMAT_RGB32;
    }
    int GetWidth() override { return m_w; }
    int GetHeight() override { return m_h; }
    bool DecodeFrame(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize) override
    {
        const int row = m_w * 3;
        const int bpp = m_nOutputFormat == OUTPUT_FORMAT_RGB32 ? 4 : 3;
        lastFormat = m_nOutputFormat;
        if (!data || length != row * m_h || dstPitch < m_w * bpp || dstSize < dstPitch * m_h)
            return false;
        for (int y = 0; y < m_h; ++y) {
            if (bpp == 3) {
                std::memcpy(dst + y * dstPitch, data + y * row, static_cast<size_t>(row));
                continue;
            }
            for (int x = 0; x < m_w; ++x) {
                std::memcpy(dst + y * dstPitch + x * 4, data + y * row + x * 3, 3);
                dst[y * dstPitch + x * 4 + 3] = 0;
            }
        }
        return true;
    }

    // The format of the last picture any test decoder was asked for.
    static inline std::atomic<int> lastFormat{0};

    static CKDVideoDecoder* Create(unsigned type) { return type == 4 ? new CTestRGBDecoder : nullptr; }

private:
    int m_w = 0;
    int m_h = 0;
};

// The queue the render of the running test takes its frames from.
inline CKDFrameQueue* g_queue = nullptr;

// How long the source waits for a frame when the render allows as long.
inline std::atomic<uint32_t> g_sourceWaitMs{20};

inline CKDFrame* TestFrameSource(CKDPlayer*, int* pCount, uint32_t dwMaxWait)
{
    if (pCount)
        *pCount = g_queue->GetCount();
    return g_queue->Get(std::min(g_sourceWaitMs.load(), dwMaxWait));
}

// A control frame (FP_MSG) as the producer queues it.
inline CKDFrame* Control(uint32_t type, int32_t param, uint32_t param2)
{
    FP_MSG m;
    m.nType = type;
    m.nParam = param;
    m.nParam2 = param2;
    return m.MakeFrame();
}

// Processes GUI events until pred holds or ms have passed. The bound only
// ends a wait for what must come, which comes much sooner, also on a machine
// loaded by the whole suite under a sanitizer.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 30000)
{
    return PumpEventsUntil(pred, ms);
}

// A render on the virtual clock, decoding with CTestRGBDecoder (or the
// decoders given; nullptr: the engine's own) pictures of w x h from `queue`,
// in a shown view of 160 x 138, through the GDI output (or the output mode
// given). OnMessage sees every message the render posts; the output is
// re-created when it asks.
class QueuedRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApp(); }

    void MakeRender(int w, int h, CKDVideoRender::PFN_CREATE_DECODER decoders = &CTestRGBDecoder::Create,
                    int outputMode = 0)
    {
        queue = std::make_unique<CKDFrameQueue>(150);
        g_queue = queue.get();
        view = std::make_unique<QWidget>();
        view->resize(160, 138);
        view->show();
        render = std::make_unique<CKDVideoRender>(nullptr, 0x465, view.get());
        render->SetMessageHandler(&context, [this](uintptr_t wp, intptr_t lp) {
            OnMessage(wp, lp);
            if (wp == CKDVideoRender::kMsgRecreateOutput && lp == reinterpret_cast<intptr_t>(render.get()))
                render->RecreateOutput();
        });
        render->SetOutputMode(outputMode);
        render->SetDecoderFactory(decoders);
        render->SetReferenceClock(&clock);
        ASSERT_EQ(render->Initialize(w, h, 1, false, 0), S_OK);
        render->SetFrameSource(&TestFrameSource, nullptr);
    }
    virtual void OnMessage(uintptr_t, intptr_t) {}

    void TearDown() override
    {
        render->StopRender();
        render.reset();
        view.reset();
        g_queue = nullptr;
    }

    void Put(CKDFrame* f) { ASSERT_TRUE(queue->Put(f, 1000)); }

    QObject context;
    VirtualReferenceClock clock{UNITS};
    std::unique_ptr<CKDFrameQueue> queue;
    std::unique_ptr<QWidget> view;
    std::unique_ptr<CKDVideoRender> render;
};
