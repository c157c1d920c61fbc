// Sending one full 1920 x 1080 x 32-bit update (raw, 8 MB: the most bytes an update carries) through the
// TLS stream against the plain socket stream, over a socket pair drained by a reader thread. The figure is
// the sending thread's CPU time per update; counter "vs_clear" = TLS CPU / clear CPU of the same run
// (1.0: TLS costs nothing extra). Encoding is left out, so the ratio is an upper bound for encoded updates.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvsocket.h"
#include "orvsockstream.h"
#include "orvtls.h"

namespace {

const int kUpdateBytes = 1920 * 1080 * 4;

double ThreadCpu() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Ends {
  std::unique_ptr<OrvStream> sender, reader;
};

Ends MakeEnds(int mode, const orvtls::ServerContext &context, const std::string &ca) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  OrvStream *a = new OrvSocketStream(new OrvSocket(fds[0]));
  OrvStream *b = new OrvSocketStream(new OrvSocket(fds[1]));
  Ends e;
  if (mode == 0) {
    e.sender.reset(a);
    e.reader.reset(b);
    return e;
  }
  const orvtls::Mode m = mode == 1 ? orvtls::Anonymous : orvtls::X509;
  std::string error;
  auto server = std::async(std::launch::async, [&] { return OrvTlsStream::Accept(a, context, m, error); });
  std::string clientError;
  e.reader.reset(OrvTlsStream::Connect(b, m, {ca, "bench.test"}, clientError));
  e.sender.reset(server.get());
  return e;
}

// The sending thread's CPU seconds per update.
double CpuPerUpdate(int mode, const orvtls::ServerContext &context, const std::string &ca, int updates) {
  Ends e = MakeEnds(mode, context, ca);
  if (!e.sender || !e.reader) return 0;
  std::vector<char> frame(kUpdateBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = char(i * 2654435761u >> 24);
  std::thread drain([&] {
    std::vector<char> in(1 << 16);
    long long left = (long long)kUpdateBytes * updates;
    while (left > 0) {
      int n = e.reader->ReadSome(in.data(), int(in.size()));
      if (n <= 0) break;
      left -= n;
    }
  });
  const double start = ThreadCpu();
  for (int i = 0; i < updates; ++i) e.sender->SendAll(frame.data(), kUpdateBytes);
  const double cpu = ThreadCpu() - start;
  drain.join();
  return cpu / updates;
}

struct Setup {
  orvtls::ServerContext context;
  std::string dir, ca;
  Setup() {
    char pattern[] = "/tmp/benchtls-XXXXXX";
    dir = mkdtemp(pattern);
    ca = dir + "/cert.pem";
    std::string error;
    orvtls::MakeSelfSigned("bench.test", ca.c_str(), (dir + "/key.pem").c_str(), 1, error);
    context.LoadCertificate(ca.c_str(), (dir + "/key.pem").c_str(), error);
  }
  ~Setup() { system(("rm -rf " + dir).c_str()); }
};

void FullScreenUpdate(benchmark::State &state) {
  static Setup setup;
  const int mode = int(state.range(0));
  double clear = 0, tls = 0;
  for (auto _ : state) {
    clear += CpuPerUpdate(0, setup.context, setup.ca, 4);
    tls += CpuPerUpdate(mode, setup.context, setup.ca, 4);
  }
  state.counters["clear_ms"] = clear / double(state.iterations()) * 1e3;
  state.counters["tls_ms"] = tls / double(state.iterations()) * 1e3;
  state.counters["vs_clear"] = clear > 0 ? tls / clear : 0;
}

}  // namespace

// 1: anonymous (ADH-AES128-GCM, TLS 1.2); 2: X.509 (TLS 1.3, AES-128-GCM).
BENCHMARK(FullScreenUpdate)->Arg(1)->Arg(2)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
