// Full repaint of a skinned dialog with 30 controls (29 skinned buttons of the
// main window's table and the seek slider) on the built-in 923 x 579 skin:
//  - BM_SkinnedDialogRepaint: one full repaint into an image; counter
//    "ms_per_repaint".
//  - BM_PlainDialogRepaint: the obvious peer, a plain Qt dialog of the same
//    size with 29 push buttons and a slider in the Fusion style.
// Counter "vs_plain" on the skinned run: its time over the peer's (measured
// in the same run).
#include <benchmark/benchmark.h>

#include "bench/common/benchapp.h"
#include "tests/support/skin/skinitem.h"
#include "uikit/xskindialog.h"
#include "uikit/xskinslider.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyleFactory>

#include <string>

#include <chrono>

namespace {

QApplication* App()
{
    const bool first = !QApplication::instance();
    QApplication* app = BenchApp("uikit_bench");
    if (first)
        app->setStyle(QStyleFactory::create("Fusion"));
    return app;
}

struct Row { UINT id; int type, x, y, w, h; };
const Row kRows[] = {
    {144, 0, 887, 12, 20, 18}, {143, 0, 862, 12, 20, 18}, {105, 0, 886, 60, 23, 21}, {106, 0, 861, 60, 23, 21},
    {107, 0, 861, 89, 48, 27}, {109, 3, 861, 145, 48, 32}, {110, 3, 861, 184, 48, 32}, {112, 0, 862, 243, 34, 27},
    {113, 0, 862, 296, 26, 26}, {114, 3, 862, 326, 26, 26}, {140, 3, 862, 356, 26, 26}, {139, 3, 859, 413, 51, 25},
    {145, 0, 851, 474, 69, 50}, {115, 3, 15, 260, 25, 24}, {116, 3, 15, 284, 25, 24}, {117, 3, 15, 308, 25, 24},
    {118, 3, 15, 332, 25, 24}, {119, 3, 15, 356, 25, 24}, {120, 3, 15, 380, 25, 24}, {124, 0, 704, 485, 44, 35},
    {126, 0, 748, 485, 52, 35}, {125, 0, 800, 485, 44, 35}, {132, 3, 67, 538, 51, 33}, {133, 0, 118, 538, 39, 33},
    {134, 0, 165, 538, 52, 33}, {135, 0, 217, 538, 42, 33}, {136, 3, 259, 538, 38, 33}, {137, 0, 297, 538, 38, 33},
    {138, 0, 335, 538, 59, 33},
};

double g_plainMs = 0;

void RunRepaint(benchmark::State& state, QWidget& w, double* msOut)
{
    QImage target(w.size(), QImage::Format_ARGB32_Premultiplied);
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QPainter p(&target);
        w.render(&p);
        p.end();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ++n;
        benchmark::DoNotOptimize(target.constBits());
    }
    *msOut = n ? total / n : 0;
    state.counters["ms_per_repaint"] = *msOut;
}

void BM_PlainDialogRepaint(benchmark::State& state)
{
    App();
    QDialog dlg;
    dlg.resize(923, 579);
    for (const Row& r : kRows) {
        auto* b = new QPushButton("X", &dlg);
        b->setCheckable(r.type == 3);
        b->setGeometry(r.x, r.y, r.w, r.h);
    }
    auto* s = new QSlider(Qt::Horizontal, &dlg);
    s->setGeometry(69, 490, 631, 20);
    RunRepaint(state, dlg, &g_plainMs);
}

void BM_SkinnedDialogRepaint(benchmark::State& state)
{
    App();
    CXSkinDialog dlg;
    const UINT ids[16] = {311, 0, 313, 312, 314, 315, 0, 317, 316, 318, 0, 0, 0, 0, 0, 470};
    dlg.SetSkinBitmaps(ids, 16);
    for (const Row& r : kRows) {
        SKINCTRLITEM it = SkinItem("Button", "X", WS_CHILD | WS_VISIBLE, r.x, r.y, r.w, r.h, r.id, true,
                                   static_cast<UINT>(r.type));
        dlg.CreateSkinControl(&it);
    }
    SKINCTRLITEM seek = SeekSliderItem("", WS_CHILD | WS_VISIBLE);
    dlg.CreateSkinControl(&seek);
    dlg.resize(923, 579);
    double ms = 0;
    RunRepaint(state, dlg, &ms);
    if (g_plainMs > 0)
        state.counters["vs_plain"] = ms / g_plainMs;
}

} // namespace

BENCHMARK(BM_PlainDialogRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkinnedDialogRepaint)->Unit(benchmark::kMillisecond);
