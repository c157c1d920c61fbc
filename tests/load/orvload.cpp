// orvload: ORVEX under load and churn. A real server on the demo desktop of a headless workstation in this
// process, and N test clients on loopback (each from its own 127.0.0.x address) asking for incremental
// updates without pause, in mixed encodings and pixel formats. Client 0 also drives input: it drags the
// "Drag me" window in circles by its title bar and types into the editor. With churn the other clients
// leave and come back at random moments: in the middle of the handshake, in the middle of an update, or
// after a while; some read slowly. Each round ends with every client gone.
//
// It prints updates per second per client, the time from a drag step to the complete update showing the
// window's new place (percentiles over every client), server CPU (process time less the clients'
// threads), and resident memory before, during and after each round. It fails (exit 1) when a client
// that was not leaving fails or stalls, when the window does not follow a drag (pressed on its title bar,
// moved for 1.5 s or more, released a step away: the window must end that step from its start), when the
// server keeps clients after a round, or (in a build
// without sanitizers) when resident memory after the last round is more than 10 % and 5 MB above the
// memory before the first clients came.
#include <errno.h>
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define INCL_WIN
#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvhooks.h"
#include "orvlog.h"
#include "orvmemory.h"
#include "orvserver.h"
#include "rfbtestclient.h"
#include "workstation.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVLOAD_SANITIZED 1
#else
#define ORVLOAD_SANITIZED 0
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int clients = 8;
  double seconds = 10;
  int rounds = 1;
  bool churn = false;
  int width = 1920, height = 1080, bits = 32;
  const char *log = nullptr;
  int logLevel = 1;
  bool memoryCheck = !ORVLOAD_SANITIZED;
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long RssKiB() {
  FILE *f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the allocator holds (in use, free) and how many threads run: where resident memory went when it
// did not come back.
std::string HeldMemory() {
  const struct mallinfo2 mi = mallinfo2();
  int threads = 0;
  if (FILE *f = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "Threads: %d", &threads) == 1) break;
    fclose(f);
  }
  char text[160];
  snprintf(text, sizeof text,
           "allocator: %zu KiB in use, %zu KiB free in arenas, %zu KiB mapped blocks; %d threads",
           mi.uordblks / 1024, mi.fordblks / 1024, mi.hblkhd / 1024, threads);
  return text;
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Where a drag releases the button, from where it pressed it (RFB pixels), and how long the driver waits
// for the window to get there after the release, or for a drag to end before the next one.
const rfb::Point kDragEnd(40, 24);
const int kDragPatienceMs = 30000;

// The drag step the clients are waiting to see: where the window's lower part must appear.
struct Step {
  std::mutex lock;
  unsigned long seq = 0;
  Clock::time_point sent;
  rfb::Rect body;
};

// What every client thread adds up, and what makes the run fail.
struct Totals {
  std::mutex lock;
  std::vector<double> latencies;  // seconds
  std::vector<double> rates;      // updates per second of each session that ran at least a second
  double clientCpu = 0;           // seconds of the driver's own threads
  unsigned long updates = 0, sessions = 0, handshakeLeavers = 0, updateLeavers = 0, refused = 0;
  unsigned long unanswered = 0;  // joins still in the handshake when the round ended
  // Drags, those in which the window followed the pointer, and those in which it did so within half a
  // second of the press.
  unsigned long drags = 0, moved = 0, movedSoon = 0;
  std::string refusal;  // the server's reason for the first refusal
  std::vector<std::string> faults;

  void Fault(const std::string &what) {
    std::lock_guard<std::mutex> l(lock);
    if (faults.size() < 20) faults.push_back(what);
  }
};

struct Round {
  Round(const Options &o, int p) : opt(o), port(p) {}
  const Options &opt;
  int port;
  Step step;
  Totals totals;
  Clock::time_point end;
  std::atomic<bool> stop{false};
  std::atomic<bool> inputDone{false};  // client 0 has let go of the button for the last time
  // Open connections, so that the end of the round can cut every one, wherever it is.
  std::mutex socketsLock;
  std::set<int> sockets;

  void Opened(int fd) {
    std::lock_guard<std::mutex> l(socketsLock);
    sockets.insert(fd);
  }
  void Closing(int fd) {
    std::lock_guard<std::mutex> l(socketsLock);
    sockets.erase(fd);
  }
  void CutAll() {
    std::lock_guard<std::mutex> l(socketsLock);
    for (int fd : sockets) shutdown(fd, SHUT_RDWR);
  }
};

// Registers a client's connection with the round for its lifetime.
class Registered {
public:
  Registered(Round &r, RfbTestClient &c) : r(r), c(c) {}
  ~Registered() { Leave(); }
  void Opened() {
    fd = c.Descriptor();
    r.Opened(fd);
  }
  void Leave() {
    if (fd >= 0) r.Closing(fd);
    c.Close();
    fd = -1;
  }

private:
  Round &r;
  RfbTestClient &c;
  int fd = -1;
};

const int32_t kEncodings[] = {16, 5, 0, 2, 4};  // ZRLE, Hextile, raw, RRE, CoRRE

PixelFormat FormatFor(int index, const PixelFormat &server) {
  switch (index % 4) {
    case 1:
      return TestFormat16();
    case 2:
      return TestFormat8();
    case 3:
      return TestFormat32();
    default:
      return server;
  }
}

bool Intersects(const RfbTestClient &c, const rfb::Rect &r) {
  for (const RfbTestClient::Rect &u : c.lastRects)
    if (!rfb::Rect(u.x, u.y, u.x + u.w, u.y + u.h).intersect(r).is_empty()) return true;
  return false;
}

// One client connection from start to end; returns false when it was refused or failed as a viewer
// that meant to stay would not.
class Session {
public:
  Session(Round &round, int index) : r(round), index(index), reg(round, c) {
    c.source = "127.0.0." + std::to_string(2 + index);
    c.decode = index % 8 == 0;  // a few decode every pixel; the rest read the framing only
    c.SetTimeout(30000);
  }

  std::mutex writeLock;  // the input thread of client 0 writes too
  RfbTestClient c;       // before reg, which closes it

  bool Join() {
    if (!c.Connect(r.port, "127.0.0.1", 30000)) return Refuse("cannot connect");
    reg.Opened();
    if (!c.Handshake()) {
      // Cut at the end of the round before the server answered: the server was slow, it refused nothing.
      if (r.stop) {
        std::lock_guard<std::mutex> l(r.totals.lock);
        r.totals.unanswered++;
        return false;
      }
      // Security type 0 with a reason: the server refused the connection (the blacklist, say).
      if (c.lastType == 0 && !c.lastReason.empty()) {
        std::lock_guard<std::mutex> l(r.totals.lock);
        r.totals.refused++;
        if (r.totals.refusal.empty()) r.totals.refusal = c.lastReason;
        return false;
      }
      const std::string what = "handshake failed (security type " + std::to_string(c.lastType) + ", errno " +
                               std::to_string(errno) + ")";
      return Refuse(what.c_str());
    }
    std::lock_guard<std::mutex> l(writeLock);
    const PixelFormat f = FormatFor(index, c.serverFormat);
    return (c.SetPixelFormat(f) || Refuse("SetPixelFormat")) &&
           (c.SetEncodings({kEncodings[index % 5], 1}) || Refuse("SetEncodings")) &&
           (c.RequestFull(false) || Refuse("request"));
  }

  // Reads updates and asks for the next at once until 'until' (or the round's end).
  void Run(Clock::time_point until, bool slow) {
    const Clock::time_point start = Clock::now();
    unsigned long seen = 0, updates = 0;
    std::vector<double> latencies;
    while (!r.stop && Clock::now() < until) {
      const Clock::time_point asked = Clock::now();
      if (!c.ReadUpdate()) {
        if (!r.stop) {
          char what[96];
          snprintf(what, sizeof what, "no update: connection failed after %.1f s of waiting (update %lu, errno %d)",
                   Seconds(asked, Clock::now()), updates + 1, errno);
          Refuse(what);
        }
        break;
      }
      const Clock::time_point now = Clock::now();
      updates++;
      if (updates > 1) {  // the first, whole-screen update says nothing about a drag step
        std::lock_guard<std::mutex> l(r.step.lock);
        if (r.step.seq != seen && now > r.step.sent && Intersects(c, r.step.body)) {
          seen = r.step.seq;
          latencies.push_back(Seconds(r.step.sent, now));
        }
      }
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      std::lock_guard<std::mutex> l(writeLock);
      if (!c.RequestFull(true)) {
        if (!r.stop) Refuse("request failed");
        break;
      }
    }
    const double took = Seconds(start, Clock::now());
    std::lock_guard<std::mutex> l(r.totals.lock);
    r.totals.updates += updates;
    r.totals.sessions++;
    if (took >= 1.0) r.totals.rates.push_back(updates / took);
    r.totals.latencies.insert(r.totals.latencies.end(), latencies.begin(), latencies.end());
  }

private:
  bool Refuse(const char *what) {
    if (r.stop) return false;  // cut at the end of the round: not a fault
    r.totals.Fault("client " + std::to_string(index) + ": " + what);
    return false;
  }

  Round &r;
  const int index;
  Registered reg;
};

// A viewer that gives up during the handshake, at a random point of it.
void LeaveInHandshake(Round &r, int index, std::mt19937 &random) {
  RfbTestClient c;
  Registered reg(r, c);
  c.source = "127.0.0." + std::to_string(2 + index);
  c.SetTimeout(30000);
  if (!c.Connect(r.port)) return;
  reg.Opened();
  std::string version;
  const int at = (int)(random() % 3);
  if (at >= 1 && c.ReadVersion(version)) c.SendVersion();
  if (at >= 2) {
    uint32_t type = 0;
    std::string reason;
    c.ReadSecurity(type, reason);
  }
  std::lock_guard<std::mutex> l(r.totals.lock);
  r.totals.handshakeLeavers++;
}

// A viewer that asks for the whole screen and leaves while it arrives.
void LeaveInUpdate(Round &r, int index, std::mt19937 &random) {
  Session s(r, index);
  if (!s.Join()) return;
  uint8_t part[64];
  s.c.Read(part, 4 + random() % 60);
  std::lock_guard<std::mutex> l(r.totals.lock);
  r.totals.updateLeavers++;
}

void ClientThread(Round &r, int index) {
  std::mt19937 random(1234u + (unsigned)index * 7919u);
  const bool slow = index % 8 == 3;
  while (!r.stop && Clock::now() < r.end) {
    const unsigned pick = random() % 10;
    if (r.opt.churn && pick == 0) {
      LeaveInHandshake(r, index, random);
    } else if (r.opt.churn && pick == 1) {
      LeaveInUpdate(r, index, random);
    } else {
      Session s(r, index);
      if (s.Join()) {
        const Clock::time_point until =
            r.opt.churn ? Clock::now() + std::chrono::milliseconds(300 + random() % 3000) : r.end;
        s.Run(until, slow);
      }
    }
    // Refused (the address blocked for a while) or left: back after a pause.
    if (r.opt.churn)
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 400));
    else if (!r.stop && Clock::now() < r.end)
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const double cpu = ThreadCpu();
  std::lock_guard<std::mutex> l(r.totals.lock);
  r.totals.clientCpu += cpu;
}

// The window rectangle in RFB coordinates.
rfb::Rect RfbRect(HWND w, int screenHeight) {
  RECTL r{};
  WinQueryWindowRect(w, &r);
  POINTL p[2] = {{r.xLeft, r.yBottom}, {r.xRight, r.yTop}};
  WinMapWindowPoints(w, HWND_DESKTOP, p, 2);
  return rfb::Rect(p[0].x, screenHeight - p[1].y, p[1].x, screenHeight - p[0].y);
}

// Client 0: reads updates like the others and, from a second thread, drags the window and types. Every
// drag starts with the window at home, its place when the driver started.
void InputClient(Round &r, const workstation::DemoDesktop &demo, const SWP &home) {
  Session s(r, 0);
  if (!s.Join()) {
    // Still waiting for the server when the round was cut: not one drag ran, and the other clients saw
    // little but the poll. Join reports the other failures itself.
    if (r.stop) r.totals.Fault("input client: no answer to its handshake in the whole round");
    r.inputDone = true;
    return;
  }
  std::thread reader([&] { s.Run(r.end, false); });
  const int h = r.opt.height;
  auto send = [&](bool ok) {
    if (!ok && !r.stop) r.totals.Fault("input client: write failed");
    return ok;
  };
  const auto period = std::chrono::microseconds(16667);  // 60 steps a second
  // A drag step that the clients are to see: the window's place after it.
  auto announce = [&](const rfb::Rect &at) {
    std::lock_guard<std::mutex> l(r.step.lock);
    r.step.seq++;
    r.step.sent = Clock::now();
    // The part of the window well below the pointer, which only the move itself repaints.
    r.step.body = rfb::Rect(at.left, at.top + 48, at.right, at.bottom).intersect(rfb::Rect(0, 0, r.opt.width, h));
  };
  // A PM thread of its own, for putting the window back between drags.
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  unsigned phase = 0;
  while (!r.stop && Clock::now() < r.end) {
    if (phase++ % 4 != 3) {
      // A drag: press on the title bar, two seconds of a circle, a last step away from the start and the
      // release there. The window starts each drag from its first place, on top, so that a typing pass
      // that brought the editor over it cannot move the title bar away from under the pointer; the
      // previous drag ends first (its release may still wait to be played), or its end would move the
      // window on again.
      for (int waited = 0; WinQueryCapture(HWND_DESKTOP) == demo.dragFrame && waited < kDragPatienceMs;
           waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      WinSetWindowPos(demo.dragFrame, HWND_TOP, home.x, home.y, 0, 0, SWP_MOVE | SWP_ZORDER);
      Os2EmuWaitIdle(1000, 20);
      const rfb::Rect frame = RfbRect(demo.dragFrame, h);
      const rfb::Rect title = RfbRect(WinWindowFromID(demo.dragFrame, FID_TITLEBAR), h);
      const int gx = (title.left + title.right) / 2, gy = (title.top + title.bottom) / 2;
      {
        std::lock_guard<std::mutex> l(s.writeLock);
        if (!send(s.c.PointerEvent(0, gx, gy) && s.c.PointerEvent(1, gx, gy))) break;
      }
      int lastX = gx, lastY = gy;
      rfb::Rect at = frame;
      bool moved = false, movedSoon = false, counted = false;
      for (int i = 1; i <= 120 && !r.stop && Clock::now() < r.end; i++) {
        const double a = i * 2 * 3.14159265 / 60;
        const int x = gx + (int)(60 * sin(a)), y = gy + (int)(40 * (1 - cos(a)));
        at = rfb::Rect(at.left + x - lastX, at.top + y - lastY, at.right + x - lastX, at.bottom + y - lastY);
        announce(at);
        {
          std::lock_guard<std::mutex> l(s.writeLock);
          if (!send(s.c.PointerEvent(1, x, y))) break;
          // Clipboard text now and then: its news goes out to every client, leaving ones among them.
          if (i % 10 == 0 && !send(s.c.CutText("step " + std::to_string(i)))) break;
        }
        if (!moved && RfbRect(demo.dragFrame, h) != frame) {
          moved = true;
          movedSoon = i <= 30;
        }
        counted = i >= 90;  // a drag cut short at the end of the round is not counted
        lastX = x;
        lastY = y;
        std::this_thread::sleep_for(period);
      }
      // The circle comes back to where it began, so the release is made a step away from there: input
      // played back late (the sanitizers make it slow) arrives in a burst whose moves PM joins into one,
      // or is read by the frame only after the release, and then only the place where the drag ended
      // shows that it was followed. Late is no fault; the window not coming there is.
      const int endX = gx + kDragEnd.x, endY = gy + kDragEnd.y;
      const rfb::Rect end = frame.translate(rfb::Point(kDragEnd.x, kDragEnd.y));
      announce(end);
      {
        std::lock_guard<std::mutex> l(s.writeLock);
        send(s.c.PointerEvent(1, endX, endY) && s.c.PointerEvent(0, endX, endY));
      }
      bool followed = false;
      for (int waited = 0; counted && waited < kDragPatienceMs; waited += 20) {
        followed = RfbRect(demo.dragFrame, h) == end;
        if (followed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (counted) {
        std::lock_guard<std::mutex> l(r.totals.lock);
        r.totals.drags++;
        r.totals.moved += followed;
        r.totals.movedSoon += movedSoon;
      }
    } else {
      // Typing: a click into the editor and a short line.
      const rfb::Rect editor = RfbRect(demo.editorClient, h);
      const int x = (editor.left + editor.right) / 2, y = (editor.top + editor.bottom) / 2;
      {
        std::lock_guard<std::mutex> l(s.writeLock);
        send(s.c.PointerEvent(0, x, y) && s.c.PointerEvent(1, x, y) && s.c.PointerEvent(0, x, y));
      }
      for (char ch : std::string("load test ")) {
        std::lock_guard<std::mutex> l(s.writeLock);
        if (!send(s.c.KeyEvent((uint8_t)ch, true) && s.c.KeyEvent((uint8_t)ch, false))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    }
  }
  r.inputDone = true;
  reader.join();
  if (hmq) WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  const double cpu = ThreadCpu();
  std::lock_guard<std::mutex> l(r.totals.lock);
  r.totals.clientCpu += cpu;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, (size_t)(p / 100 * v.size()))];
}

int Usage() {
  fprintf(stderr,
          "usage: orvload [--clients N (1-128)] [--seconds S] [--rounds R] [--churn] [--screen WxHxBITS]\n"
          "               [--log FILE [--log-level L]] [--no-memory-check]\n");
  return 2;
}

bool Parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--clients" && more)
      o.clients = atoi(argv[++i]);
    else if (a == "--seconds" && more)
      o.seconds = atof(argv[++i]);
    else if (a == "--rounds" && more)
      o.rounds = atoi(argv[++i]);
    else if (a == "--churn")
      o.churn = true;
    else if (a == "--screen" && more) {
      if (sscanf(argv[++i], "%dx%dx%d", &o.width, &o.height, &o.bits) != 3) return false;
    } else if (a == "--log" && more)
      o.log = argv[++i];
    else if (a == "--log-level" && more)
      o.logLevel = atoi(argv[++i]);
    else if (a == "--no-memory-check")
      o.memoryCheck = false;
    else
      return false;
  }
  return o.clients >= 1 && o.clients <= orvServer::kMaxClients && o.seconds > 0 && o.seconds <= 7200 &&
         o.rounds >= 1 && o.rounds <= 10000;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!Parse(argc, argv, opt)) return Usage();
  orvConfigureAllocator();  // as ORVEX does at start-up

  char dir[] = "/tmp/orvload-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  Os2EmuSetConfig("OS2_RUNTIME", dir);
  if (!Os2GfxConfigure(opt.width, opt.height, (ULONG)opt.bits, "headless") || !Os2EmuStart()) {
    fprintf(stderr, "orvload: the workstation does not start\n");
    return 1;
  }
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  SetMainAnchorBlock(hab);
  SetScreenHeight(opt.height);
  workstation::DemoDesktop demo;
  if (!workstation::StartDemoDesktop(&demo)) {
    fprintf(stderr, "orvload: the demo desktop does not start\n");
    return 1;
  }
  if (opt.log) {
    orvlog.SetFile(opt.log, false);
    orvlog.SetMode(OrvLog::ModeFile);
    orvlog.SetLevel(opt.logLevel);
  } else {
    orvlog.SetLevel(-1);
  }

  int status = 0;
  {
    orvServer server;
    server.SetLoopbackAllowed(TRUE);
    server.SetAuthRequired(FALSE);
    server.SetAutoPortSelect(FALSE);
    int port = 0;
    for (int attempt = 0; attempt < 40 && port == 0; attempt++) {
      const int p = 20000 + (int)((getpid() * 13 + attempt * 101) % 30000);
      server.SetPort(p);
      if (server.SetListening(TRUE)) port = p;
    }
    if (port == 0) {
      fprintf(stderr, "orvload: no port to listen on\n");
      return 1;
    }
    Os2EmuWaitIdle(5000, 50);
    // The window's first place: a drag cut at the end of a round leaves it elsewhere.
    SWP home{};
    WinQueryWindowPos(demo.dragFrame, &home);
    const long baseline = RssKiB();
    printf("orvload: %d clients, %s, %.0f s x %d rounds, screen %dx%dx%d, port %d\n", opt.clients,
           opt.churn ? "churn" : "no churn", opt.seconds, opt.rounds, opt.width, opt.height, opt.bits, port);
    printf("rss before: %ld KiB (%s)\n", baseline, HeldMemory().c_str());
    long peak = 0, after = 0, afterFirst = 0;
    unsigned long drags = 0, moved = 0, movedSoon = 0;
    for (int n = 1; n <= opt.rounds && status == 0; n++) {
      Round round(opt, port);
      const Clock::time_point start = Clock::now();
      round.end = start + std::chrono::milliseconds((long)(opt.seconds * 1000));
      const double cpu0 = ProcessCpu();
      std::atomic<long> roundPeak{0};
      std::thread sampler([&] {
        while (!round.stop) {
          roundPeak = std::max(roundPeak.load(), RssKiB());
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
      std::vector<std::thread> threads;
      threads.emplace_back([&] { InputClient(round, demo, home); });
      for (int i = 1; i < opt.clients; i++) threads.emplace_back([&round, i] { ClientThread(round, i); });
      // Every client leaves at the end: the ones in the middle of an update too.
      std::this_thread::sleep_until(round.end);
      // Client 0 releases the button before the connections are cut: a viewer that left in the middle
      // of a drag would leave the button down in PM for the next round.
      for (int i = 0; i < 300 && !round.inputDone; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      round.stop = true;
      round.CutAll();
      for (std::thread &t : threads) t.join();
      sampler.join();
      const double elapsed = Seconds(start, Clock::now());
      const double serverCpu = ProcessCpu() - cpu0 - round.totals.clientCpu;

      // The server lets every connection go, and the desktop with the last one.
      const Clock::time_point wait = Clock::now();
      while ((server.CountAuthClients() + server.CountUnauthClients() > 0 || server.Desktop()) &&
             Seconds(wait, Clock::now()) < 60)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (server.CountAuthClients() + server.CountUnauthClients() > 0 || server.Desktop())
        round.totals.Fault("the server still holds clients 60 s after they left");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // The test clients live in this process too: what they freed goes back to the system as the
      // server's own memory does after its last client.
      orvReleaseFreeMemory();
      after = RssKiB();
      if (n == 1) afterFirst = after;
      peak = std::max(peak, roundPeak.load());

      Totals &t = round.totals;
      printf(
          "round %d: %lu updates, %lu sessions, %lu left in handshake, %lu left in an update, %lu refused, "
          "%lu unanswered at the end\n",
          n, t.updates, t.sessions, t.handshakeLeavers, t.updateLeavers, t.refused, t.unanswered);
      if (!t.refusal.empty()) printf("  refused with: %s\n", t.refusal.c_str());
      printf("  updates/s per client: min %.1f median %.1f max %.1f (%zu sessions of 1 s or more)\n",
             Percentile(t.rates, 0), Percentile(t.rates, 50), Percentile(t.rates, 100), t.rates.size());
      printf("  drag step to complete update: p50 %.1f ms p90 %.1f ms p99 %.1f ms max %.1f ms (%zu samples)\n",
             Percentile(t.latencies, 50) * 1e3, Percentile(t.latencies, 90) * 1e3,
             Percentile(t.latencies, 99) * 1e3, Percentile(t.latencies, 100) * 1e3, t.latencies.size());
      printf("  server cpu: %.2f s in %.1f s (%.0f %% of a core; includes the emulated workstation)\n", serverCpu,
             elapsed, 100 * serverCpu / elapsed);
      printf("  rss during: %ld KiB peak, after: %ld KiB (%s)\n", roundPeak.load(), after, HeldMemory().c_str());
      for (const std::string &f : t.faults) printf("  FAULT %s\n", f.c_str());
      if (!t.faults.empty()) status = 1;
      printf("  input: the window followed %lu of %lu drags (%lu within half a second)\n", t.moved, t.drags,
             t.movedSoon);
      drags += t.drags;
      moved += t.moved;
      movedSoon += t.movedSoon;
      if (t.updates == 0) {
        printf("  FAULT no update arrived\n");
        status = 1;
      }
      fflush(stdout);
    }
    printf("input: the window followed %lu of %lu drags (%lu within half a second)\n", moved, drags, movedSoon);
    if (drags > 0 && moved < drags) {
      printf("FAULT the window did not follow %lu drags\n", drags - moved);
      status = 1;
    }
    const long slack = std::max(baseline / 10, 5L * 1024);
    printf("rss: before %ld KiB, peak %ld KiB, after round 1 %ld KiB, after the last round %ld KiB (%+.1f %%)\n",
           baseline, peak, afterFirst, after, 100.0 * (after - baseline) / baseline);
    if (opt.memoryCheck && after - baseline > slack) {
      printf("FAULT resident memory did not come back: %ld KiB above the %ld KiB before (allowed %ld)\n",
             after - baseline, baseline, slack);
      status = 1;
    } else if (!opt.memoryCheck) {
      printf("memory check skipped (sanitizer allocator or --no-memory-check)\n");
    }
    server.Shutdown();
  }
  workstation::StopDemoDesktop();
  if (hmq) WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  Os2EmuStop();
  printf(status == 0 ? "orvload: passed\n" : "orvload: FAILED\n");
  return status;
}
