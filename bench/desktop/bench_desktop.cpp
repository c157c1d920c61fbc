// From a change on a 1920 x 1080 x 32 screen to its changed region at the server's tracker: the screen is
// written directly, the area queued as a check rectangle (as a hook report or a client request does), and
// the desktop thread captures, compares and forwards it. Arguments: the side of the changed square (1080:
// the whole screen). Counter "vs_memcpy" = time of copying the changed bytes once with memcpy (same
// iterations) / time from the write to the forwarded change.
#include <benchmark/benchmark.h>
#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "orvdesktop.h"
#include "orvserver.h"

namespace {

const int W = 1920, H = 1080;

// Counts the changes the desktop forwards and wakes the benchmark at each.
class SignallingTracker : public rfb::UpdateTracker {
public:
  void MarkChanged(const rfb::Region &region) override {
    std::lock_guard<std::mutex> l(mu);
    changed = changed.Union(region);
    cv.notify_all();
  }
  void MarkCopied(const rfb::Region &, const rfb::Point &) override {}
  bool WaitFor(const rfb::Region &area) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return area.Subtract(changed).IsEmpty(); });
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mu);
    changed.Clear();
  }
  std::mutex mu;
  std::condition_variable cv;
  rfb::Region changed;
};

class BenchServer : public orvServer {
public:
  BenchServer() {
    SetPollUnderCursor(FALSE);
    SetUseTimer(FALSE);
  }
  // Clients end while this class's overrides and tracker still exist.
  ~BenchServer() override { Shutdown(); }
  BOOL WantsUpdate() override { return TRUE; }
  rfb::UpdateTracker &ServerTracker() override { return tracker; }
  void PointerChanged() override {}
  SignallingTracker tracker;
};

void ChangeToTracker(benchmark::State &state) {
  const int side = (int)state.range(0);
  const int cx = side >= H ? W : side, cy = side >= H ? H : side;
  Os2EmuStop();
  if (!Os2GfxConfigure(W, H, 32, "headless") || !Os2EmuStart()) {
    state.SkipWithError("no workstation");
    return;
  }
  WinSetPointerPos(HWND_DESKTOP, W - 1, 0);  // out of the way
  BenchServer server;
  std::unique_ptr<orvDesktop> desktop(new orvDesktop);
  if (!desktop->Init(&server)) {
    state.SkipWithError("no desktop");
    return;
  }
  std::vector<uint8_t> a((size_t)cx * cy * 4), b(a.size()), sink(a.size());
  for (size_t i = 0; i < a.size(); i++) {
    a[i] = (uint8_t)(i * 7 + 1);
    b[i] = (uint8_t)(i * 13 + 5);
  }
  const rfb::Rect area(0, H - cy, cx, H);  // PM (0, 0) is the bottom-left corner
  const rfb::Region region(area);
  double pass = 0, baseline = 0;
  int n = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> &pattern = (n++ & 1) ? a : b;
    server.tracker.Clear();
    auto t0 = std::chrono::steady_clock::now();
    Os2GfxWriteScreen(0, 0, cx, cy, pattern.data(), cx * 4);
    desktop->QueueCheckRect(area);
    if (!server.tracker.WaitFor(region)) {
      state.SkipWithError("change not forwarded");
      break;
    }
    auto t1 = std::chrono::steady_clock::now();
    memcpy(sink.data(), pattern.data(), pattern.size());
    benchmark::DoNotOptimize(sink.data());
    auto t2 = std::chrono::steady_clock::now();
    pass += std::chrono::duration<double>(t1 - t0).count();
    baseline += std::chrono::duration<double>(t2 - t1).count();
  }
  if (pass > 0) state.counters["vs_memcpy"] = baseline / pass;
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)a.size());
  desktop.reset();
}

BENCHMARK(ChangeToTracker)->Arg(64)->Arg(256)->Arg(1080)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
