// A full-screen capture as the desktop thread does it: GpiBitBlt of a 1920 x 1080 x 32 screen into a
// memory bitmap, then GpiQueryBitmapBits one scan line per call into a packed buffer. Counter "vs_memcpy" =
// time of one memcpy of the screen's bytes (measured in the same iterations) / time of the capture.
#include <benchmark/benchmark.h>
#include <os2.h>
#include <os2emugfx.h>

#include "pmgpiint.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace {

const LONG W = 1920, H = 1080;

void Capture(benchmark::State &state, bool perLine) {
  Os2GfxConfigure(W, H, 32, "headless");
  if (!pmgpi::StartGraphics()) {
    state.SkipWithError("no screen");
    return;
  }
  OS2SCREENINFO info{};
  Os2GfxQueryScreen(&info);
  std::vector<BYTE> pattern(static_cast<size_t>(info.cbStride) * H);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<BYTE>(i * 31 + (i >> 12));
  Os2GfxWriteScreen(0, 0, W, H, pattern.data(), info.cbStride);

  HDC hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL zero{0, 0};
  HPS hps = GpiCreatePS(0, hdc, &zero, PU_PELS | GPIA_ASSOC);
  struct {
    BITMAPINFOHEADER bmi;
    RGB2 colors[256];
  } bi{};
  bi.bmi = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), static_cast<USHORT>(W), static_cast<USHORT>(H), 1, 32};
  HBITMAP hbm = GpiCreateBitmap(hps, reinterpret_cast<PBITMAPINFOHEADER2>(&bi.bmi), 0, nullptr, nullptr);
  const size_t bytes = static_cast<size_t>(W) * 4 * H;
  std::vector<BYTE> buffer(bytes), src(bytes), dst(bytes);
  std::memcpy(src.data(), pattern.data(), bytes);

  double memcpyNs = 0, captureNs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    HBITMAP old = GpiSetBitmap(hps, hbm);
    HPS screen = WinGetScreenPS(HWND_DESKTOP);
    POINTL pts[3] = {{0, 0}, {W, H}, {0, 0}};
    GpiBitBlt(hps, screen, 3, pts, ROP_SRCCOPY, BBO_IGNORE);
    WinReleasePS(screen);
    if (perLine) {
      for (LONG row = 0; row < H; ++row)
        GpiQueryBitmapBits(hps, H - 1 - row, 1, buffer.data() + static_cast<size_t>(row) * W * 4,
                           reinterpret_cast<PBITMAPINFO2>(&bi));
    } else {
      GpiQueryBitmapBits(hps, 0, H, buffer.data(), reinterpret_cast<PBITMAPINFO2>(&bi));
    }
    GpiSetBitmap(hps, old);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    memcpyNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    captureNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["vs_memcpy"] = captureNs > 0 ? memcpyNs / captureNs : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  GpiDeleteBitmap(hbm);
  GpiDestroyPS(hps);
  DevCloseDC(hdc);
  pmgpi::StopGraphics();
}

void BM_CaptureFullScreenByScanLine(benchmark::State &state) { Capture(state, true); }
void BM_CaptureFullScreenOneCall(benchmark::State &state) { Capture(state, false); }

BENCHMARK(BM_CaptureFullScreenByScanLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureFullScreenOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
