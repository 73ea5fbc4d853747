// Rescaling the main window while its frame is dragged: the time of one set_objects
// (the scaling step of the resize handler) and of one whole resize (layout, the resize
// handler and the repaint of the window), over a drag from half the design size to twice
// it and back, step by step. Offscreen platform; no configuration file is touched.
#include "config/params.h"
#include "config/system_init.h"
#include "shell/main_view.h"
#include "ui/size.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
using clock_type = std::chrono::steady_clock;

struct TFigures {
    double median_us, p99_us, max_us;
};
TFigures figures(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
    return {at(0.5), at(0.99), samples.back()};
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int steps = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    QApplication app(argc, argv);
    reset_params();
    init_param();
    TMain_view view;
    view.SederialTimer.stop();
    view.InitTimer.stop();
    view.show();
    QApplication::processEvents();
    const QSize design = view.size();

    // Sizes of a drag: half the design size up to twice it and back, in equal steps.
    std::vector<QSize> sizes;
    for (int i = 0; i < steps; ++i) {
        const double phase = static_cast<double>(i) / (steps - 1);
        const double factor = 0.5 + 1.5 * (phase < 0.5 ? 2 * phase : 2 - 2 * phase);
        sizes.emplace_back(static_cast<int>(design.width() * factor), static_cast<int>(design.height() * factor));
    }

    std::vector<double> scale_only, whole;
    for (const QSize& size : sizes) {
        view.resize(size);
        const auto start = clock_type::now();
        set_objects(&view);
        scale_only.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    for (const QSize& size : sizes) {
        const auto start = clock_type::now();
        view.resize(size);
        view.repaint();
        whole.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    view.resize(design);
    const TFigures a = figures(scale_only), b = figures(whole);
    std::printf("main window, %zu controls recorded, %d steps from 0.5x to 2x the design size and back\n",
                find_window("Main_view") ? find_window("Main_view")->form.size() : 0u, steps);
    std::printf("set_objects:               median %8.1f us  p99 %8.1f us  max %8.1f us\n", a.median_us, a.p99_us,
                a.max_us);
    std::printf("resize + handler + repaint: median %8.1f us  p99 %8.1f us  max %8.1f us\n", b.median_us,
                b.p99_us, b.max_us);
    return 0;
}
