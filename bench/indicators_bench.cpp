// The indicators' frames, which run sixty times a second on the main thread: the confetti of one
// full-HD screen (tick and drawing) and the bubble with its glowing arc.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "Platform/MainLoop/ManualMainLoop.h"
#include "Sources/Indicators/Bubble/RecordingBubbleWindow.h"
#include "Sources/Indicators/Confetti/ConfettiWindow.h"
#include "Tests/Support/App/FakeSystemEvents.h"

namespace {

// One second into the burst, when every piece has been born.
void BM_ConfettiTick(benchmark::State& state) {
  platform::ManualMainLoop loop;
  testsupport::FakeSystemEvents systemEvents;
  murmel::ConfettiWindow window(systemEvents, loop, QRect(0, 0, 1920, 1080), 0);
  loop.advance(1.0);
  for (auto _ : state) loop.advance(1.0 / 60);
  state.counters["pieces"] = window.liveParticleCount();
}
BENCHMARK(BM_ConfettiTick)->Unit(benchmark::kMicrosecond)->Iterations(120);

void BM_ConfettiFrame(benchmark::State& state) {
  platform::ManualMainLoop loop;
  testsupport::FakeSystemEvents systemEvents;
  murmel::ConfettiWindow window(systemEvents, loop, QRect(0, 0, 1920, 1080), 0);
  loop.advance(1.2);
  QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    window.paintParticles(painter, window.elapsed());
  }
}
BENCHMARK(BM_ConfettiFrame)->Unit(benchmark::kMicrosecond);

void BM_BubbleWithArc(benchmark::State& state) {
  platform::ManualMainLoop loop;
  testsupport::FakeSystemEvents systemEvents;
  murmel::RecordingBubbleWindow bubble(systemEvents, loop);
  bubble.showArc({.angleDegrees = 40, .strokeEnd = 0.27, .opacity = 1, .shadowRadius = 7});
  QImage frame(160, 160, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) bubble.render(&frame);
}
BENCHMARK(BM_BubbleWithArc)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
