// The server engine over loopback: a real orvServer with a 1920 x 1080 x 32 desktop held in memory (the
// capture, comparison, fan-out, update threads, encoders and sockets are the server's own; only the screen
// is an image), and RFB test clients.
//
// Latency/clients:N   a 64 x 64 change drawn on the screen until the complete update is at every client.
//                     Counters: median_us, p99_us over every client's arrival; vs_tcp = median / median of
//                     a TCP loopback round trip carrying the same number of bytes, measured in the same run.
// FullScreen/enc      non-incremental whole-screen updates, one client reading them (not decoding).
//                     Counters: updates_per_s; vs_memcpy = time of one memcpy of the 8 MB frame / time of
//                     one update; server_cpu_ms = process CPU time per update less the reading thread's.
// RawPath             a full raw update against a bare sender of the same bytes over loopback, in turns.
//                     Counters: raw_ms, bare_ms, vs_bare = bare_ms / raw_ms, server_cpu_ms.
// OnScreen/clients:N  the same on the emulated workstation with the real desktop: a window of an emulated
//                     program repaints itself in another colour; the hook library reports the drawing, the
//                     desktop thread captures and compares it, and the update travels to every client.
//                     Counters as Latency (the client decodes, to see the new colour); missed = changes
//                     that did not arrive within 3 s (not counted in the times).
// Corpus/<item>       the corpus (bench/corpus) on the desktop held in memory, two clients reading in turn the
//                     same frames: one asks for ZRLE (the baseline), one for Tight with JPEG quality level
//                     6. Still content is sent whole, moving content as the area that changed since the
//                     frame before. Counters: server_cpu_ms (per frame, the Tight client's), bytes_per_frame,
//                     Mpixel/s (changed pixels per second of server CPU), cpu_vs_zrle and bytes_vs_zrle.
// FullScreenTransport/enc  the same updates to a TCP client and a WebSocket client of one server, in turns.
//                     Counters: tcp_cpu_ms, ws_cpu_ms (server CPU per update, as above) and ws_vs_tcp.
// FullScreenTls/enc/mode  the same updates to a client in the clear and one over TLS (mode 1: anonymous,
//                     TLS 1.2 ADH-AES128-GCM; mode 2: X.509, TLS 1.3 AES-128-GCM) of one server, in turns.
//                     Counters: clear_cpu_ms, tls_cpu_ms (server CPU per update, as above) and tls_vs_clear.
// MemoryPerClient     heap bytes per connected client after its first full update (bytes_per_client) and
//                     as a multiple of one frame (vs_frame).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <string.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#define INCL_WIN
#include <os2.h>
#include <os2emu.h>

#include "orvbuffer.h"
#include "orvdesktop.h"
#include "orvhooks.h"
#include "orvlog.h"
#include "orvserver.h"
#include "orvtls.h"
#include "corpus.h"
#include "refpixels.h"
#include "rfbtestclient.h"

namespace {

const int W = 1920, H = 1080;

class MemoryDesktop : public orvDesktop {
public:
  MemoryDesktop() : screen((size_t)W * H * 4) {
    Screen picture(kLocal32, W, H);
    PaintDesktop(picture, 3);
    memcpy(screen.data(), picture.pixels.data(), screen.size());
  }
  BOOL Init(orvDesktopHost *s) override {
    server = s;
    m_bmrect = rfb::Rect(0, 0, W, H);
    if (!m_buffer.AttachScreen(this)) return FALSE;
    rfb::Region all(m_bmrect), changed;
    m_buffer.CaptureRegion(all);
    m_buffer.DetectChanges(changed, all);
    return TRUE;
  }
  void DescribeScreen(ServerInitRecord &info) override {
    info.framebufferWidth = W;
    info.framebufferHeight = H;
    info.format = kLocal32;
  }
  unsigned FrameBufferSize() override { return (unsigned)screen.size(); }
  void CaptureRect(const rfb::Rect &r, uint8_t *buffer, unsigned) override {
    std::lock_guard<std::mutex> l(lock);
    for (int y = r.top; y < r.bottom; y++)
      memcpy(buffer + ((size_t)y * W + r.left) * 4, &screen[((size_t)y * W + r.left) * 4], (size_t)r.width() * 4);
  }
  void RenderPointer(uint8_t *, unsigned) override {}
  rfb::Rect PointerRect() override { return rfb::Rect(); }
  void QueueCheckRect(const rfb::Rect &) override {}
  void WakeForUpdate() override {}
  void SetClipboardText(const char *) override {}

  // Draws a rectangle and runs the desktop thread's pass over it.
  void Paint(const rfb::Rect &r, uint32_t rgb) {
    {
      std::lock_guard<std::mutex> l(lock);
      for (int y = r.top; y < r.bottom; y++)
        for (int x = r.left; x < r.right; x++) memcpy(&screen[((size_t)y * W + x) * 4], &rgb, 4);
    }
    omni_mutex_lock ul(UpdateLock());
    rfb::Region region(r), changed;
    m_buffer.CaptureRegion(region);
    m_buffer.DetectChanges(changed, region);
    server->ServerTracker().MarkChanged(changed);
  }

  // Copies r of a picture onto the screen and runs the desktop thread's pass over it.
  void PaintFrom(const Screen &picture, const rfb::Rect &r) {
    {
      std::lock_guard<std::mutex> l(lock);
      for (int y = r.top; y < r.bottom; y++)
        memcpy(&screen[((size_t)y * W + r.left) * 4], &picture.pixels[((size_t)y * W + r.left) * 4],
               (size_t)r.width() * 4);
    }
    omni_mutex_lock ul(UpdateLock());
    rfb::Region region(r), changed;
    m_buffer.CaptureRegion(region);
    m_buffer.DetectChanges(changed, region);
    server->ServerTracker().MarkChanged(changed);
  }

  std::vector<uint8_t> screen;
  std::mutex lock;
  orvDesktopHost *server = nullptr;
};

class BenchServer : public orvServer {
public:
  // Clients end while this class's overrides still exist.
  ~BenchServer() override { Shutdown(); }
  MemoryDesktop *Memory() { return static_cast<MemoryDesktop *>(Desktop()); }

protected:
  orvDesktop *NewDesktop() override { return new MemoryDesktop; }
};

void StartWorkstation() {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/bench-engine-XXXXXX";
  if (!mkdtemp(dir)) abort();
  Os2EmuSetConfig("OS2_RUNTIME", dir);
  Os2EmuSetConfig("OS2_DISPLAY", "headless");
  Os2EmuSetConfig("OS2_SCREEN", "640x480x32");
  Os2EmuStart();
  orvlog.SetLevel(-1);
  static HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  SetMainAnchorBlock(hab);
  SetScreenHeight(480);
}

std::unique_ptr<BenchServer> MakeServer(int &port) {
  StartWorkstation();
  std::unique_ptr<BenchServer> s(new BenchServer);
  s->SetLoopbackAllowed(TRUE);
  s->SetAuthRequired(FALSE);
  s->SetAutoPortSelect(FALSE);
  for (int attempt = 0; attempt < 20; attempt++) {
    port = 20000 + (int)(getpid() % 20000) + attempt * 7;
    s->SetPort(port);
    if (s->SetListening(TRUE)) return s;
  }
  return nullptr;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double CpuSeconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = (size_t)(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Median time of a TCP loopback round trip that carries bytes in one direction and one byte back.
double TcpRoundTrip(size_t bytes, int rounds) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  listen(lfd, 1);
  socklen_t n = sizeof(a);
  getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &n);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  int s = accept(lfd, nullptr, nullptr);
  close(lfd);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::vector<char> buf(bytes);
  std::thread echo([&] {
    std::vector<char> in(bytes);
    for (int i = 0; i < rounds; i++) {
      size_t got = 0;
      while (got < bytes) {
        ssize_t k = recv(s, in.data() + got, bytes - got, 0);
        if (k <= 0) return;
        got += (size_t)k;
      }
      send(s, "x", 1, 0);
    }
  });
  std::vector<double> times;
  for (int i = 0; i < rounds; i++) {
    const double t0 = Now();
    send(c, buf.data(), bytes, 0);
    char x;
    recv(c, &x, 1, 0);
    times.push_back(Now() - t0);
  }
  echo.join();
  close(c);
  close(s);
  return Percentile(times, 0.5);
}

void Latency(benchmark::State &state) {
  const int clients = (int)state.range(0);
  int port = 0;
  auto server = MakeServer(port);
  if (!server) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::vector<std::unique_ptr<RfbTestClient>> cs;
  for (int i = 0; i < clients; i++) {
    cs.emplace_back(new RfbTestClient);
    RfbTestClient &c = *cs.back();
    c.decode = false;
    if (!c.Connect(port) || !c.Handshake() || !c.SetEncodings({5}) || !c.RequestFull(false) || !c.ReadUpdate()) {
      state.SkipWithError("handshake failed");
      return;
    }
  }
  std::vector<double> samples;
  size_t bytes = 0;
  uint32_t colour = 0x102030;
  int step = 0;
  for (auto _ : state) {
    for (auto &c : cs) c->RequestFull(true);
    // Let the requests arrive before the change, so that the change alone is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<double> arrival(clients);
    std::vector<std::thread> readers;
    std::atomic<int> ready{0};
    for (int i = 0; i < clients; i++)
      readers.emplace_back([&, i] {
        ready++;
        cs[i]->ReadUpdate();
        arrival[i] = Now();
      });
    while (ready < clients) std::this_thread::yield();
    const int x = (step * 64) % (W - 64), y = ((step * 64) / (W - 64) * 64) % (H - 64);
    step++;
    const double t0 = Now();
    server->Memory()->Paint(rfb::Rect(x, y, x + 64, y + 64), colour += 0x050301);
    for (auto &t : readers) t.join();
    for (double a : arrival) samples.push_back(a - t0);
    bytes = cs[0]->lastBytes;
  }
  const double median = Percentile(samples, 0.5);
  state.counters["median_us"] = median * 1e6;
  state.counters["p99_us"] = Percentile(samples, 0.99) * 1e6;
  state.counters["vs_tcp"] = median / TcpRoundTrip(bytes ? bytes : 64 * 64 * 4, 200);
}
BENCHMARK(Latency)->Arg(1)->Arg(32)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

void FullScreen(benchmark::State &state) {
  const int encoding = (int)state.range(0);
  int port = 0;
  auto server = MakeServer(port);
  RfbTestClient c;
  c.decode = false;
  if (!server || !c.Connect(port) || !c.Handshake() || !c.SetEncodings({encoding}) || !c.RequestFull(false) ||
      !c.ReadUpdate()) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<uint8_t> a((size_t)W * H * 4, 1), b((size_t)W * H * 4);
  double copyTime = 0, updateTime = 0, serverCpu = 0;
  for (auto _ : state) {
    const double c0 = Now();
    memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    const double t0 = Now();
    const double p0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    c.RequestFull(false);
    c.ReadUpdate();
    const double p1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r1 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double t1 = Now();
    copyTime += t0 - c0;
    updateTime += t1 - t0;
    serverCpu += (p1 - p0) - (r1 - r0);
  }
  const double n = (double)state.iterations();
  state.counters["updates_per_s"] = n / updateTime;
  state.counters["vs_memcpy"] = copyTime / updateTime;
  state.counters["server_cpu_ms"] = serverCpu / n * 1e3;
  state.counters["bytes"] = (double)c.lastBytes;
}
BENCHMARK(FullScreen)
    ->ArgName("enc")
    ->Arg(0)
    ->Arg(2)
    ->Arg(4)
    ->Arg(5)
    ->Arg(7)
    ->Arg(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Reads exactly length bytes from fd into a scratch buffer and drops them.
bool Discard(int fd, size_t length) {
  static thread_local std::vector<char> scratch(1 << 20);
  while (length > 0) {
    const ssize_t k = recv(fd, scratch.data(), std::min(length, scratch.size()), 0);
    if (k <= 0) return false;
    length -= (size_t)k;
  }
  return true;
}

// A full raw update against a bare sender of the same bytes, in turns in one run. The bare sender is a
// thread that, on a one-byte request, writes the bytes of one update over a loopback TCP socket; both
// readers drop what they read into the same scratch buffer, so that only the sending sides differ.
// Counters: raw_ms and bare_ms per update (request to last byte), vs_bare = bare_ms / raw_ms (goal: at
// least 0.8), server_cpu_ms per raw update.
void RawPath(benchmark::State &state) {
  int port = 0;
  auto server = MakeServer(port);
  RfbTestClient c;
  c.decode = false;
  if (!server || !c.Connect(port) || !c.Handshake() || !c.SetEncodings({0}) || !c.RequestFull(false) ||
      !c.ReadUpdate()) {
    state.SkipWithError("setup failed");
    return;
  }
  const size_t bytes = 4 + 12 + (size_t)W * H * 4;
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  listen(lfd, 1);
  socklen_t n = sizeof(a);
  getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &n);
  const int bare = socket(AF_INET, SOCK_STREAM, 0);
  connect(bare, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  const int peer = accept(lfd, nullptr, nullptr);
  close(lfd);
  int one = 1;
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(bare, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::thread sender([peer, bytes] {
    std::vector<char> frame(bytes, 7);
    char go;
    while (recv(peer, &go, 1, 0) == 1) {
      size_t at = 0;
      while (at < bytes) {
        const ssize_t k = send(peer, frame.data() + at, bytes - at, MSG_NOSIGNAL);
        if (k <= 0) return;
        at += (size_t)k;
      }
    }
  });
  const int fd = c.Descriptor();
  uint8_t request[10] = {3, 0, 0, 0, 0, 0, (uint8_t)(W >> 8), (uint8_t)W, (uint8_t)(H >> 8), (uint8_t)H};
  double rawTime = 0, bareTime = 0, serverCpu = 0;
  bool ok = true;
  for (auto _ : state) {
    const double t0 = Now();
    ok = send(bare, "g", 1, 0) == 1 && Discard(bare, bytes);
    const double t1 = Now();
    const double p0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    ok = ok && send(fd, request, sizeof(request), 0) == (ssize_t)sizeof(request) && Discard(fd, bytes);
    const double p1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r1 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double t2 = Now();
    if (!ok) break;
    bareTime += t1 - t0;
    rawTime += t2 - t1;
    serverCpu += (p1 - p0) - (r1 - r0);
  }
  shutdown(bare, SHUT_RDWR);
  sender.join();
  close(bare);
  close(peer);
  if (!ok) {
    state.SkipWithError("update failed");
    return;
  }
  const double iterations = (double)state.iterations();
  state.counters["raw_ms"] = rawTime / iterations * 1e3;
  state.counters["bare_ms"] = bareTime / iterations * 1e3;
  state.counters["vs_bare"] = bareTime / rawTime;
  state.counters["server_cpu_ms"] = serverCpu / iterations * 1e3;
}
BENCHMARK(RawPath)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void CorpusFrames(benchmark::State &state, corpus::Item item) {
  int port = 0;
  auto server = MakeServer(port);
  RfbTestClient zrle, tight;
  zrle.decode = tight.decode = false;
  // Tight with quality level 6 (-26) and compression level 6 (-250).
  if (!server || !zrle.Connect(port) || !zrle.Handshake() || !zrle.SetEncodings({16}) || !tight.Connect(port) ||
      !tight.Handshake() || !tight.SetEncodings({7, -26, -250})) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<Screen> frames;
  for (int k = 0; k < corpus::Frames(item); k++) {
    frames.emplace_back(kLocal32, W, H);
    if (!corpus::Paint(item, k, frames.back())) {
      state.SkipWithError("corpus item not available");
      return;
    }
  }
  server->Memory()->PaintFrom(frames[0], rfb::Rect(0, 0, W, H));
  for (RfbTestClient *c : {&zrle, &tight})
    if (!c->RequestFull(false) || !c->ReadUpdate()) {
      state.SkipWithError("first update failed");
      return;
    }
  const bool still = frames.size() == 1;
  double cpu[2] = {0, 0}, bytes[2] = {0, 0}, pixels = 0;
  int k = 0;
  for (auto _ : state) {
    const int f = still ? 0 : 1 + k++ % (int)(frames.size() - 1);
    const rfb::Rect r = corpus::Changed(item, f, frames[(size_t)f]);
    if (!still) server->Memory()->PaintFrom(frames[(size_t)f], r);
    pixels += (double)r.area();
    RfbTestClient *cs[2] = {&zrle, &tight};
    for (int i = 0; i < 2; i++) {
      const double p0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      if (!cs[i]->RequestFull(!still) || !cs[i]->ReadUpdate()) {
        state.SkipWithError("update failed");
        return;
      }
      const double p1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r1 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      cpu[i] += (p1 - p0) - (r1 - r0);
      bytes[i] += (double)cs[i]->lastBytes;
    }
  }
  const double n = (double)state.iterations();
  state.counters["server_cpu_ms"] = cpu[1] / n * 1e3;
  state.counters["bytes_per_frame"] = bytes[1] / n;
  state.counters["Mpixel/s"] = pixels / 1e6 / cpu[1];
  state.counters["zrle_server_cpu_ms"] = cpu[0] / n * 1e3;
  state.counters["cpu_vs_zrle"] = cpu[1] / cpu[0];
  state.counters["bytes_vs_zrle"] = bytes[1] / bytes[0];
}
BENCHMARK_CAPTURE(CorpusFrames, desktop, corpus::desktop)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(CorpusFrames, photodesktop, corpus::photoDesktop)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(CorpusFrames, scrolltext, corpus::scrollText)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(CorpusFrames, video, corpus::video)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(CorpusFrames, photo, corpus::photo)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(CorpusFrames, workstation, corpus::workstation)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
// The same whole-screen updates to two clients of one server, one over plain TCP and one over a WebSocket on
// the HTTP port, taken in turns; the server CPU per update of each and their ratio (goal: at most 1.1).
void FullScreenTransport(benchmark::State &state) {
  const int encoding = (int)state.range(0);
  int port = 0;
  StartWorkstation();
  std::unique_ptr<BenchServer> server(new BenchServer);
  server->SetLoopbackAllowed(TRUE);
  server->SetAuthRequired(FALSE);
  server->SetAutoPortSelect(FALSE);
  server->SetHTTPEnabled(TRUE);
  bool listening = false;
  for (int attempt = 0; attempt < 20 && !listening; attempt++) {
    port = 20000 + (int)(getpid() % 20000) + attempt * 7;
    server->SetPort(port);
    listening = server->SetListening(TRUE);
  }
  RfbTestClient tcp, ws;
  tcp.decode = ws.decode = false;
  if (!listening || !tcp.Connect(port) || !tcp.Handshake() || !ws.ConnectWebSocket(port - 100) || !ws.Handshake()) {
    state.SkipWithError("setup failed");
    return;
  }
  for (RfbTestClient *c : {&tcp, &ws}) {
    if (!c->SetEncodings({encoding}) || !c->RequestFull(false) || !c->ReadUpdate()) {
      state.SkipWithError("first update failed");
      return;
    }
  }
  double cpu[2] = {0, 0};
  for (auto _ : state) {
    int i = 0;
    for (RfbTestClient *c : {&tcp, &ws}) {
      const double p0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      c->RequestFull(false);
      c->ReadUpdate();
      const double p1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r1 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      cpu[i++] += (p1 - p0) - (r1 - r0);
    }
  }
  const double n = (double)state.iterations();
  state.counters["tcp_cpu_ms"] = cpu[0] / n * 1e3;
  state.counters["ws_cpu_ms"] = cpu[1] / n * 1e3;
  state.counters["ws_vs_tcp"] = cpu[1] / cpu[0];
  state.counters["bytes"] = (double)ws.lastBytes;
  state.counters["ws_frames_per_update"] = (double)ws.framesRead / (n + 1);
}
BENCHMARK(FullScreenTransport)
    ->ArgName("enc")
    ->Arg(0)
    ->Arg(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

void FullScreenTls(benchmark::State &state) {
  const int encoding = (int)state.range(0);
  const bool x509 = state.range(1) == 2;
  int port = 0;
  auto server = MakeServer(port);
  char pattern[] = "/tmp/bench-engine-tls-XXXXXX";
  const std::string dir = mkdtemp(pattern), cert = dir + "/cert.pem", key = dir + "/key.pem";
  std::string error;
  if (!server || !orvtls::MakeSelfSigned("bench.test", cert.c_str(), key.c_str(), 1, error)) {
    state.SkipWithError("setup failed");
    return;
  }
  server->SetRfbVersion(8);
  server->SetTlsCertFile(cert.c_str());
  server->SetTlsKeyFile(key.c_str());
  RfbTestClient clear, tls;
  clear.decode = tls.decode = false;
  const bool connected = clear.Connect(port) && clear.Handshake() && tls.Connect(port) &&
                         tls.HandshakeTls(x509 ? 260 : 257, cert, "bench.test");
  system(("rm -rf " + dir).c_str());
  if (!connected) {
    state.SkipWithError("handshake failed");
    return;
  }
  for (RfbTestClient *c : {&clear, &tls}) {
    if (!c->SetEncodings({encoding}) || !c->RequestFull(false) || !c->ReadUpdate()) {
      state.SkipWithError("first update failed");
      return;
    }
  }
  double cpu[2] = {0, 0};
  for (auto _ : state) {
    int i = 0;
    for (RfbTestClient *c : {&clear, &tls}) {
      const double p0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      c->RequestFull(false);
      c->ReadUpdate();
      const double p1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID), r1 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      cpu[i++] += (p1 - p0) - (r1 - r0);
    }
  }
  const double n = (double)state.iterations();
  state.counters["clear_cpu_ms"] = cpu[0] / n * 1e3;
  state.counters["tls_cpu_ms"] = cpu[1] / n * 1e3;
  state.counters["tls_vs_clear"] = cpu[1] / cpu[0];
  state.counters["bytes"] = (double)tls.lastBytes;
}
BENCHMARK(FullScreenTls)
    ->ArgNames({"enc", "mode"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({16, 1})
    ->Args({16, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// The emulated program: one window that fills itself with a colour that changes at every kRepaint.
const ULONG kRepaint = WM_USER + 1;
std::atomic<HWND> paintWindow{0};
std::atomic<int> paintColour{CLR_RED};

MRESULT EXPENTRY PaintProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case kRepaint:
      paintColour = paintColour == CLR_RED ? CLR_BLUE : CLR_RED;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
      WinQueryWindowRect(hwnd, &r);
      WinFillRect(hps, &r, paintColour);
      WinEndPaint(hps);
      return 0;
    }
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

int PaintProgram(int, char **) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  WinRegisterClass(hab, "Bench.Paint", PaintProc, CS_SIZEREDRAW, 0);
  HWND w = WinCreateWindow(HWND_DESKTOP, "Bench.Paint", "", WS_VISIBLE, 100, 100, 200, 150, NULLHANDLE, HWND_TOP, 1,
                           nullptr, nullptr);
  paintWindow = w;
  QMSG q;
  while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
  WinDestroyWindow(w);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}

void OnScreen(benchmark::State &state) {
  const int clients = (int)state.range(0);
  StartWorkstation();
  static PID pid = 0;
  if (!pid) {
    pid = Os2EmuStartProcess("BENCHPNT", PROG_PM, PaintProgram, 0, nullptr);
    while (!paintWindow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Os2EmuWaitIdle(3000, 50);
  }
  std::unique_ptr<orvServer> server(new orvServer);
  server->SetLoopbackAllowed(TRUE);
  server->SetAuthRequired(FALSE);
  server->SetAutoPortSelect(FALSE);
  int port = 0;
  bool listening = false;
  for (int attempt = 0; attempt < 20 && !listening; attempt++) {
    port = 30000 + (int)(getpid() % 20000) + attempt * 11;
    server->SetPort(port);
    listening = server->SetListening(TRUE);
  }
  if (!listening) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::vector<std::unique_ptr<RfbTestClient>> cs;
  for (int i = 0; i < clients; i++) {
    cs.emplace_back(new RfbTestClient);
    RfbTestClient &c = *cs.back();
    c.SetTimeout(3000);
    if (!c.Connect(port, "127.0.0.1", 3000) || !c.Handshake() || !c.SetEncodings({5}) || !c.RequestFull(false) ||
        !c.ReadUpdate()) {
      state.SkipWithError("handshake failed");
      return;
    }
  }
  // The window's centre (RFB coordinates: PM y 175 is row 480 - 175 - 1).
  const int px = 200, py = 480 - 175 - 1;
  std::vector<double> samples;
  int missed = 0;
  for (auto _ : state) {
    std::vector<uint32_t> before(clients);
    for (int i = 0; i < clients; i++) before[i] = cs[i]->PixelAt(px, py);
    for (auto &c : cs) c->RequestFull(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<double> arrival(clients, 0);
    std::vector<std::thread> readers;
    std::atomic<int> ready{0};
    for (int i = 0; i < clients; i++)
      readers.emplace_back([&, i] {
        ready++;
        // Updates that do not yet show the new colour (the pointer, other windows) are answered with a
        // new request.
        while (cs[i]->ReadUpdate()) {
          if (cs[i]->PixelAt(px, py) != before[i]) {
            arrival[i] = Now();
            return;
          }
          cs[i]->RequestFull(true);
        }
      });
    while (ready < clients) std::this_thread::yield();
    const double t0 = Now();
    WinPostMsg(paintWindow, kRepaint, 0, 0);
    for (auto &t : readers) t.join();
    for (double a : arrival) {
      if (a == 0)
        missed++;
      else
        samples.push_back(a - t0);
    }
    if (missed > 0) {
      // A client that missed a change has a request outstanding or a read cut short: start it afresh.
      state.SkipWithError("changes did not arrive");
      break;
    }
  }
  const double median = Percentile(samples, 0.5);
  state.counters["median_us"] = median * 1e6;
  state.counters["p99_us"] = Percentile(samples, 0.99) * 1e6;
  state.counters["missed"] = missed;
  state.counters["vs_tcp"] = median / TcpRoundTrip(200 * 150 * 4, 200);
}
BENCHMARK(OnScreen)->Arg(1)->Arg(32)->Iterations(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void MemoryPerClient(benchmark::State &state) {
  const int clients = 32;
  for (auto _ : state) {
    int port = 0;
    auto server = MakeServer(port);
    // The first client makes the desktop; what it costs beyond the client is the desktop's.
    RfbTestClient first;
    first.decode = false;
    first.Connect(port);
    first.Handshake();
    first.RequestFull(false);
    first.ReadUpdate();
    const size_t before = HeapInUse();
    std::vector<std::unique_ptr<RfbTestClient>> cs;
    for (int i = 0; i < clients; i++) {
      cs.emplace_back(new RfbTestClient);
      cs.back()->decode = false;
      cs.back()->Connect(port);
      cs.back()->Handshake();
      cs.back()->SetEncodings({5});
      cs.back()->RequestFull(false);
      cs.back()->ReadUpdate();
    }
    // The test clients' own buffers are on the same heap: subtract what they hold (their decoders' frames).
    size_t clientSide = 0;
    for (auto &c : cs) clientSide += c->decoder ? c->decoder->frame.capacity() : 0;
    const size_t after = HeapInUse();
    const double perClient = ((double)after - (double)before - (double)clientSide) / clients;
    state.counters["bytes_per_client"] = perClient;
    state.counters["vs_frame"] = perClient / ((double)W * H * 4);
  }
}
BENCHMARK(MemoryPerClient)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
