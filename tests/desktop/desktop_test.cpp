// orvDesktop on a headless workstation, with a server object whose fan-out is recorded: screen formats,
// captures checked pixel for pixel against the emulated screen, hook reports, window moves as copies,
// polling, the pointer and the clipboard.
#include <os2.h>
#include <string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "common/wait.h"
#include "desktop/pmfixture.h"
#include "orvdesktop.h"
#include "orvhooks.h"
#include "orvserver.h"

namespace {

using pmfix::App;

// A server whose fan-out lands in a tracker of its own (read under the desktop's update lock).
class RecordingServer : public orvServer {
public:
  RecordingServer() : tracker(true) {
    SetPollUnderCursor(FALSE);
    SetPollConsoleOnly(FALSE);
  }
  BOOL WantsUpdate() override { return wants.load(); }
  BOOL HadRemoteInput() override { return remoteInput.exchange(FALSE); }
  rfb::UpdateTracker &ServerTracker() override { return tracker; }
  void PointerChanged() override { pointerChanges++; }
  void ClipTextChanged(const char *text) override {
    std::lock_guard<std::mutex> l(clipMu);
    clipTexts.push_back(text);
  }
  void PaletteChanged() override { paletteChanges++; }
  std::vector<std::string> ClipTexts() {
    std::lock_guard<std::mutex> l(clipMu);
    return clipTexts;
  }

  std::atomic<BOOL> wants{TRUE};
  std::atomic<BOOL> remoteInput{FALSE};
  rfb::SimpleUpdateTracker tracker;
  std::atomic<int> pointerChanges{0};
  std::atomic<int> paletteChanges{0};
  std::mutex clipMu;
  std::vector<std::string> clipTexts;
};

// Exposes the desktop thread's operations for direct calls.
class TestDesktop : public orvDesktop {
public:
  // The thread calls UpdatePass below: it ends before this part of the object does.
  ~TestDesktop() override { Stop(); }
  using orvDesktop::AddPollAreas;
  // The pointer's rectangle, read under the update lock as the clients read it.
  rfb::Rect LockedPointerRect() {
    omni_mutex_lock l(UpdateLock());
    return PointerRect();
  }
  rfb::Rect QuarterScreen() const { return m_qtrScreen; }
  // Update passes finished so far, so that a test can wait for the next ones.
  std::atomic<int> passes{0};

protected:
  BOOL UpdatePass(rfb::Region &checkRegion, rfb::SimpleUpdateTracker &simple,
                  rfb::ClippedUpdateTracker &clipped) override {
    const BOOL r = orvDesktop::UpdatePass(checkRegion, simple, clipped);
    passes++;
    return r;
  }
};

class DesktopTest : public ::testing::Test {
protected:
  void SetUp() override { Os2GfxResetConfig(); }
  void TearDown() override {
    desktop.reset();
    server.reset();
  }
  // Starts the workstation and the desktop.
  void Start(int cx, int cy, int bits, bool colordepth15 = false) {
    ASSERT_TRUE(pmfix::StartWorkstation(cx, cy, bits));
    StartDesktop(colordepth15);
  }
  void StartDesktop(bool colordepth15 = false) {
    server.reset(new RecordingServer);
    server->SetColordepth15bit(colordepth15);
    desktop.reset(new TestDesktop);
    ASSERT_TRUE(desktop->Init(server.get()));
  }
  // Waits until the recorded changes cover the rectangle (RFB coordinates).
  bool WaitChanged(const rfb::Rect &r, int ms = 5000) {
    return orvtest::WaitFor(
        [&] {
          desktop->WakeForUpdate();
          omni_mutex_lock l(desktop->UpdateLock());
          return !server->tracker.ChangedRegion()
                      .Union(server->tracker.CopiedRegion())
                      .Intersect(rfb::Region(r))
                      .IsEmpty() &&
                 rfb::Region(r).Subtract(server->tracker.ChangedRegion()).IsEmpty();
        },
        ms);
  }
  // Waits until the desktop thread has run n whole passes from now (the one under way may have begun
  // before the call).
  bool Passes(int n) {
    const int from = desktop->passes.load();
    return orvtest::WaitFor(
        [&] {
          desktop->WakeForUpdate();
          return desktop->passes.load() >= from + n + 1;
        },
        10000);
  }
  // Lets the desktop thread run a pass (Init has already captured the whole screen into both buffers).
  void Settle() {
    EXPECT_TRUE(Passes(1));
    Os2EmuWaitIdle(2000, 0);
  }
  void ClearRecorded() {
    omni_mutex_lock l(desktop->UpdateLock());
    server->tracker.Clear();
  }
  // Rows of the framebuffer copy's main buffer that differ from the screen (the copy has no pointer).
  int RowsDifferingFromScreen(const rfb::Rect &area) {
    omni_mutex_lock l(desktop->UpdateLock());
    orvBuffer *fb = desktop->GetFrameBuffer();
    OS2SCREENINFO info;
    Os2GfxLockScreen();
    EXPECT_TRUE(Os2GfxQueryScreen(&info));
    const int bpp = (int)info.cBitCount == 24 ? 4 : (int)info.cBitCount / 8;
    int differing = 0;
    for (int y = area.top; y < area.bottom; y++) {
      const uint8_t *screen = info.pbBits + (size_t)(info.cy - 1 - y) * info.cbStride;
      const uint8_t *copy = fb->MainBuffer() + (size_t)y * fb->BytesPerRow();
      if (info.cBitCount == 24) {
        // The copy holds 32-bit pixels of a 24-bit screen: blue, green, red, ignored.
        for (int x = area.left; x < area.right; x++)
          if (memcmp(screen + x * 3, copy + x * 4, 3) != 0) {
            differing++;
            break;
          }
      } else if (memcmp(screen + area.left * bpp, copy + area.left * bpp, (size_t)area.width() * bpp) != 0) {
        differing++;
      }
    }
    Os2GfxUnlockScreen();
    return differing;
  }

  std::unique_ptr<RecordingServer> server;
  std::unique_ptr<TestDesktop> desktop;
};

TEST_F(DesktopTest, ScreenFormats) {
  struct Case {
    int cx, cy, bits;
    bool colordepth15;
    int bpp, depth, trueColour, redMax, greenMax, blueMax, redShift, greenShift, blueShift;
  } cases[] = {
      // Depth counts the bits that carry colour, not the bits per pixel.
      {1024, 768, 16, false, 16, 16, 1, 31, 63, 31, 11, 5, 0},
      {640, 480, 24, false, 32, 24, 1, 255, 255, 255, 16, 8, 0},
      {640, 480, 32, false, 32, 24, 1, 255, 255, 255, 16, 8, 0},
      {640, 480, 8, false, 8, 8, 0, 0, 0, 0, 0, 0, 0},
      {640, 480, 16, true, 32, 24, 1, 255, 255, 255, 16, 8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << "x" << c.cy << "x" << c.bits << " 15bit " << c.colordepth15);
    Start(c.cx, c.cy, c.bits, c.colordepth15);
    ServerInitRecord info = {};
    desktop->DescribeScreen(info);
    EXPECT_EQ(info.framebufferWidth, c.cx);
    EXPECT_EQ(info.framebufferHeight, c.cy);
    EXPECT_EQ(info.format.bitsPerPixel, c.bpp);
    EXPECT_EQ(info.format.depth, c.depth);
    EXPECT_EQ(info.format.bigEndian, 0);
    EXPECT_EQ(info.format.trueColour, c.trueColour);
    EXPECT_EQ(info.format.redMax, c.redMax);
    EXPECT_EQ(info.format.greenMax, c.greenMax);
    EXPECT_EQ(info.format.blueMax, c.blueMax);
    EXPECT_EQ(info.format.redShift, c.redShift);
    EXPECT_EQ(info.format.greenShift, c.greenShift);
    EXPECT_EQ(info.format.blueShift, c.blueShift);
    EXPECT_EQ(desktop->FrameBufferSize(), (unsigned)(c.bpp / 8 * c.cx * c.cy));
    EXPECT_EQ(desktop->GetFrameBuffer()->BytesPerRow(), c.cx * c.bpp / 8);
    desktop.reset();
  }
}

// The whole screen is captured into both buffers before Init returns, so the first client is served the
// screen; the copy matches it pixel for pixel (apart from the pointer's rows), also when rows are not a
// multiple of 4 bytes long.
TEST_F(DesktopTest, FirstPassCapturesTheWholeScreen) {
  struct Case {
    int cx, cy, bits;
  } cases[] = {{320, 240, 32}, {321, 200, 8}, {323, 201, 16}, {322, 199, 24}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << "x" << c.cy << "x" << c.bits);
    ASSERT_TRUE(pmfix::StartWorkstation(c.cx, c.cy, c.bits));
    {
      // A window in a colour of its own, so the screen is not one flat background.
      App app;
      ASSERT_TRUE(app.Ok());
      app.MakeWindow(10, 10, 97, 53, 0x00FF2010);
      ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
      server.reset(new RecordingServer);
      desktop.reset(new TestDesktop);
      ASSERT_TRUE(desktop->Init(server.get()));
      const rfb::Rect screen(0, 0, c.cx, c.cy);
      EXPECT_EQ(RowsDifferingFromScreen(screen), 0);
      {
        omni_mutex_lock l(desktop->UpdateLock());
        orvBuffer *fb = desktop->GetFrameBuffer();
        EXPECT_EQ(memcmp(fb->MainBuffer(), fb->BackBuffer(), fb->BackBufferSize()), 0);
      }
      desktop.reset();
    }
  }
}

// Drawing by a program reaches the tracker through the hook reports, with the copy matching the screen.
TEST_F(DesktopTest, DrawingIsReportedAndCaptured) {
  Start(640, 480, 32);
  App app;
  ASSERT_TRUE(app.Ok());
  Settle();
  ClearRecorded();
  // PM (100, 100)-(180, 140) is RFB (100, 340)-(180, 380). The whole window must arrive as changed.
  HWND w = app.MakeWindow(100, 100, 80, 40, 0x0000C000);
  ASSERT_TRUE(WaitChanged(rfb::Rect(100, 340, 180, 380)));
  EXPECT_EQ(RowsDifferingFromScreen(rfb::Rect(100, 340, 180, 380)), 0);
  // Not the whole screen: only the window and what the hooks name.
  {
    omni_mutex_lock l(desktop->UpdateLock());
    EXPECT_FALSE(rfb::Region(0, 0, 640, 480).Subtract(server->tracker.ChangedRegion()).IsEmpty());
  }
  // A window hanging over the left edge is reported from column 0.
  ClearRecorded();
  HWND left = app.MakeWindow(-20, 200, 60, 30, 0x000000C0);
  ASSERT_TRUE(WaitChanged(rfb::Rect(0, 250, 40, 280)));
  EXPECT_EQ(RowsDifferingFromScreen(rfb::Rect(0, 250, 40, 280)), 0);
  app.Run([&] { return WinDestroyWindow(w) && WinDestroyWindow(left); });
}

// The report of a message comes as the program takes it, before it draws. Under load the program may draw
// only after the passes that follow the report, and nothing reports the drawing itself; a program may also
// have taken its message before the desktop started. The drawing is captured all the same while passes
// keep coming, as they do on a busy desktop or for a client that waits.
TEST_F(DesktopTest, LateDrawingIsCaptured) {
  struct Case {
    int delayMs;
    bool beforeStart;  // the program takes its message before the desktop (and its hooks) start
  } cases[] = {{100, false}, {1500, false}, {300, true}};
  const rfb::Rect area(50, 126, 114, 190);  // the window, PM (50, 50)-(114, 114)
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delayMs << " ms, before start " << c.beforeStart);
    ASSERT_TRUE(pmfix::StartWorkstation(320, 240, 32));
    App app;
    ASSERT_TRUE(app.Ok());
    HWND w = app.MakeWindow(50, 50, 64, 64, 0x00404040);
    ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
    std::atomic<bool> drawing{false}, drawn{false};
    pmfix::RecHandler() = [&](HWND hwnd, ULONG msg, MPARAM, MPARAM) {
      if (msg != WM_USER) return false;  // reported by the hooks when taken
      drawing = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
      HPS hps = WinGetPS(hwnd);
      GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
      RECTL r = {0, 0, 64, 64};
      WinFillRect(hps, &r, 0x0000FF00);
      WinReleasePS(hps);
      drawn = true;
      return true;
    };
    if (c.beforeStart) {
      WinPostMsg(w, WM_USER, 0, 0);
      ASSERT_TRUE(orvtest::WaitFor([&] { return drawing.load(); }));
      StartDesktop();
    } else {
      StartDesktop();
      Settle();
      ClearRecorded();
      WinPostMsg(w, WM_USER, 0, 0);
    }
    EXPECT_TRUE(orvtest::WaitFor(
        [&] {
          desktop->WakeForUpdate();
          return drawn.load();
        },
        10000, 2));
    EXPECT_TRUE(WaitChanged(area, 10000));
    EXPECT_EQ(RowsDifferingFromScreen(area), 0);
    pmfix::RecHandler() = nullptr;
    app.Run([&] { return WinDestroyWindow(w); });
    desktop.reset();
  }
}

// A client's explicit check rectangle is compared in the next pass; one partly off the screen is clipped.
TEST_F(DesktopTest, QueuedCheckRectIsCompared) {
  Start(320, 240, 32);
  Settle();
  ClearRecorded();
  // Change the screen behind PM's back: only an explicit check finds it.
  std::vector<uint8_t> red(16 * 16 * 4, 0);
  for (size_t i = 0; i < red.size(); i += 4) red[i + 2] = 0xFF;
  ASSERT_TRUE(Os2GfxWriteScreen(0, 0, 16, 16, red.data(), 16 * 4));
  desktop->QueueCheckRect(rfb::Rect(-100, 200, 50, 300));
  ASSERT_TRUE(WaitChanged(rfb::Rect(0, 224, 16, 240)));
  EXPECT_EQ(RowsDifferingFromScreen(rfb::Rect(0, 200, 320, 240)), 0);

  // Also when no client waits: one that asked for the whole of an area was sent the copy at once, and its
  // next request must find what changed.
  server->wants = FALSE;
  Settle();
  ClearRecorded();
  ASSERT_TRUE(Os2GfxWriteScreen(100, 100, 16, 16, red.data(), 16 * 4));
  desktop->QueueCheckRect(rfb::Rect(0, 0, 320, 240));
  ASSERT_TRUE(WaitChanged(rfb::Rect(100, 124, 116, 140)));
  EXPECT_EQ(RowsDifferingFromScreen(rfb::Rect(0, 0, 320, 240)), 0);
}

// Dragging the active frame window 30 pixels right gives a copy with displacement (30, 0) at the new
// position, and the framebuffer copy has already moved.
TEST_F(DesktopTest, MovedWindowBecomesACopy) {
  Start(640, 480, 32);
  App app;
  ASSERT_TRUE(app.Ok());
  HWND frame = app.Run([] {
    ULONG flags = FCF_TITLEBAR | FCF_SIZEBORDER;
    HWND client = 0;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "Rec", "Drag", 0, 0, 1, &client);
    WinSetWindowPtr(client, 0, (PVOID)(uintptr_t)0x00E0A000);
    WinSetWindowPos(f, HWND_TOP, 100, 200, 150, 100, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
    return f;
  });
  ASSERT_TRUE(frame);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  Settle();
  // One more pass so the desktop remembers the active window where it is now.
  ClearRecorded();
  desktop->QueueCheckRect(rfb::Rect(0, 0, 1, 1));
  ASSERT_TRUE(Passes(1));
  ClearRecorded();

  app.Run([&] { return WinSetWindowPos(frame, 0, 130, 200, 0, 0, SWP_MOVE); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  rfb::Region copied;
  rfb::Point delta;
  orvtest::WaitFor(
      [&] {
        desktop->WakeForUpdate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        omni_mutex_lock l(desktop->UpdateLock());
        copied = server->tracker.CopiedRegion();
        delta = server->tracker.CopyOffset();
        return !copied.IsEmpty();
      },
      5000, 0);
  // The frame (PM y 200 to 300) is RFB rows 180 to 280, now at columns 130 to 280.
  EXPECT_EQ(copied.Bounds(), rfb::Rect(130, 180, 280, 280));
  EXPECT_EQ(delta, rfb::Point(30, 0));
  // The copy and then the comparison of the next passes leave the framebuffer copy equal to the screen.
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  desktop->QueueCheckRect(rfb::Rect(0, 0, 640, 480));
  EXPECT_TRUE(Passes(2));
  EXPECT_EQ(RowsDifferingFromScreen(rfb::Rect(0, 0, 640, 480)), 0);
  app.Run([&] { return WinDestroyWindow(frame); });
}

// Full-screen polling adds one quarter strip per pass; a height not divisible by 4 leaves the last rows
// out. No pass of the desktop thread runs here (no client wants an update), so the cycle is the test's.
TEST_F(DesktopTest, FullScreenPollingInQuarterStrips) {
  struct Case {
    int cy, strip;
  } cases[] = {{768, 192}, {1050, 262}};
  for (const Case &c : cases) {
    ASSERT_TRUE(pmfix::StartWorkstation(256, c.cy, 32));
    server.reset(new RecordingServer);
    server->wants = FALSE;
    server->SetPollFullScreen(TRUE);
    desktop.reset(new TestDesktop);
    ASSERT_TRUE(desktop->Init(server.get()));
    EXPECT_EQ(desktop->QuarterScreen(), rfb::Rect(0, 0, 256, c.strip));
    for (int pass = 0; pass < 5; pass++) {
      rfb::Region check;
      desktop->AddPollAreas(check);
      const int i = pass % 4;
      EXPECT_EQ(check.Bounds(), rfb::Rect(0, i * c.strip, 256, (i + 1) * c.strip)) << "pass " << pass;
    }
    desktop.reset();
  }
}

// Window polls: the active window's frame, only text sessions with "OnlyPollConsole", nothing without
// remote input with "OnlyPollOnEvent".
TEST_F(DesktopTest, WindowPollsFollowTheSettings) {
  Start(640, 480, 32);
  server->wants = FALSE;
  App app;
  ASSERT_TRUE(app.Ok());
  auto makeFrame = [&](const char *clientClass, LONG x) {
    return app.Run([&] {
      WinRegisterClass(app.hab, "Shield", pmfix::RecProc, 0, 8);
      ULONG flags = FCF_TITLEBAR;
      HWND client = 0;
      HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, clientClass, "", 0, 0, 1, &client);
      WinSetWindowPos(f, HWND_TOP, x, 100, 100, 80, SWP_MOVE | SWP_SIZE | SWP_SHOW);
      return f;
    });
  };
  HWND pm = makeFrame("Rec", 10);
  HWND text = makeFrame("Shield", 300);
  HWND plain = app.MakeWindow(200, 10, 20, 20);
  ASSERT_TRUE(pm && text && plain);
  EXPECT_FALSE(desktop->IsTextWindow(pm));
  EXPECT_TRUE(desktop->IsTextWindow(text));
  EXPECT_FALSE(desktop->IsTextWindow(plain));

  struct Case {
    HWND w;
    BOOL consoleOnly, onEventOnly, remoteInput;
    bool adds;
  } cases[] = {
      {pm, FALSE, FALSE, FALSE, true},  {pm, TRUE, FALSE, FALSE, false}, {text, TRUE, FALSE, FALSE, true},
      {text, TRUE, TRUE, FALSE, false}, {text, TRUE, TRUE, TRUE, true},
  };
  for (const Case &c : cases) {
    server->SetPollConsoleOnly(c.consoleOnly);
    server->SetPollOnEventOnly(c.onEventOnly);
    server->remoteInput = c.remoteInput;
    rfb::Region region;
    desktop->PollWindowArea(region, c.w);
    EXPECT_EQ(!region.IsEmpty(), c.adds) << "console " << c.consoleOnly << " event " << c.onEventOnly;
    if (c.adds && c.w == text) {
      EXPECT_EQ(region.Bounds(), rfb::Rect(300, 300, 400, 380));
    }
  }

  // Which windows a pass polls: the active one, the one under the pointer, both or neither.
  server->SetPollConsoleOnly(FALSE);
  server->SetPollOnEventOnly(FALSE);
  server->SetPollFullScreen(FALSE);
  app.Run([&] { return WinSetActiveWindow(HWND_DESKTOP, pm); });
  ASSERT_TRUE(WinSetPointerPos(HWND_DESKTOP, 350, 140));  // over the text frame
  ASSERT_EQ(WinQueryActiveWindow(HWND_DESKTOP), pm);
  rfb::Region pmArea, textArea;
  desktop->PollWindowArea(pmArea, pm);
  desktop->PollWindowArea(textArea, text);
  ASSERT_FALSE(pmArea.IsEmpty());
  ASSERT_FALSE(textArea.IsEmpty());
  struct Choice {
    BOOL foreground, underCursor;
    rfb::Region expect;
  } choices[] = {
      {TRUE, FALSE, pmArea}, {FALSE, TRUE, textArea}, {TRUE, TRUE, pmArea.Union(textArea)}, {FALSE, FALSE, {}}};
  for (const Choice &c : choices) {
    server->SetPollForeground(c.foreground);
    server->SetPollUnderCursor(c.underCursor);
    rfb::Region polled;
    desktop->AddPollAreas(polled);
    EXPECT_TRUE(polled == c.expect) << "foreground " << c.foreground << " under cursor " << c.underCursor;
  }
  app.Run([&] { return WinDestroyWindow(pm) && WinDestroyWindow(text) && WinDestroyWindow(plain); });
}

// The pointer is kept beside the picture: its shape (the arrow's, read as PM draws it) and rectangle follow
// the pointer, the framebuffer copy itself stays as the screen is; moving it tells the server.
TEST_F(DesktopTest, PointerDrawnAndMoved) {
  Start(320, 240, 32);
  WinSetPointerPos(HWND_DESKTOP, 100, 100);
  Settle();
  Settle();
  const int before = server->pointerChanges.load();
  rfb::Rect first = desktop->LockedPointerRect();
  ASSERT_FALSE(first.is_empty());
  POINTERINFO info;
  ASSERT_TRUE(WinQueryPointerInfo(WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE), &info));
  const int cx = WinQuerySysValue(HWND_DESKTOP, SV_CXPOINTER), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYPOINTER);
  EXPECT_EQ(first, rfb::Rect(100 - info.xHotspot, 240 - (100 - info.yHotspot + cy), 100 - info.xHotspot + cx,
                             240 - (100 - info.yHotspot)));
  {
    omni_mutex_lock l(desktop->UpdateLock());
    const orvPointerState *p = desktop->Pointer();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, cx);
    EXPECT_EQ(p->height, cy);
    EXPECT_EQ(p->position, rfb::Point(100, 140));
    // The arrow at its hot spot is part of the pointer, its far corner is not; it has a black outline and
    // a white inside.
    EXPECT_TRUE(p->Masked(p->hotX, p->hotY));
    EXPECT_FALSE(p->Masked(cx - 1, cy - 1));
    int black = 0, white = 0;
    for (int y = 0; y < cy; y++)
      for (int x = 0; x < cx; x++) {
        if (!p->Masked(x, y)) continue;
        const uint8_t *px = &p->pixels[((size_t)y * cx + x) * 4];
        black += px[0] == 0 && px[1] == 0 && px[2] == 0;
        white += px[0] == 255 && px[1] == 255 && px[2] == 255;
      }
    EXPECT_GT(black, 20);
    EXPECT_GT(white, 20);
  }
  EXPECT_EQ(RowsDifferingFromScreen(first), 0);
  WinSetPointerPos(HWND_DESKTOP, 150, 80);
  orvtest::WaitFor(
      [&] {
        desktop->WakeForUpdate();
        return !(desktop->LockedPointerRect() == first);
      },
      3000);
  EXPECT_EQ(desktop->LockedPointerRect().translate(first.tl().negate()).tl(), rfb::Point(50, 20));
  EXPECT_GT(server->pointerChanges.load(), before);
  // The old position is captured again: no pointer left behind there.
  EXPECT_TRUE(Passes(1));
  const rfb::Rect now = desktop->LockedPointerRect();
  rfb::Rect old = first;
  if (old.bottom > now.top && old.top < now.bottom) old.bottom = now.top;  // rows the new pointer shares
  EXPECT_EQ(RowsDifferingFromScreen(old), 0);
}

// Copying a, CR, LF, b on the workstation sends a, LF, b; a client's a, LF, b becomes a, CR, LF, b on the PM
// clipboard, and empty text gives an empty clipboard text.
TEST_F(DesktopTest, ClipboardBothWays) {
  Start(320, 240, 32);
  HAB hab = WinInitialize(0);
  auto setLocal = [&](const char *text) {
    ASSERT_TRUE(WinOpenClipbrd(hab));
    WinEmptyClipbrd(hab);
    PVOID mem = nullptr;
    ASSERT_EQ(
        DosAllocSharedMem(&mem, nullptr, (ULONG)strlen(text) + 1, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE),
        (APIRET)NO_ERROR);
    strcpy((char *)mem, text);
    ASSERT_TRUE(WinSetClipbrdData(hab, (uintptr_t)mem, CF_TEXT, CFI_POINTER));
    WinCloseClipbrd(hab);
  };
  auto readLocal = [&] {
    std::string out = "<none>";
    if (WinOpenClipbrd(hab)) {
      if (const char *p = (const char *)WinQueryClipbrdData(hab, CF_TEXT)) out = p;
      WinCloseClipbrd(hab);
    }
    return out;
  };
  auto waitClip = [&](size_t n) {
    for (int i = 0; i < 300 && server->ClipTexts().size() < n; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server->ClipTexts();
  };

  setLocal("a\r\nb");
  auto texts = waitClip(1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "a\nb");

  desktop->SetClipboardText("a\nb\n");
  EXPECT_EQ(readLocal(), "a\r\nb\r\n");
  texts = waitClip(2);  // the viewer hears of it too, so the text goes back out to the clients
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "a\nb\n");

  desktop->SetClipboardText("");
  EXPECT_EQ(readLocal(), "");
  WinTerminate(hab);
}

// A palette change of an 8-bit screen reaches the hook window: the palette is loaded again and the server
// told, so that colour-map clients get the new colours.
TEST_F(DesktopTest, PaletteChangeIsPassedOn) {
  Start(320, 240, 8);
  ASSERT_EQ(server->paletteChanges.load(), 0);
  const ULONG red = 0x00FF0000;
  ASSERT_TRUE(Os2GfxSetPaletteEntries(5, 1, &red));
  orvtest::WaitFor([&] { return server->paletteChanges.load() != 0; }, 3000);
  EXPECT_GT(server->paletteChanges.load(), 0);
  EXPECT_NE(desktop->HookWindow(), 0u);  // the palette loaded again: the thread goes on
}

// Deleting the desktop while its thread waits for messages ends the thread; the next desktop starts anew.
TEST_F(DesktopTest, DeletedWhileIdleAndStartedAgain) {
  Start(320, 240, 32);
  server->wants = FALSE;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  desktop.reset();
  EXPECT_FALSE(HooksInstalled());
  desktop.reset(new TestDesktop);
  ASSERT_TRUE(desktop->Init(server.get()));
  EXPECT_TRUE(HooksInstalled());
  EXPECT_NE(WinFindAtom(WinQuerySystemAtomTable(), "ORVEX.Update.DrawRect"), 0);
  desktop.reset();
  EXPECT_FALSE(HooksInstalled());
  EXPECT_EQ(WinFindAtom(WinQuerySystemAtomTable(), "ORVEX.Update.DrawRect"), 0);
}

}  // namespace
