// Shared pieces of the server tests: a headless workstation per test program, a desktop whose screen is
// an image in memory (so that the registry and protocol tests control every pixel and change), a server
// that makes that desktop, and a fixture that listens on a free loopback port.
#ifndef TESTS_CLIENT_SERVERFIXTURE_H
#define TESTS_CLIENT_SERVERFIXTURE_H

#define INCL_WIN
#include <os2.h>
#include <os2emu.h>

#include <gtest/gtest.h>
#include <omnithread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"
#include "common/serverport.h"
#include "common/wait.h"
#include "orvbuffer.h"
#include "orvdesktop.h"
#include "orvhooks.h"
#include "orvpasswd.h"
#include "orvserver.h"
#include "rfbtestclient.h"

namespace srvtest {

// The headless workstation of the whole test program, with a screen of "WxHxBITS". With 'mainQueue' the
// test's main thread gets a PM queue and is made the program's main thread, as ORVEX's start-up does
// (anchor block and screen height).
class Workstation : public ::testing::Environment {
public:
  explicit Workstation(const char *screen = "320x240x32", bool mainQueue = false)
      : screen(screen), mainQueue(mainQueue) {}
  void SetUp() override {
    char dir[] = "/tmp/srvcore-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_TRUE(Os2EmuSetConfig("OS2_RUNTIME", dir));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_SCREEN", screen));
    ASSERT_TRUE(Os2EmuSetConfig("OS2_DISPLAY", "headless"));
    ASSERT_TRUE(Os2EmuStart());
    if (mainQueue) {
      hab = WinInitialize(0);
      hmq = WinCreateMsgQueue(hab, 0);
      ASSERT_NE(hmq, NULLHANDLE);
      SetMainAnchorBlock(hab);
      SetScreenHeight((SHORT)WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN));
    }
  }
  void TearDown() override {
    if (hmq) WinDestroyMsgQueue(hmq);
    if (hab) WinTerminate(hab);
    hmq = 0;
    hab = 0;
    Os2EmuStop();
  }
  const char *screen;
  const bool mainQueue;
  HAB hab = 0;
  HMQ hmq = 0;
};

// A desktop without a thread: its screen is a 32-bit image in memory (blue, green, red, unused), and the
// test plays the desktop thread by marking changes through the server's tracker.
class MemoryDesktop : public orvDesktop {
public:
  static inline std::atomic<int> made{0};
  static inline std::atomic<int> failInit{0};  // the next Init calls fail while above 0

  MemoryDesktop(int w, int h) : width(w), height(h), screen((size_t)w * h * 4, 0) {
    made++;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) SetPixel(x, y, (uint32_t)((x * 7) ^ (y * 13)) * 0x010203u & 0xFFFFFF);
  }
  // The last client's thread deletes the desktop: the lock orders that after the test's last look at it.
  ~MemoryDesktop() override { std::lock_guard<std::mutex> l(screenLock); }
  BOOL Init(orvDesktopHost *s) override {
    if (failInit > 0) {
      failInit--;
      return FALSE;
    }
    server = s;
    m_bmrect = rfb::Rect(0, 0, width, height);
    if (!m_buffer.AttachScreen(this)) return FALSE;
    // As the desktop thread's first pass: the whole screen into both buffers.
    rfb::Region all(m_bmrect), changed;
    m_buffer.CaptureRegion(all);
    m_buffer.DetectChanges(changed, all);
    return TRUE;
  }
  void DescribeScreen(ServerInitRecord &info) override {
    info.framebufferWidth = (uint16_t)width;
    info.framebufferHeight = (uint16_t)height;
    PixelFormat f{};
    f.bitsPerPixel = 32;
    f.depth = 32;
    f.trueColour = 1;
    f.redMax = f.greenMax = f.blueMax = 255;
    f.redShift = 16;
    f.greenShift = 8;
    f.blueShift = 0;
    info.format = f;
  }
  unsigned FrameBufferSize() override { return (unsigned)screen.size(); }
  void CaptureRect(const rfb::Rect &r, uint8_t *buffer, unsigned size) override {
    std::lock_guard<std::mutex> l(screenLock);
    if (!r.enclosed_by(rfb::Rect(0, 0, width, height)) || size < screen.size()) {
      ADD_FAILURE() << "capture outside the screen";
      return;
    }
    for (int y = r.top; y < r.bottom; y++)
      memcpy(buffer + (size_t)y * width * 4 + r.left * 4, &screen[((size_t)y * width + r.left) * 4],
             (size_t)r.width() * 4);
  }
  void RenderPointer(uint8_t *, unsigned) override {}
  rfb::Rect PointerRect() override { return pointer; }
  void QueueCheckRect(const rfb::Rect &r) override {
    std::lock_guard<std::mutex> l(screenLock);
    checkRects.push_back(r);
  }
  void WakeForUpdate() override { wakes++; }
  void SetClipboardText(const char *text) override {
    std::lock_guard<std::mutex> l(screenLock);
    clipboard.push_back(text);
  }

  void SetPixel(int x, int y, uint32_t rgb) {
    uint8_t *p = &screen[((size_t)y * width + x) * 4];
    p[0] = (uint8_t)rgb;
    p[1] = (uint8_t)(rgb >> 8);
    p[2] = (uint8_t)(rgb >> 16);
    p[3] = 0;
  }
  uint32_t Pixel(int x, int y) const {
    std::lock_guard<std::mutex> l(screenLock);
    const uint8_t *p = &screen[((size_t)y * width + x) * 4];
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
  }
  // Fills a rectangle and reports it as changed, the way the desktop thread does: capture, compare with
  // the back buffer, and pass the change to every client under the update lock.
  void Paint(const rfb::Rect &r, uint32_t rgb) {
    {
      std::lock_guard<std::mutex> l(screenLock);
      for (int y = r.top; y < r.bottom; y++)
        for (int x = r.left; x < r.right; x++) SetPixel(x, y, rgb);
    }
    Report(r);
  }
  // Reports r as changed after the test drew into it with SetPixel.
  void Report(const rfb::Rect &r) {
    omni_mutex_lock ul(UpdateLock());
    rfb::Region region(r);
    m_buffer.CaptureRegion(region);
    rfb::Region changed;
    m_buffer.DetectChanges(changed, region);
    server->ServerTracker().MarkChanged(changed);
  }
  // Moves the pixels of src by delta on the screen and reports a copy.
  void Move(const rfb::Rect &src, const rfb::Point &delta) {
    std::vector<uint8_t> old;
    {
      std::lock_guard<std::mutex> l(screenLock);
      old = screen;
      for (int y = src.top; y < src.bottom; y++)
        for (int x = src.left; x < src.right; x++) {
          const int dx = x + delta.x, dy = y + delta.y;
          if (dx < 0 || dy < 0 || dx >= width || dy >= height) continue;
          memcpy(&screen[((size_t)dy * width + dx) * 4], &old[((size_t)y * width + x) * 4], 4);
        }
    }
    omni_mutex_lock ul(UpdateLock());
    const rfb::Rect dest = src.translate(delta).intersect(rfb::Rect(0, 0, width, height));
    m_buffer.ShiftRect(dest, delta);
    // The main buffer follows the screen.
    m_buffer.CaptureRegion(rfb::Region(dest));
    server->ServerTracker().MarkCopied(rfb::Region(dest), delta);
  }
  std::vector<std::string> Clipboard() {
    std::lock_guard<std::mutex> l(screenLock);
    return clipboard;
  }
  std::vector<rfb::Rect> CheckRects() {
    std::lock_guard<std::mutex> l(screenLock);
    return checkRects;
  }

  int width, height;
  std::vector<uint8_t> screen;
  mutable std::mutex screenLock;
  std::vector<rfb::Rect> checkRects;
  std::vector<std::string> clipboard;
  std::atomic<int> wakes{0};
  rfb::Rect pointer;
  orvDesktopHost *server = nullptr;
};

// A server whose desktop is a MemoryDesktop, and whose clock the test may set.
class TestServer : public orvServer {
public:
  // Client threads call the overrides below until they end: they end before this part of the object does.
  ~TestServer() override { Shutdown(); }
  int desktopWidth = 64, desktopHeight = 48;
  std::atomic<int64_t> clock{0};  // 0: the real time
  std::atomic<int> locks{0};

  MemoryDesktop *Memory() { return static_cast<MemoryDesktop *>(Desktop()); }

protected:
  orvDesktop *NewDesktop() override { return new MemoryDesktop(desktopWidth, desktopHeight); }
  int64_t Now() override { return clock ? clock.load() : orvServer::Now(); }
  void LockWorkstation() override {
    locks++;
    orvServer::LockWorkstation();
  }
};

using orvtest::FreePort;
using orvtest::WaitFor;

// A server listening on a free port with loopback connections allowed and no password required.
class ServerTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Restart<TestServer>(64, 48)); }
  // Every client thread has left the server before its destruction begins.
  void TearDown() override {
    if (server) server->Shutdown();
    server.reset();
  }

  // The server replaced by a new one of type S whose desktop is w x h, listening as in SetUp.
  template <class S>
  bool Restart(int w, int h) {
    if (server) server->Shutdown();
    server.reset();
    server.reset(new S);
    server->desktopWidth = w;
    server->desktopHeight = h;
    server->SetLoopbackAllowed(TRUE);
    server->SetAuthRequired(FALSE);
    port = orvtest::ListenOnFreePort(*server);
    return port != 0;
  }

  void SetPassword(const char *clear) {
    orvPasswd::FromText stored(clear);
    server->SetPassword(stored.Data());
  }
  // A client through the whole handshake, with its format and encodings set and the first (full) update
  // read.
  bool Connect(RfbTestClient &c, const char *password = nullptr, bool shared = true) {
    return c.Connect(port) && c.Handshake(password, shared);
  }

  std::unique_ptr<TestServer> server;
  int port = 0;
};

}  // namespace srvtest

#endif
