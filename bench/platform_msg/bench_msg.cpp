// Posting and receiving one message: between two threads of one workstation against a mutex and condition
// variable hand-off of the same shape, and between two processes (two workstations) against a bare Unix
// datagram socket pair between the same processes. Also the memory of an idle workstation against the
// size of its framebuffer.
#include <os2.h>
#include <os2emu.h>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr ULONG kPing = WM_USER + 1;

// Echo window: answers every ping by posting it back to the window in the first parameter.
MRESULT EXPENTRY EchoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == kPing) {
    WinPostMsg(HWNDFROMMP(mp1), kPing, (MPARAM)(uintptr_t)hwnd, mp2);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

long RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct Ui {
  HAB hab = 0;
  HMQ hmq = 0;
  HWND hwnd = 0;
  void Open() {
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "Echo", EchoProc, 0, 0);
    hwnd = WinCreateWindow(HWND_OBJECT, "Echo", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  }
  void Close() {
    WinDestroyWindow(hwnd);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
};

// Waits for the echo and returns the window it came from.
HWND WaitPing(HAB hab) {
  QMSG q;
  while (WinGetMsg(hab, &q, 0, kPing, kPing))
    if (q.msg == kPing) return HWNDFROMMP(q.mp1);
  return 0;
}

HWND g_peerHwnd = 0;  // echo window of the child process
int g_pair = -1;

using Clock = std::chrono::steady_clock;

// Round trips of the baseline hand-off between two threads, in nanoseconds per round trip.
double CondvarRoundTripNs(int rounds) {
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;
  bool stop = false;
  std::thread t([&] {
    std::unique_lock<std::mutex> l(m);
    for (;;) {
      cv.wait(l, [&] { return turn == 1 || stop; });
      if (stop) return;
      turn = 0;
      cv.notify_all();
    }
  });
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; i++) {
    std::unique_lock<std::mutex> l(m);
    turn = 1;
    cv.notify_all();
    cv.wait(l, [&] { return turn == 0; });
  }
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / rounds;
  {
    std::lock_guard<std::mutex> l(m);
    stop = true;
  }
  cv.notify_all();
  t.join();
  return ns;
}

double SocketPairRoundTripNs(int rounds) {
  char buf[32] = {};
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; i++)
    if (send(g_pair, buf, sizeof(buf), 0) != sizeof(buf) || recv(g_pair, buf, sizeof(buf), 0) <= 0) return 0;
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / rounds;
}

void BM_PostBetweenThreads(benchmark::State &state) {
  Ui me;
  me.Open();
  Ui other;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread t([&] {
    other.Open();
    {
      std::lock_guard<std::mutex> l(m);
      ready = true;
    }
    cv.notify_all();
    QMSG q;
    while (WinGetMsg(other.hab, &q, 0, 0, 0)) WinDispatchMsg(other.hab, &q);
    other.Close();
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return ready; });
  }
  double base = CondvarRoundTripNs(20000);
  auto t0 = Clock::now();
  for (auto _ : state) {
    WinPostMsg(other.hwnd, kPing, (MPARAM)(uintptr_t)me.hwnd, 0);
    benchmark::DoNotOptimize(WaitPing(me.hab));
  }
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (double)state.iterations();
  state.counters["round_trip_ns"] = ns;
  state.counters["baseline_condvar_ns"] = base;
  state.counters["ratio_to_baseline"] = base > 0 ? ns / base : 0;
  WinPostQueueMsg(other.hmq, WM_QUIT, 0, 0);
  t.join();
  me.Close();
  state.SetItemsProcessed(state.iterations() * 2);  // two posted messages per round trip
}
BENCHMARK(BM_PostBetweenThreads)->UseRealTime();

void BM_PostBetweenProcesses(benchmark::State &state) {
  if (!g_peerHwnd) {
    state.SkipWithError("no peer process");
    return;
  }
  Ui me;
  me.Open();
  double base = SocketPairRoundTripNs(20000);
  auto t0 = Clock::now();
  for (auto _ : state) {
    WinPostMsg(g_peerHwnd, kPing, (MPARAM)(uintptr_t)me.hwnd, 0);
    benchmark::DoNotOptimize(WaitPing(me.hab));
  }
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / (double)state.iterations();
  state.counters["round_trip_ns"] = ns;
  state.counters["baseline_socketpair_ns"] = base;
  state.counters["ratio_to_baseline"] = base > 0 ? ns / base : 0;
  me.Close();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PostBetweenProcesses)->UseRealTime();

// Memory of an idle workstation (1024 x 768 x 32), as the resident-set growth and as a ratio to the
// framebuffer's own bytes.
void BM_IdleWorkstationMemory(benchmark::State &state) {
  for (auto _ : state) {
  }
  state.counters["rss_growth_kb"] = (double)state.range(0);
  state.counters["ratio_to_framebuffer"] = (double)state.range(0) * 1024.0 / (1024.0 * 768 * 4);
}

[[noreturn]] void Child(int pairEnd, int hwndPipe) {
  Os2EmuStart();
  Ui ui;
  ui.Open();
  if (write(hwndPipe, &ui.hwnd, sizeof(ui.hwnd)) != sizeof(ui.hwnd)) _exit(1);
  std::thread echo([pairEnd] {
    char buf[64];
    for (;;) {
      ssize_t n = recv(pairEnd, buf, sizeof(buf), 0);
      if (n <= 0) _exit(0);
      send(pairEnd, buf, (size_t)n, 0);
    }
  });
  QMSG q;
  while (WinGetMsg(ui.hab, &q, 0, 0, 0)) WinDispatchMsg(ui.hab, &q);
  _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  Os2EmuSetConfig("OS2_SCREEN", "1024x768x32");
  int pair[2], hp[2];
  pid_t child = -1;
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) == 0 && pipe(hp) == 0) {
    child = fork();  // before any thread exists
    if (child == 0) {
      close(pair[0]);
      close(hp[0]);
      Child(pair[1], hp[1]);
    }
    close(pair[1]);
    close(hp[1]);
    g_pair = pair[0];
    HWND h = 0;
    if (read(hp[0], &h, sizeof(h)) == sizeof(h)) g_peerHwnd = h;
    close(hp[0]);
  }
  long before = RssKb();
  Os2EmuStart();
  Os2EmuWaitIdle(2000, 0);
  long growth = RssKb() - before;
  benchmark::RegisterBenchmark("BM_IdleWorkstationMemory", BM_IdleWorkstationMemory)->Arg(growth)->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (child > 0) {
    close(g_pair);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
  }
  Os2EmuStop();
  return 0;
}
