/*
 * Benchmarks the floating captions panel with Qt offscreen and the software renderer. BM_RowsQt
 * times only the breaking of the flow's source and translation lanes into rows with Qt font
 * metrics. BM_GrowingCaptionCpu starts a real session on scripted services with the panel on
 * screen, then feeds one more word every 150 ms and reports process CPU per wall second. main sets
 * the platform and a fixed font before the application exists and before the benchmarks run.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "AppearanceSettings.h"
#include "FloatingFlowLines.h"
#include "OverlayController.h"
#include "QmlTypes.h"
#include "QtMainQueue.h"
#include "QtTypesetter.h"
#include "platform/InMemoryPreferences.h"
#include "platform/Paths.h"
#include "platform/PreferenceKeys.h"
#include "platform/TemporaryFolder.h"
#include "session/SessionController.h"
#include "session/ScriptedServices.h"
#include "ui/FloatingCaptionFlow.h"
#include "ui/FloatingSubtitles.h"
#include "ui/TrackedCaptionText.h"

namespace ondine {
namespace {


QFont laneFont(double size, bool semibold) {
    QFont font = QGuiApplication::font();
    // The size is truncated to whole pixels, so a fractional point size loses its fraction.
    font.setPixelSize(int(size));
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    return font;
}

void BM_RowsQt(benchmark::State& state) {
    // The structured binding unpacks history and current, in the order of the struct's fields.
    const auto [lines, current] = bench::floatingFlowLines();
    const double width = 852;  // a 900-point panel less its insets
    const QtTypesetter sourceFont(laneFont(FloatingSubtitles::kSourceFontSize, false));
    const QtTypesetter translationFont(laneFont(FloatingSubtitles::kTranslationFontSize, true));
    std::size_t rows = 0;
    for (auto _ : state) {
        // The flow is rebuilt inside the loop, so its construction is timed along with the row
        // breaking of both lanes.
        const FloatingCaptionFlow flow(lines, current);
        const auto sourceRows = flow.source().rows(flow.source().text(), sourceFont, width,
                                                   TrackedCaptionText::markerWidth(FloatingSubtitles::kSourceFontSize));
        const auto translationRows =
            flow.translation().rows(flow.translation().text(), translationFont, width,
                                    TrackedCaptionText::markerWidth(FloatingSubtitles::kTranslationFontSize));
        rows = sourceRows.size() + translationRows.size();
        benchmark::DoNotOptimize(rows);
    }
    // Rows from the last iteration, the same every time because the input never changes.
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RowsQt)->Unit(benchmark::kMicrosecond);

double processCpuSeconds() {
    timespec now{};
    // Counts CPU of every thread in the process, so render threads and session work are included
    // along with the main thread.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop for a while the way the application does: sleeping
// until something is due.
void runEventsFor(int milliseconds) {
    QEventLoop loop;
    // The nested loop runs posted events, timers and rendering until the single shot quits it.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_GrowingCaptionCpu(benchmark::State& state) {
    constexpr int kWordMilliseconds = 150;
    constexpr int kSeconds = 6;
    for (auto _ : state) {
        QtMainQueue queue;
        TemporaryFolder folder;
        InMemoryPreferences defaults;
        defaults.setString(PreferenceKeys::spoken, "es");
        AppearanceSettings appearance(defaults, false);
        QQmlEngine engine;
        registerQmlTypes(engine, Paths::current().resourcesFolder);
        auto scripted = std::make_unique<testing::ScriptedServices>(queue, folder.path());
        testing::ScriptedWhisper& whisper = *scripted->whisper;
        auto model = std::make_unique<SessionController>(queue, defaults, std::move(scripted->services));
        auto overlay = std::make_unique<OverlayController>(engine, queue, defaults, appearance);
        overlay->follow(*model);
        model->setFloatingCaptions(true);
        model->toggleCapture();
        QElapsedTimer waiting;
        waiting.start();
        while (model->phase().value() != CapturePhase::running && waiting.elapsed() < 10000) runEventsFor(10);
        if (model->phase().value() != CapturePhase::running || !overlay->panel()) {
            state.SkipWithError("The run or the panel did not start.");
            return;
        }
        // A half-second settle, so opening the panel falls outside the measurement.
        runEventsFor(500);

        const std::string spoken = bench::sentence(7) + " " + bench::sentence(8);
        const std::string english = bench::sentence(107) + " " + bench::sentence(108);
        std::size_t spokenEnd = 0;
        std::size_t englishEnd = 0;
        // Returns the next space after from + 1, or the end of the text. Starting from 0 it ends
        // the first word. Once at the end it keeps returning the size, so the text stays whole.
        auto nextWord = [](const std::string& text, std::size_t from) {
            const std::size_t space = text.find(' ', from + 1);
            return space == std::string::npos ? text.size() : space;
        };
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // 6 × 1000 / 150 gives 40 steps, one word each on both lanes.
        for (int step = 0; step < kSeconds * 1000 / kWordMilliseconds; ++step) {
            spokenEnd = nextWord(spoken, spokenEnd);
            englishEnd = nextWord(english, englishEnd);
            const std::string partial = spoken.substr(0, spokenEnd);
            whisper.callbacks.onCaption(1, partial, false, false);
            whisper.callbacks.onEnglish(1, partial, english.substr(0, englishEnd));
            runEventsFor(kWordMilliseconds);
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double cpu = processCpuSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
        // CPU milliseconds per wall second. For example, 0.3 CPU seconds over 6 seconds gives 50.
        state.counters["cpu_ms_per_s"] = cpu * 1000 / seconds;
        overlay.reset();
        model.reset();
        // Deletes objects scheduled with deleteLater while the engine and queue are still alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_GrowingCaptionCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondine

int main(int argc, char** argv) {
    // Offscreen with the software renderer: the drawing is counted, no
    // display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Both must be set before QGuiApplication is constructed, because the platform and scene graph
    // backend are chosen then.
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    // A fixed family, so row widths do not depend on the desktop's default font.
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    // Runs after QGuiApplication has taken its own arguments. Anything neither of them recognises
    // ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
