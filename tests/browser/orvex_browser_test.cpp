// The browser viewer against ORVEX's engine on the demo desktop: headless Chromium opens /web/ from the
// server's own HTTP port, the password is typed into the page, and the canvas must equal the workstation's
// screen (clock aside); a title-bar drag made with the page's pointer events arrives as CopyRect, typed text
// reaches the editor, clipboard text goes both ways, and refusals show the server's words.
#include <os2.h>
#include <string.h>

#include <gtest/gtest.h>

#include <math.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/browseragent.h"
#include "common/demoserver.h"
#include "common/photowindow.h"
#include "common/wait.h"
#include "workstation.h"

namespace {

using orvtest::BrowserAgent;
using orvtest::WaitFor;

const char kPassword[] = "webpass";

class BrowserViewer : public orvtest::DemoServerTest {
protected:
  BrowserViewer() : DemoServerTest(kPassword) {}

  void SetUp() override {
    DemoServerTest::SetUp();
    // The HTTP port is the RFB port less 100, which another program may hold: move on until both are free.
    for (int attempt = 0; attempt < 5 && !server->SetHTTPEnabled(TRUE); ++attempt) {
      server->SetListening(FALSE);
      port = orvtest::ListenOnFreePort(*server);
    }
    ASSERT_TRUE(server->IsHTTPEnabled());
    ASSERT_TRUE(agent.Start(ORV_NODE, ORV_BROWSER_AGENT)) << "node cannot be started";
  }
  void TearDown() override {
    agent.Stop();
    DemoServerTest::TearDown();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port - 100) + "/web/"; }

  std::string Call(const std::string &json, int ms = 60000) {
    std::string reply = agent.Call(json, ms);
    EXPECT_TRUE(BrowserAgent::Ok(reply)) << json << " -> " << reply;
    return reply;
  }

  void OpenAndLogIn(const char *password) {
    Call("{\"cmd\":\"open\",\"url\":" + BrowserAgent::Quote(Url()) + ",\"width\":1100,\"height\":850}");
    Call("{\"cmd\":\"login\",\"password\":" + BrowserAgent::Quote(password) + "}");
  }

  // The canvas as 0x00RRGGBB values, rows top-down.
  std::vector<uint32_t> Canvas() {
    const std::string file = ::testing::TempDir() + "canvas-" + std::to_string(getpid()) + ".rgba";
    std::string reply = Call("{\"cmd\":\"canvas\",\"file\":" + BrowserAgent::Quote(file) + "}");
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove(file.c_str());
    std::vector<uint32_t> px(bytes.size() / 4);
    for (size_t i = 0; i < px.size(); ++i) {
      const auto *b = reinterpret_cast<const unsigned char *>(&bytes[i * 4]);
      px[i] = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
    }
    return px;
  }

  // Waits until the canvas equals the screen outside the unsteady parts.
  bool CanvasConverges(std::string *first, int ms = 15000) {
    long n = -1;
    bool same = WaitFor(
        [&] {
          Os2EmuWaitIdle(2000, 0);
          n = Differences(
              Canvas(), [](uint32_t s) { return s; }, first);
          return n == 0;
        },
        ms, 100);
    if (!same && first) *first += " (" + std::to_string(n) + " pixels differ)";
    return same;
  }

  long CopyRects() {
    std::string reply = Call("{\"cmd\":\"stats\"}");
    const size_t at = reply.find("\"1\":");
    return at == std::string::npos ? 0 : std::stol(reply.substr(at + 4));
  }

  BrowserAgent agent;
};

TEST_F(BrowserViewer, DesktopDragTypingAndClipboard) {
  OpenAndLogIn(kPassword);
  std::string reply = Call("{\"cmd\":\"waitStatus\",\"prefix\":\"Connected\"}");
  ASSERT_TRUE(BrowserAgent::Ok(reply));
  std::string first;
  ASSERT_TRUE(CanvasConverges(&first)) << first;

  // A drag of the demo window by its title bar, made by the page's own pointer events.
  SWP before, after;
  ASSERT_TRUE(WinQueryWindowPos(demo.dragFrame, &before));
  const int x = before.x + before.cx / 2, y = H - (before.y + before.cy - 12);
  WinSetActiveWindow(HWND_DESKTOP, demo.dragFrame);
  ASSERT_TRUE(WaitFor([&] { return WinQueryActiveWindow(HWND_DESKTOP) == demo.dragFrame; }));
  Os2EmuWaitIdle(2000, 0);
  const long copiesBefore = CopyRects();
  Call("{\"cmd\":\"drag\",\"x0\":" + std::to_string(x) + ",\"y0\":" + std::to_string(y) +
       ",\"x1\":" + std::to_string(x - 80) + ",\"y1\":" + std::to_string(y + 40) + ",\"steps\":8}");
  EXPECT_TRUE(WaitFor([&] { return WinQueryWindowPos(demo.dragFrame, &after) && after.x == before.x - 80; }))
      << after.x;
  EXPECT_EQ(after.y, before.y - 40);
  EXPECT_TRUE(WaitFor([&] { return CopyRects() > copiesBefore; }, 5000, 100)) << "no CopyRect arrived";
  EXPECT_TRUE(CanvasConverges(&first)) << first;
  WinSetWindowPos(demo.dragFrame, 0, before.x, before.y, 0, 0, SWP_MOVE);

  // Typing into the editor, focused by a click in the page.
  RECTL r;
  ASSERT_TRUE(WinQueryWindowRect(demo.editorClient, &r));
  ASSERT_TRUE(WinMapWindowPoints(demo.editorClient, HWND_DESKTOP, reinterpret_cast<PPOINTL>(&r), 2));
  Call("{\"cmd\":\"click\",\"x\":" + std::to_string((r.xLeft + r.xRight) / 2) +
       ",\"y\":" + std::to_string(H - (r.yBottom + r.yTop) / 2) + "}");
  ASSERT_TRUE(WaitFor([&] { return WinQueryFocus(HWND_DESKTOP) == demo.editorClient; }));
  Call("{\"cmd\":\"type\",\"text\":\"Hello, Web 42!\"}");
  Call("{\"cmd\":\"press\",\"key\":\"Backspace\"}");
  // The typed text may arrive before the Backspace has been played: wait for both.
  EXPECT_TRUE(WaitFor([] {
    const std::string text = workstation::EditorText();
    return text.find("Hello, Web 42") != std::string::npos && text.find("Hello, Web 42!") == std::string::npos;
  })) << workstation::EditorText()
      << " (Backspace should take the '!')";

  // Clipboard: the page's panel to PM, and PM's text back into the panel.
  Call("{\"cmd\":\"clipboardSend\",\"text\":\"from the browser\"}");
  HAB hab = WinInitialize(0);
  std::string local;
  EXPECT_TRUE(WaitFor([&] {
    if (!WinOpenClipbrd(hab)) return false;
    const char *p = reinterpret_cast<const char *>(WinQueryClipbrdData(hab, CF_TEXT));
    local = p ? p : "";
    WinCloseClipbrd(hab);
    return local == "from the browser";
  })) << local;
  ASSERT_TRUE(WinOpenClipbrd(hab));
  WinEmptyClipbrd(hab);
  PVOID mem = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&mem, nullptr, 32, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE),
            APIRET(NO_ERROR));
  strcpy(static_cast<char *>(mem), "to the\r\nbrowser");
  ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<uintptr_t>(mem), CF_TEXT, CFI_POINTER));
  WinCloseClipbrd(hab);
  WinTerminate(hab);
  EXPECT_TRUE(WaitFor(
      [&] { return BrowserAgent::Field(agent.Call("{\"cmd\":\"clipboard\"}"), "text") == "to the\nbrowser"; }, 5000,
      100));

  if (const char *shot = getenv("ORV_BROWSER_SCREENSHOT"))
    Call("{\"cmd\":\"screenshot\",\"file\":" + BrowserAgent::Quote(shot) + "}");
}

TEST_F(BrowserViewer, WrongPasswordAndRefusalsShowOnTheStatusLine) {
  OpenAndLogIn("not it");
  EXPECT_EQ(BrowserAgent::Field(Call("{\"cmd\":\"waitStatus\",\"prefix\":\"Authentication failed\"}"), "status"),
            "Authentication failed: wrong password");
  // The host filter sees the browser's address, as it sees a TCP client's.
  server->SetHostFilter("-127.0.0.1");
  OpenAndLogIn(kPassword);
  EXPECT_EQ(BrowserAgent::Field(Call("{\"cmd\":\"waitStatus\",\"prefix\":\"Refused\"}"), "status"),
            "Refused: Your connection has been rejected.");
}

// The page asks for Tight with JPEG (its default quality, 6): a photograph on the desktop reaches the canvas
// through the browser's own JPEG decoder close to the screen, and the rest stays close too.
TEST_F(BrowserViewer, PhotoOverTightJpegIsCloseToTheScreen) {
  orvtest::PhotoWindow photo(300, 200, 480, 320);
  ASSERT_TRUE(photo.Ok());
  Os2EmuWaitIdle(3000, 50);
  int left, top, right, bottom;
  photo.Area(H, left, top, right, bottom);
  OpenAndLogIn(kPassword);
  ASSERT_TRUE(BrowserAgent::Ok(Call("{\"cmd\":\"waitStatus\",\"prefix\":\"Connected\"}")));
  // Peak signal-to-noise ratio in the photograph and elsewhere, outside the unsteady parts.
  double psnr[2] = {0, 0};
  long photoDiffs = 0;
  auto measure = [&] {
    Os2EmuWaitIdle(2000, 0);
    const std::vector<ULONG> screen = ReadScreen();
    const std::vector<uint32_t> canvas = Canvas();
    if (screen.empty() || canvas.size() != screen.size()) return false;
    const Unsteady unsteady = UnsteadyParts();
    double sum[2] = {0, 0};
    long count[2] = {0, 0};
    photoDiffs = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (unsteady.Has(x, y)) continue;
        const int in = x >= left && x < right && y >= top && y < bottom ? 0 : 1;
        const uint32_t s = screen[size_t(y) * W + x] & 0xFFFFFF, g = canvas[size_t(y) * W + x];
        if (in == 0 && s != g) ++photoDiffs;
        for (int shift : {0, 8, 16}) {
          const double d = double((s >> shift) & 255) - double((g >> shift) & 255);
          sum[in] += d * d;
        }
        count[in] += 3;
      }
    for (int i = 0; i < 2; ++i) psnr[i] = sum[i] == 0 ? 99 : 10 * log10(255.0 * 255.0 * count[i] / sum[i]);
    return psnr[0] >= 30 && psnr[1] >= 38;
  };
  EXPECT_TRUE(WaitFor(measure, 20000, 200)) << "photograph " << psnr[0] << " dB, the rest " << psnr[1] << " dB";
  EXPECT_GT(photoDiffs, 0) << "the photograph came without JPEG";
  const std::string stats = Call("{\"cmd\":\"stats\"}");
  EXPECT_NE(stats.find("\"7\":"), std::string::npos) << stats;
  printf("photograph %.1f dB, the rest %.1f dB\n", psnr[0], psnr[1]);
}

}  // namespace
