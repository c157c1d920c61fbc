// Change detection over a full 1920 x 1080 x 32 screen, unchanged and with 1 % of its 32 x 32 blocks
// changed, against memcmp of the two whole buffers (equal, so memcmp reads all of them) in the same
// iterations. Counter "vs_memcmp" = memcmp time / detection time.
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
#include <random>
#include <vector>

#include "orvbuffer.h"
#include "rfbregion.h"

namespace {

const int W = 1920, H = 1080;

class BenchDesktop : public orvScreenSource {
public:
  void DescribeScreen(ServerInitRecord &info) override {
    info.framebufferWidth = W;
    info.framebufferHeight = H;
    info.format = PixelFormat{32, 24, 0, 1, 255, 255, 255, 16, 8, 0, 0, 0, 0};
  }
  unsigned FrameBufferSize() override { return W * H * 4; }
  void CaptureRect(const rfb::Rect &, uint8_t *, unsigned) override {}
  void RenderPointer(uint8_t *, unsigned) override {}
  rfb::Rect PointerRect() override { return rfb::Rect(); }
};

void DetectChanges(benchmark::State &state) {
  const double fraction = state.range(0) / 100.0;
  BenchDesktop desktop;
  orvBuffer buffer;
  if (!buffer.AttachScreen(&desktop)) {
    state.SkipWithError("no buffers");
    return;
  }
  const size_t bytes = buffer.BackBufferSize();
  std::mt19937 rng(3);
  for (size_t i = 0; i < bytes; i++) buffer.MainBuffer()[i] = (uint8_t)(i / 8192 + (rng() & 3));
  memcpy(buffer.BackBuffer(), buffer.MainBuffer(), bytes);
  std::vector<uint8_t> other(buffer.MainBuffer(), buffer.MainBuffer() + bytes);

  // The changed blocks: one pixel somewhere inside each.
  const int bw = (W + 31) / 32, bh = (H + 31) / 32;
  std::vector<size_t> changed;
  for (int i = 0; i < (int)(bw * bh * fraction + 0.5); i++) {
    const int bx = rng() % bw, by = rng() % bh;
    const int x = std::min(W - 1, bx * 32 + (int)(rng() % 32)), y = std::min(H - 1, by * 32 + (int)(rng() % 32));
    changed.push_back(((size_t)y * W + x) * 4);
  }
  const rfb::Region screen(0, 0, W, H);
  double detect = 0, baseline = 0;
  size_t blocks = 0;
  for (auto _ : state) {
    for (size_t off : changed) buffer.BackBuffer()[off] = (uint8_t)~buffer.MainBuffer()[off];
    rfb::Region out;
    auto t0 = std::chrono::steady_clock::now();
    buffer.DetectChanges(out, screen);
    benchmark::DoNotOptimize(out.NumRects());
    auto t1 = std::chrono::steady_clock::now();
    int eq = memcmp(buffer.MainBuffer(), other.data(), bytes);
    benchmark::DoNotOptimize(eq);
    auto t2 = std::chrono::steady_clock::now();
    const double d = std::chrono::duration<double>(t1 - t0).count();
    detect += d;
    baseline += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(d);
    blocks = out.NumRects();
  }
  state.counters["vs_memcmp"] = detect > 0 ? baseline / detect : 0;
  state.counters["rects"] = (double)blocks;
}

}  // namespace

BENCHMARK(DetectChanges)->Arg(0)->Arg(1)->ArgName("changed_pct")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
