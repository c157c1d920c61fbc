// Round trip of one datagram between two real processes through the workstation endpoints (slot lookup,
// credential check, header), against the baseline of a bare Unix datagram socket pair between the same
// two processes, a named event semaphore ping-pong against a pipe ping-pong, and an uncontended mutex
// semaphore take and release against a std::mutex's.
#include <os2.h>

#include "pmkernel.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

pid_t g_child = 0;
unsigned g_childSlot = 0;
int g_pair = -1;  // our end of the baseline socket pair
int g_pipeTo = -1, g_pipeFrom = -1;
HEV g_ping = 0, g_pong = 0;  // named, created by us, opened by the child

std::mutex g_m;
std::condition_variable g_cv;
uint64_t g_replies = 0;

std::string SemName(const char *what) {
  return std::string("\\SEM32\\VANTREL\\BENCH\\") + what + std::to_string(getpid());
}

// The child echoes endpoint datagrams, socket-pair datagrams, pipe bytes and semaphore posts.
[[noreturn]] void Child(int pairEnd, int slotPipe, int pipeIn, int pipeOut, const std::string &ping,
                        const std::string &pong) {
  pmkernel::ipc::Listen(
      [](const pmkernel::ipc::Datagram &d) { pmkernel::ipc::Send(d.senderSlot, d.data.data(), d.data.size()); });
  unsigned slot = pmkernel::ipc::OwnSlot();
  if (write(slotPipe, &slot, sizeof(slot)) != sizeof(slot)) _exit(1);
  std::thread pairEcho([pairEnd] {
    char buf[256];
    for (;;) {
      ssize_t n = recv(pairEnd, buf, sizeof(buf), 0);
      if (n <= 0) return;
      send(pairEnd, buf, size_t(n), 0);
    }
  });
  std::thread pipeEcho([pipeIn, pipeOut] {
    char c;
    while (read(pipeIn, &c, 1) == 1)
      if (write(pipeOut, &c, 1) != 1) return;
  });
  HEV hping = 0, hpong = 0;
  while (DosOpenEventSem(ping.c_str(), &hping) != NO_ERROR || DosOpenEventSem(pong.c_str(), &hpong) != NO_ERROR)
    usleep(1000);
  for (;;) {
    DosWaitEventSem(hping, SEM_INDEFINITE_WAIT);
    ULONG n;
    DosResetEventSem(hping, &n);
    DosPostEventSem(hpong);
  }
}

bool Setup() {
  char tmpl[] = "/tmp/vantrel-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  setenv("OS2_RUNTIME", tmpl, 1);
  int sp[2], slotPipe[2], to[2], from[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sp) != 0 || pipe(slotPipe) != 0 || pipe(to) != 0 || pipe(from) != 0)
    return false;
  std::string ping = SemName("PING"), pong = SemName("PONG");
  if (DosCreateEventSem(ping.c_str(), &g_ping, 0, FALSE) != NO_ERROR ||
      DosCreateEventSem(pong.c_str(), &g_pong, 0, FALSE) != NO_ERROR)
    return false;
  g_child = fork();
  if (g_child == 0) {
    close(sp[0]);
    Child(sp[1], slotPipe[1], to[0], from[1], ping, pong);
  }
  close(sp[1]);
  g_pair = sp[0];
  g_pipeTo = to[1];
  g_pipeFrom = from[0];
  if (read(slotPipe[0], &g_childSlot, sizeof(g_childSlot)) != sizeof(g_childSlot)) return false;
  return pmkernel::ipc::Listen([](const pmkernel::ipc::Datagram &) {
    std::lock_guard<std::mutex> lk(g_m);
    ++g_replies;
    g_cv.notify_one();
  });
}

void BM_SocketPairRoundTrip(benchmark::State &state) {
  char msg[16] = "WM_COMMAND", buf[64];
  for (auto _ : state) {
    send(g_pair, msg, sizeof(msg), 0);
    if (recv(g_pair, buf, sizeof(buf), 0) <= 0) state.SkipWithError("echo failed");
  }
}
BENCHMARK(BM_SocketPairRoundTrip)->UseRealTime();

void BM_EndpointRoundTrip(benchmark::State &state) {
  char msg[16] = "WM_COMMAND";
  for (auto _ : state) {
    uint64_t want;
    {
      std::lock_guard<std::mutex> lk(g_m);
      want = g_replies + 1;
    }
    if (pmkernel::ipc::Send(g_childSlot, msg, sizeof(msg)) != NO_ERROR) {
      state.SkipWithError("send failed");
      break;
    }
    std::unique_lock<std::mutex> lk(g_m);
    g_cv.wait(lk, [&] { return g_replies >= want; });
  }
}
BENCHMARK(BM_EndpointRoundTrip)->UseRealTime();

void BM_PipeRoundTrip(benchmark::State &state) {
  char c = 'x';
  for (auto _ : state) {
    if (write(g_pipeTo, &c, 1) != 1 || read(g_pipeFrom, &c, 1) != 1) state.SkipWithError("pipe failed");
  }
}
BENCHMARK(BM_PipeRoundTrip)->UseRealTime();

void BM_NamedEventSemRoundTrip(benchmark::State &state) {
  for (auto _ : state) {
    DosPostEventSem(g_ping);
    DosWaitEventSem(g_pong, SEM_INDEFINITE_WAIT);
    ULONG n;
    DosResetEventSem(g_pong, &n);
  }
}
BENCHMARK(BM_NamedEventSemRoundTrip)->UseRealTime();

// An uncontended take and release of an unnamed mutex semaphore, against the same of a std::mutex.
void BM_MutexSemTakeRelease(benchmark::State &state) {
  HMTX m = 0;
  if (DosCreateMutexSem(nullptr, &m, 0, FALSE) != NO_ERROR) {
    state.SkipWithError("no semaphore");
    return;
  }
  for (auto _ : state) {
    DosRequestMutexSem(m, SEM_INDEFINITE_WAIT);
    DosReleaseMutexSem(m);
  }
  DosCloseMutexSem(m);
}
BENCHMARK(BM_MutexSemTakeRelease)->UseRealTime();

void BM_StdMutexLockUnlock(benchmark::State &state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_StdMutexLockUnlock)->UseRealTime();

// Prints each measurement against its baseline after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (auto &r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("BM_EndpointRoundTrip/real_time", "BM_SocketPairRoundTrip/real_time");
    Ratio("BM_NamedEventSemRoundTrip/real_time", "BM_PipeRoundTrip/real_time");
    Ratio("BM_MutexSemTakeRelease/real_time", "BM_StdMutexLockUnlock/real_time");
  }

private:
  void Ratio(const std::string &a, const std::string &base) {
    if (times_.count(a) && times_.count(base) && times_[base] > 0)
      std::printf("ratio %s / %s = %.2f\n", a.c_str(), base.c_str(), times_[a] / times_[base]);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  if (!Setup()) {
    std::fprintf(stderr, "bench_platform_ipc: setup failed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  pmkernel::ipc::Stop();
  kill(g_child, SIGKILL);
  waitpid(g_child, nullptr, 0);
  const char *rt = getenv("OS2_RUNTIME");
  if (rt) {
    std::string cmd = std::string("rm -rf '") + rt + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  return 0;
}
