// The Glimra program on a headless workstation against a scripted server: the connect dialog, the window's
// setup sizes and pixels, scrolling and maximize, the restored geometry, clipboard, bell, input and the error
// box.
#include <gtest/gtest.h>

#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include <stdlib.h>
#include <string.h>

#include <ctype.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "common/wait.h"
#include "glimrasession.h"
#include "glimrawin.h"
#include "password.h"
#include "scripted.h"

using namespace glimra;

namespace {

int Entry(int argc, char **argv) { return GlimraMain(argc, argv); }

uint32_t Pattern(int x, int y) {
  return (uint32_t(x * 5) & 0xFF) << 16 | (uint32_t(y * 3) & 0xFF) << 8 | ((x + y) & 0xFF);
}

uint32_t Be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t Be16(const uint8_t *p) { return (uint32_t(p[0]) << 8) | p[1]; }

// Keys sent by the viewer, read from the server side until `count` have come.
// (PointerEvents in between are passed over.)
std::vector<std::pair<bool, uint32_t>> ReadKeys(ScriptedServer &s, int count) {
  std::vector<std::pair<bool, uint32_t>> keys;
  while (int(keys.size()) < count) {
    std::vector<uint8_t> t = s.Read(1);
    if (t.size() != 1) break;
    if (t[0] == 5) {
      s.Read(5);
      continue;
    }
    std::vector<uint8_t> m = s.Read(7);
    if (t[0] != 4 || m.size() != 7) break;
    keys.push_back({m[0] != 0, Be32(&m[3])});
  }
  return keys;
}

// A pointer or icon file as WinLoadPointer reads it (32 x 32, the OS/2 1.x form): what a pixel shows over
// a background, rows bottom-up; the hot spot of a pointer.
struct PointerPicture {
  bool ok = false;
  bool colour = false;
  LONG xHot = 0, yHot = 0;
  std::vector<uint8_t> bytes;
  size_t maskAt = 0, colourAt = 0;
  bool Bit(size_t row, int x) const { return (bytes[maskAt + row * 4 + x / 8] >> (7 - x % 8)) & 1; }
  // The 0x00RRGGBB value of (x, y) drawn over `background`.
  uint32_t Over(int x, int y, uint32_t background) const {
    const bool xorBit = Bit(size_t(y), x), andBit = Bit(size_t(32 + y), x);
    if (andBit) return xorBit ? (~background & 0xFFFFFF) : background;
    if (!colour) return xorBit ? 0xFFFFFF : 0;
    const uint8_t *p = &bytes[colourAt + size_t(y) * 96 + size_t(x) * 3];
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};
PointerPicture ReadPointerFile(const std::string &path) {
  PointerPicture pic;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return pic;
  uint8_t buf[8192];
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  pic.bytes.assign(buf, buf + n);
  auto u16 = [&](size_t at) { return size_t(buf[at]) | size_t(buf[at + 1]) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (n < 32 || u16(18) != 32 || u16(20) != 64) return pic;
  pic.colour = buf[0] == 'C' && buf[1] == 'I';
  pic.xHot = LONG(u16(6));
  pic.yHot = LONG(u16(8));
  pic.maskAt = u32(10);
  pic.colourAt = pic.colour && n >= 46 ? u32(32 + 10) : 0;
  pic.ok = pic.maskAt + 8 * 32 <= n && (!pic.colour || pic.colourAt + 96 * 32 <= n);
  return pic;
}

// How the program draws a pointer over a background colour: rows bottom-up, as PointerPicture::Over.
std::vector<uint32_t> DrawnOver(HPOINTER ptr, uint32_t background) {
  std::vector<uint32_t> out;
  HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL size = {0, 0};
  HPS ps = GpiCreatePS(0, dc, &size, PU_PELS | GPIA_ASSOC);
  BITMAPINFOHEADER2 bmp = {};
  bmp.cbFix = sizeof bmp;
  bmp.cx = 32;
  bmp.cy = 32;
  bmp.cPlanes = 1;
  bmp.cBitCount = 24;
  HBITMAP bm = GpiCreateBitmap(ps, &bmp, 0, nullptr, nullptr);
  GpiSetBitmap(ps, bm);
  GpiCreateLogColorTable(ps, 0, LCOLF_RGB, 0, 0, nullptr);
  GpiSetColor(ps, LONG(background));
  POINTL corner = {0, 0}, far = {31, 31};
  GpiMove(ps, &corner);
  GpiBox(ps, DRO_FILL, &far, 0, 0);
  if (WinDrawPointer(ps, 0, 0, ptr, DP_NORMAL))
    for (LONG y = 0; y < 32; ++y)
      for (LONG x = 0; x < 32; ++x) {
        POINTL p = {x, y};
        out.push_back(uint32_t(GpiQueryPel(ps, &p)) & 0xFFFFFF);
      }
  GpiSetBitmap(ps, 0);
  GpiDeleteBitmap(bm);
  GpiDestroyPS(ps);
  DevCloseDC(dc);
  return out;
}

// The pointer draws as the file says, over two backgrounds (so that transparent and inverted pels show).
void ExpectDrawnAs(HPOINTER ptr, const char *file) {
  SCOPED_TRACE(file);
  PointerPicture pic = ReadPointerFile(std::string(GLIMRA_RES_DIR) + "/" + file);
  ASSERT_TRUE(pic.ok);
  ASSERT_NE(ptr, NULLHANDLE);
  for (uint32_t background : {0x00FF00FFu, 0x00204060u}) {
    std::vector<uint32_t> drawn = DrawnOver(ptr, background);
    ASSERT_EQ(drawn.size(), 32u * 32u);
    int wrong = 0, shown = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const uint32_t want = pic.Over(x, y, background);
        shown += want != background;
        if (drawn[size_t(y) * 32 + x] != want && ++wrong <= 3) ADD_FAILURE() << "pel " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(shown, pic.colour ? 300 : 15) << "the drawing shows something";
  }
}

// The icon static of a dialog, and the icon it shows.
HPOINTER DialogIcon(HWND dlg) {
  HPOINTER icon = 0;
  HENUM e = WinBeginEnumWindows(dlg);
  for (HWND w; !icon && (w = WinGetNextWindow(e)) != 0;) {
    char cls[16] = "";
    if (WinQueryClassName(w, sizeof cls, cls) > 0 && strcmp(cls, "#5") == 0 &&
        (WinQueryWindowULong(w, QWL_STYLE) & 0x3f) == SS_ICON)
      icon = LONGFROMMR(WinSendMsg(w, SM_QUERYHANDLE, 0, 0));
  }
  WinEndEnumWindows(e);
  return icon;
}

class Viewer : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/glimra-win-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ASSERT_TRUE(Os2GfxConfigure(800, 600, 32, "headless"));
    ASSERT_TRUE(Os2EmuStart());
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    Os2EmuPointerMove(0, 0);
  }
  void TearDown() override {
    End();
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    Os2EmuStop();
    Os2GfxResetConfig();
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }

  // Starts the program with the arguments; the scripted server's address is the host.
  void Start(std::vector<std::string> args, bool withHost = true) {
    // The process's name is its argv[0]: the program's path, which places the profile file.
    std::vector<std::string> all = args;
    if (withHost) all.push_back(server_->HostText());
    std::vector<const char *> argv;
    for (auto &a : all) argv.push_back(a.c_str());
    std::string program = dir_ + "/glimra";
    pid_ = Os2EmuStartProcess(program.c_str(), PROG_PM, Entry, int(argv.size()), argv.data());
    ASSERT_NE(pid_, 0u);
  }
  // Ends the program by closing its window (pressing Enter on an error box that may be open).
  LONG End() {
    if (!pid_) return -1;
    LONG code = -1;
    if (HWND c = GlimraClient()) WinPostMsg(c, WM_CLOSE, 0, 0);
    for (int i = 0; i < 50 && !Os2EmuWaitProcess(pid_, 100, &code); ++i) Enter();
    pid_ = 0;
    return code;
  }
  // The exit code of the program once it has ended by itself (-1 when it does not end).
  LONG ExitCode() {
    LONG code = -1;
    if (!Os2EmuWaitProcess(pid_, 8000, &code)) code = -1;
    pid_ = 0;
    return code;
  }
  // The text of the error box once it is open ("<no box>" when none comes); Enter then closes it.
  std::string ErrorBoxText() {
    HWND box = ActiveTitled(kCaption);
    std::string text = box ? Text(WinWindowFromID(box, 0xfffe)) : "<no box>";
    Enter();
    return text;
  }
  bool WaitFor(const std::function<bool()> &pred, int ms = 8000) { return orvtest::WaitFor(pred, ms, 10); }
  void Settle() {
    Os2EmuWaitIdle(500, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  static std::string Text(HWND hwnd) {
    char buf[256] = {0};
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
  }
  HWND ActiveTitled(const char *title) {
    HWND found = 0;
    WaitFor([&] {
      HWND w = WinQueryActiveWindow(HWND_DESKTOP);
      if (w && Text(w) == title) found = w;
      return found != 0;
    });
    return found;
  }
  void ClickOn(HWND hwnd) {
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    POINTL p{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    Os2EmuPointerMove(p.x, p.y);
    Os2EmuButton(1, TRUE);
    Os2EmuButton(1, FALSE);
    Settle();
  }
  void Enter() {
    Os2EmuKey(0x1c, VK_NEWLINE, '\r', FALSE);
    Os2EmuKey(0x1c, VK_NEWLINE, '\r', TRUE);
    Settle();
  }

  // Clicks Connect in the connect dialog and runs the handshake of a w x h framebuffer; then checks what
  // the viewer sent up to its first update request.
  void Connect(int w, int h, int32_t preferred = 5) {
    HWND dlg = ActiveTitled("Glimra - connect to");
    ASSERT_NE(dlg, NULLHANDLE);
    ClickOn(WinWindowFromID(dlg, 1));
    Handshake(w, h, preferred);
  }
  void Handshake(int w, int h, int32_t preferred = 5) {
    ASSERT_TRUE(server_->Accept());
    ASSERT_TRUE(server_->Write(ServerHello(w, h, "Demo")));
    ASSERT_EQ(server_->Read(12).size(), 12u);
    std::vector<uint8_t> init = server_->Read(1);
    ASSERT_EQ(init.size(), 1u);
    sharedFlag_ = init[0];
    std::vector<uint8_t> format = server_->Read(20);
    ASSERT_EQ(format.size(), 20u);
    bitsPerPixel_ = format[4];
    std::vector<uint8_t> se = server_->Read(36);
    ASSERT_EQ(se.size(), 36u);
    EXPECT_EQ(Be32(&se[8]), uint32_t(preferred)) << "preferred encoding";
    std::vector<uint8_t> req = server_->Read(10);
    ASSERT_EQ(req.size(), 10u);
    EXPECT_EQ(req[1], 0) << "the first request is not incremental";
    ASSERT_TRUE(WaitFor([&] { return GlimraFrame() && WinIsWindowVisible(GlimraFrame()); }));
    fbW_ = w;
    fbH_ = h;
  }
  // Sends the whole framebuffer raw and waits for the incremental request that follows.
  void SendPattern() {
    Wire u;
    u.Update(1).Rect(0, 0, fbW_, fbH_, EncRaw);
    for (int y = 0; y < fbH_; ++y)
      for (int x = 0; x < fbW_; ++x) u.Px(Pattern(x, y));
    ASSERT_TRUE(server_->Write(u));
    ExpectRequest(true);
    Settle();
  }
  // The next message that is not a PointerEvent (the window appearing under the pointer sends some).
  std::vector<uint8_t> ReadSkippingPointer(size_t n) {
    for (;;) {
      std::vector<uint8_t> t = server_->Read(1);
      if (t.empty()) return t;
      if (t[0] == 5) {
        server_->Read(5);
        continue;
      }
      std::vector<uint8_t> rest = server_->Read(n - 1);
      if (rest.size() != n - 1) return {};
      t.insert(t.end(), rest.begin(), rest.end());
      return t;
    }
  }
  // True when a message other than a PointerEvent waits (PointerEvents are read and dropped).
  bool PendingOtherThanPointer() {
    while (server_->Pending()) {
      uint8_t t;
      if (recv(ServerFd(), &t, 1, MSG_PEEK) != 1) return false;
      if (t != 5) return true;
      server_->Read(6);
    }
    return false;
  }
  int ServerFd() { return server_->Descriptor(); }
  // The button mask of the next PointerEvent whose mask differs from `last`.
  int NextMask(int last) {
    for (int i = 0; i < 50; ++i) {
      std::vector<uint8_t> e = server_->Read(6);
      if (e.size() != 6 || e[0] != 5) return -1;
      if (e[1] != last) return e[1];
    }
    return -1;
  }
  void ExpectRequest(bool incremental) {
    std::vector<uint8_t> r = ReadSkippingPointer(10);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], incremental ? 1 : 0);
  }
  SWP Pos(HWND hwnd) {
    SWP s;
    WinQueryWindowPos(hwnd, &s);
    return s;
  }
  // The framebuffer pixel that the client shows at its window point (x, y), given the offsets.
  void ExpectClientShows(int hOffset, int topRow) {
    HWND client = GlimraClient();
    SWP c = Pos(client);
    POINTL origin = {0, 0};
    WinMapWindowPoints(client, HWND_DESKTOP, &origin, 1);
    int bad = 0;
    for (int wy = 0; wy < c.cy; wy += 7)
      for (int wx = 0; wx < c.cx; wx += 5) {
        int fx = wx + hOffset, fy = topRow + (c.cy - 1 - wy);
        LONG sx = origin.x + wx, sy = origin.y + wy;
        if (sx < 0 || sy < 0 || sx >= 800 || sy >= 600) continue;
        if (uint32_t(Os2GfxQueryPel(sx, sy)) != Pattern(fx, fy) && ++bad < 5)
          ADD_FAILURE() << "client " << wx << "," << wy << " fb " << fx << "," << fy;
      }
    EXPECT_EQ(bad, 0);
  }

  std::string dir_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  PID pid_ = 0;
  std::unique_ptr<ScriptedServer> server_{new ScriptedServer()};
  int fbW_ = 0, fbH_ = 0;
  int sharedFlag_ = -1, bitsPerPixel_ = 0;  // from the last handshake's ClientInit and SetPixelFormat
};

TEST_F(Viewer, SmallFramebufferGivesACentredFrameWithoutScrollBarsAndExactPixels) {
  Start({"-dialogatcenter"});
  Connect(320, 200);
  HWND frame = GlimraFrame();
  SWP f = Pos(frame);
  EXPECT_EQ(f.cx, 320 + 2 * 4);
  EXPECT_EQ(f.cy, 200 + 2 * 4 + 20);
  EXPECT_EQ(f.x, (800 - f.cx) / 2);
  EXPECT_EQ(f.y, (600 - f.cy) / 2);
  EXPECT_EQ(Text(frame), "Glimra, Version 1.03 OW [Demo]");
  SWP c = Pos(GlimraClient());
  EXPECT_EQ(c.cx, 320);
  EXPECT_EQ(c.cy, 200);
  EXPECT_NE(WinQueryWindow(WinWindowFromID(frame, FID_HORZSCROLL), QW_PARENT), frame);
  SendPattern();
  ExpectClientShows(0, 0);
  // Copy stays disabled until the server sends text.
  HWND sysmenu = WinWindowFromID(frame, FID_SYSMENU);
  MENUITEM top;
  ASSERT_TRUE(WinSendMsg(sysmenu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&top)));
  WinSendMsg(frame, WM_INITMENU, MPFROMSHORT(SC_SYSMENU), MPFROMHWND(top.hwndSubMenu));
  EXPECT_FALSE(WinIsMenuItemEnabled(top.hwndSubMenu, CMD_COPY));
  EXPECT_TRUE(WinIsMenuItemEnabled(top.hwndSubMenu, CMD_PASTE));
  ASSERT_TRUE(server_->Write(Wire().U8(3).U8(0).U8(0).U8(0).U32(4).Text("from")));
  Settle();
  WinSendMsg(frame, WM_INITMENU, MPFROMSHORT(SC_SYSMENU), MPFROMHWND(top.hwndSubMenu));
  EXPECT_TRUE(WinIsMenuItemEnabled(top.hwndSubMenu, CMD_COPY));
  WinPostMsg(GlimraClient(), WM_COMMAND, MPFROMSHORT(CMD_COPY), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  Settle();
  ASSERT_TRUE(WinOpenClipbrd(hab_));
  const char *clip = reinterpret_cast<const char *>(WinQueryClipbrdData(hab_, CF_TEXT));
  EXPECT_STREQ(clip ? clip : "", "from");
  WinCloseClipbrd(hab_);
  EXPECT_EQ(End(), 0);
}

TEST_F(Viewer, LargeFramebufferScrollsAndMaximizesBeyondTheScreen) {
  Start({});
  Connect(1000, 700);
  HWND frame = GlimraFrame();
  SWP f = Pos(frame);
  EXPECT_EQ(f.x, 0);
  EXPECT_EQ(f.y, 0);
  EXPECT_EQ(f.cx, 800);
  EXPECT_EQ(f.cy, 600);
  EXPECT_EQ(WinQueryWindow(WinWindowFromID(frame, FID_HORZSCROLL), QW_PARENT), frame);
  EXPECT_EQ(WinQueryWindow(WinWindowFromID(frame, FID_VERTSCROLL), QW_PARENT), frame);
  SendPattern();
  ExpectClientShows(0, 0);  // the top-left corner
  HWND client = GlimraClient();
  WinPostMsg(client, WM_HSCROLL, 0, MPFROM2SHORT(0, SB_LINERIGHT));
  WinPostMsg(client, WM_VSCROLL, 0, MPFROM2SHORT(0, SB_PAGEDOWN));  // an eighth of the framebuffer
  Settle();
  ExpectClientShows(8, 700 / 8);
  // Maximized: the left border beyond the screen's left edge, the title bar above its top.
  WinSetWindowPos(frame, NULLHANDLE, 0, 0, 0, 0, SWP_MAXIMIZE);
  Settle();
  f = Pos(frame);
  EXPECT_EQ(f.x, -4);
  EXPECT_EQ(f.cx, 1000 + 8);
  EXPECT_EQ(f.cy, 700 + 8 + 20);
  EXPECT_EQ(f.y + f.cy, 600 + 20 + 4);
  EXPECT_NE(WinQueryWindow(WinWindowFromID(frame, FID_HORZSCROLL), QW_PARENT), frame);
  EXPECT_EQ(End(), 0);
}

TEST_F(Viewer, SameFramebufferSizeRestoresTheWindowAnotherSizeCentresIt) {
  Start({});
  Connect(300, 200);
  HWND frame = GlimraFrame();
  WinSetWindowPos(frame, NULLHANDLE, 20, 30, 200, 150, SWP_MOVE | SWP_SIZE);
  Settle();
  EXPECT_EQ(End(), 0);
  Start({});  // the same server, so the same host text
  Connect(300, 200);
  SWP f = Pos(GlimraFrame());
  EXPECT_EQ(f.x, 20);
  EXPECT_EQ(f.y, 30);
  EXPECT_EQ(f.cx, 200);
  EXPECT_EQ(f.cy, 150);
  EXPECT_EQ(End(), 0);
  // The saved host is offered first; a framebuffer of another size centres the window again.
  Start({});
  Connect(310, 200);
  f = Pos(GlimraFrame());
  EXPECT_EQ(f.x, (800 - 318) / 2);
  EXPECT_EQ(End(), 0);
}

TEST_F(Viewer, InputPasteAndBell) {
  Start({"-deiconify"});
  Connect(200, 100);
  SendPattern();
  HWND client = GlimraClient();
  // A character key: press and release of its symbol.
  Os2EmuKey(0x1e, 0, 'a', FALSE);
  Os2EmuKey(0x1e, 0, 'a', TRUE);
  EXPECT_EQ(ReadKeys(*server_, 2), (std::vector<std::pair<bool, uint32_t>>{{true, 'a'}, {false, 'a'}}));
  // The pointer over the client: a PointerEvent at the framebuffer position.
  POINTL p = {50, 30};
  WinMapWindowPoints(client, HWND_DESKTOP, &p, 1);
  Os2EmuPointerMove(p.x, p.y);
  std::vector<uint8_t> m = server_->Read(6);
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0], 5);
  EXPECT_EQ(Be16(&m[2]), 50u);
  EXPECT_EQ(Be16(&m[4]), uint32_t(100 - 1 - 30));
  // Paste sends the clipboard text with LF line ends.
  ASSERT_TRUE(WinOpenClipbrd(hab_));
  WinEmptyClipbrd(hab_);
  PVOID mem = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&mem, nullptr, 16, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE), 0u);
  strcpy(static_cast<char *>(mem), "one\r\ntwo\r\n");
  ASSERT_TRUE(WinSetClipbrdData(hab_, uintptr_t(mem), CF_TEXT, CFI_POINTER));
  WinCloseClipbrd(hab_);
  WinPostMsg(client, WM_COMMAND, MPFROMSHORT(CMD_PASTE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  std::vector<uint8_t> cut = ReadSkippingPointer(8 + 8);
  ASSERT_EQ(cut.size(), 16u);
  EXPECT_EQ(cut[0], 6);
  EXPECT_EQ(Be32(&cut[4]), 8u);
  EXPECT_EQ(std::string(cut.begin() + 8, cut.end()), "one\ntwo\n");
  // Minimized, an update brings no request; the bell restores the window.
  HWND frame = GlimraFrame();
  WinSetWindowPos(frame, NULLHANDLE, 0, 0, 0, 0, SWP_MINIMIZE);
  Settle();
  ASSERT_TRUE(server_->Write(Wire().Update(0)));
  Settle();
  EXPECT_FALSE(PendingOtherThanPointer()) << "no request while minimized";
  ASSERT_TRUE(server_->Write(Wire().U8(2)));
  ASSERT_TRUE(WaitFor([&] { return !(WinQueryWindowULong(frame, QWL_STYLE) & WS_MINIMIZED); }));
  ExpectRequest(true);  // restoring asks for the whole framebuffer
  EXPECT_EQ(End(), 0);
}

TEST_F(Viewer, BellWithoutDeiconifyLeavesTheWindowMinimized) {
  Start({});
  Connect(64, 48);
  HWND frame = GlimraFrame();
  WinSetWindowPos(frame, NULLHANDLE, 0, 0, 0, 0, SWP_MINIMIZE);
  Settle();
  ASSERT_TRUE(server_->Write(Wire().U8(2).U8(3).U8(0).U8(0).U8(0).U32(1).Text("x")));
  Settle();
  EXPECT_TRUE(WinQueryWindowULong(frame, QWL_STYLE) & WS_MINIMIZED);
  EXPECT_EQ(End(), 0);
}

TEST_F(Viewer, PasswordFromTheDialogOrFromThePasswordFile) {
  const std::string typed = "hidden1234";  // only the first 8 characters make the key
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "password file" : "dialog");
    std::vector<std::string> args;
    if (fromFile) {
      uint8_t stored[8];
      orvdes::EncryptPassword("hidden12", stored);
      std::string file = dir_ + "/pw";
      FILE *f = fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fwrite(stored, 1, 8, f);
      fclose(f);
      args = {"-passwd", file};
    }
    Start(args);
    HWND dlg = ActiveTitled("Glimra - connect to");
    ASSERT_NE(dlg, NULLHANDLE);
    ClickOn(WinWindowFromID(dlg, 1));
    ASSERT_TRUE(server_->Accept());
    uint8_t challenge[16], expect[16];
    for (int i = 0; i < 16; ++i) challenge[i] = expect[i] = uint8_t(200 - i * 7);
    ASSERT_TRUE(
        server_->Write(Wire().Text("RFB 003.003\n").U32(2).Bytes(std::vector<uint8_t>(challenge, challenge + 16))));
    ASSERT_EQ(server_->Read(12).size(), 12u);
    if (!fromFile) {
      HWND auth = ActiveTitled("Glimra - authentication");
      ASSERT_NE(auth, NULLHANDLE);
      for (char ch : typed) {
        Os2EmuKey(0, 0, (USHORT)(unsigned char)ch, FALSE);
        Os2EmuKey(0, 0, (USHORT)(unsigned char)ch, TRUE);
      }
      Settle();
      ClickOn(WinWindowFromID(auth, DID_OK));
    }
    orvdes::EncryptChallenge(expect, "hidden12");
    std::vector<uint8_t> response = server_->Read(16);
    ASSERT_EQ(response.size(), 16u);
    EXPECT_EQ(memcmp(response.data(), expect, 16), 0);
    ASSERT_TRUE(server_->Write(Wire().U32(1)));  // refused: the error box, then the end
    HWND box = ActiveTitled(kCaption);
    ASSERT_NE(box, NULLHANDLE);
    EXPECT_EQ(End(), 0);
  }
}

TEST_F(Viewer, ServerErrorIsShownAndEndsTheProgram) {
  Start({});
  Connect(64, 64);
  ASSERT_TRUE(server_->Write(Wire().U8(77)));
  HWND box = ActiveTitled(kCaption);
  ASSERT_NE(box, NULLHANDLE);
  Enter();
  LONG code = -1;
  EXPECT_TRUE(Os2EmuWaitProcess(pid_, 8000, &code));
  pid_ = 0;
  EXPECT_EQ(code, 0);
}

// The frame's icon and the dialogs' icons are resource 1, the pointer over the remote desktop resource 2.
TEST_F(Viewer, IconsAndPointerAreGlimras) {
  Start({});
  HWND dlg = ActiveTitled("Glimra - connect to");
  ASSERT_NE(dlg, NULLHANDLE);
  ExpectDrawnAs(DialogIcon(dlg), "glimra.ico");
  ClickOn(WinWindowFromID(dlg, 1));
  ASSERT_TRUE(server_->Accept());
  uint8_t challenge[16] = {0};
  ASSERT_TRUE(
      server_->Write(Wire().Text("RFB 003.003\n").U32(2).Bytes(std::vector<uint8_t>(challenge, challenge + 16))));
  ASSERT_EQ(server_->Read(12).size(), 12u);
  HWND auth = ActiveTitled("Glimra - authentication");
  ASSERT_NE(auth, NULLHANDLE);
  ExpectDrawnAs(DialogIcon(auth), "glimra.ico");
  ClickOn(WinWindowFromID(auth, DID_CANCEL));
  ASSERT_EQ(server_->Read(16).size(), 16u);
  ASSERT_TRUE(server_->Write(Wire().U32(0)));  // authentication passed
  ASSERT_EQ(server_->Read(1).size(), 1u);
  const Wire hello = ServerHello(120, 80);  // its ServerInit: what follows version and scheme
  ASSERT_TRUE(server_->Write(Wire().Bytes(std::vector<uint8_t>(hello.b.begin() + 16, hello.b.end()))));
  ASSERT_EQ(server_->Read(20 + 36 + 10).size(), 66u);
  ASSERT_TRUE(WaitFor([&] { return GlimraFrame() && WinIsWindowVisible(GlimraFrame()); }));

  ExpectDrawnAs(LONGFROMMR(WinSendMsg(GlimraFrame(), WM_QUERYICON, 0, 0)), "glimra.ico");
  // Over the client, the pointer is the program's, with the hot spot in the middle of its dot.
  const HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
  POINTL p = {60, 40};
  WinMapWindowPoints(GlimraClient(), HWND_DESKTOP, &p, 1);
  Os2EmuPointerMove(p.x, p.y);
  ASSERT_TRUE(WaitFor([&] { return WinQueryPointer(HWND_DESKTOP) != arrow; }));
  const HPOINTER shape = WinQueryPointer(HWND_DESKTOP);
  ExpectDrawnAs(shape, "client.ptr");
  POINTERINFO info = {};
  ASSERT_TRUE(WinQueryPointerInfo(shape, &info));
  PointerPicture file = ReadPointerFile(std::string(GLIMRA_RES_DIR) + "/client.ptr");
  EXPECT_TRUE(info.fPointer);
  EXPECT_EQ(info.xHotspot, file.xHot);
  EXPECT_EQ(info.yHotspot, file.yHot);
  EXPECT_EQ(file.Over(int(file.xHot), int(file.yHot), 0xFF00FF), 0u) << "the hot spot is on the dot";
  EXPECT_EQ(End(), 0);
}

// The reasons a server gives for refusing a connection reach the user as the failure texts do: in the
// error box, after which the program ends.
TEST_F(Viewer, RefusalReasonsAreShown) {
  const std::string reasons[] = {
      "Local loop-back connections are disabled.",
      "Your connection has been rejected.",
      "This server does not have a valid password enabled.  Until a password is set, incoming connections "
      "cannot be accepted.",
  };
  auto squeezed = [](const std::string &text) {
    std::string out;
    for (char c : text)
      if (!isspace((unsigned char)c)) out.push_back(c);
    return out;
  };
  for (const std::string &reason : reasons) {
    SCOPED_TRACE(reason);
    Start({});
    HWND dlg = ActiveTitled("Glimra - connect to");
    ASSERT_NE(dlg, NULLHANDLE);
    ClickOn(WinWindowFromID(dlg, 1));
    ASSERT_TRUE(server_->Accept());
    ASSERT_TRUE(server_->Write(Wire().Text("RFB 003.003\n").U32(0).U32(uint32_t(reason.size())).Text(reason)));
    EXPECT_EQ(squeezed(ErrorBoxText()), squeezed(reason));
    EXPECT_EQ(ExitCode(), 0);
  }
}

// A host text that cannot name a server ends the start-up with its error and exit code 1.
TEST_F(Viewer, BadServerSpecEndsTheStartUpWithOne) {
  for (const char *host : {"127.0.0.1:", ":5901"}) {
    SCOPED_TRACE(host);
    Start({"-dialogatcenter", host}, false);
    HWND dlg = ActiveTitled("Glimra - connect to");
    ASSERT_NE(dlg, NULLHANDLE);
    ClickOn(WinWindowFromID(dlg, 1));
    EXPECT_EQ(ErrorBoxText(), "bad server spec.");
    EXPECT_EQ(ExitCode(), 1);
  }
}

TEST_F(Viewer, CancelInTheConnectDialogEndsWithOne) {
  Start({});
  HWND dlg = ActiveTitled("Glimra - connect to");
  ASSERT_NE(dlg, NULLHANDLE);
  ClickOn(WinWindowFromID(dlg, 2));
  LONG code = 0;
  EXPECT_TRUE(Os2EmuWaitProcess(pid_, 8000, &code));
  pid_ = 0;
  EXPECT_EQ(code, 1);
}

TEST_F(Viewer, IndicatorsShowTheSentModifiersAndKeyCommands) {
  Start({});
  Connect(200, 100);
  SendPattern();
  HWND frame = GlimraFrame(), title = WinWindowFromID(frame, FID_TITLEBAR);
  HWND ctl = WinWindowFromID(title, ID_CTL_INDICATOR), alt = WinWindowFromID(title, ID_ALT_INDICATOR);
  ASSERT_NE(ctl, NULLHANDLE);
  ASSERT_NE(alt, NULLHANDLE);
  SWP t = Pos(title), c = Pos(ctl), a = Pos(alt);
  const LONG h = t.cy - 4;
  EXPECT_EQ(c.x, t.cx - 4 * h - 4);
  EXPECT_EQ(c.y, 2);
  EXPECT_EQ(c.cx, 2 * h);
  EXPECT_EQ(c.cy, h);
  EXPECT_EQ(a.x, c.x + 2 * h + 2);
  auto background = [&](HWND w) {
    POINTL p = {1, 1};
    WinMapWindowPoints(w, HWND_DESKTOP, &p, 1);
    return uint32_t(Os2GfxQueryPel(p.x, p.y));
  };
  const uint32_t up = background(ctl);
  EXPECT_EQ(up, 0x808080u) << "dark grey while up";
  // A click on CTL toggles Control: down, the indicator white.
  ClickOn(ctl);
  EXPECT_EQ(ReadKeys(*server_, 1), (std::vector<std::pair<bool, uint32_t>>{{true, 0xFFE3}}));
  Settle();
  EXPECT_EQ(background(ctl), 0xFFFFFFu);
  // Ctrl-Alt-Del from the menu leaves both up.
  WinPostMsg(GlimraClient(), WM_COMMAND, MPFROMSHORT(240), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  std::vector<std::pair<bool, uint32_t>> cad = {{true, 0xFFE3},  {true, 0xFFE9},  {true, 0xFFFF},
                                                {false, 0xFFFF}, {false, 0xFFE9}, {false, 0xFFE3}};
  EXPECT_EQ(ReadKeys(*server_, 6), cad);
  Settle();
  EXPECT_EQ(background(ctl), up);
  EXPECT_EQ(background(alt), up);
  // The indicator's pop-up menu: "Key ~Toggle" preselected, one down is "Key ~Down".
  POINTL mid = {c.cx / 2, c.cy / 2};
  WinMapWindowPoints(ctl, HWND_DESKTOP, &mid, 1);
  Os2EmuPointerMove(mid.x, mid.y);
  Os2EmuButton(2, TRUE);
  Os2EmuButton(2, FALSE);
  // The keys go to the menu only once it has the keyboard (on a loaded machine that takes a while).
  ASSERT_TRUE(WaitFor([] {
    HWND focus = WinQueryFocus(HWND_DESKTOP);
    char cls[16] = "";
    return focus && WinQueryClassName(focus, sizeof cls, cls) > 0 && strcmp(cls, "#4") == 0;
  })) << "the pop-up menu does not get the keyboard";
  Settle();
  Os2EmuKey(0x50, VK_DOWN, 0, FALSE);
  Os2EmuKey(0x50, VK_DOWN, 0, TRUE);
  Enter();
  // The menu takes the Enter press; its release reaches the client and is passed on.
  auto fromMenu = ReadKeys(*server_, 2);
  std::sort(fromMenu.begin(), fromMenu.end());
  EXPECT_EQ(fromMenu, (std::vector<std::pair<bool, uint32_t>>{{false, 0xFF0D}, {true, 0xFFE3}}));
  WinPostMsg(GlimraClient(), WM_COMMAND, MPFROMSHORT(223), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  EXPECT_EQ(ReadKeys(*server_, 1), (std::vector<std::pair<bool, uint32_t>>{{false, 0xFFE3}}));
  WinSetFocus(HWND_DESKTOP, GlimraClient());
  Settle();
  // Holding a key gives release-press pairs.
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), GlimraClient());
  Os2EmuKey(0x48, VK_UP, 0, FALSE);  // held: the second press comes while the key is down
  Os2EmuKey(0x48, VK_UP, 0, FALSE);
  Os2EmuKey(0x48, VK_UP, 0, TRUE);
  std::vector<std::pair<bool, uint32_t>> held = {{true, 0xFF52}, {false, 0xFF52}, {true, 0xFF52}, {false, 0xFF52}};
  EXPECT_EQ(ReadKeys(*server_, 4), held);
  EXPECT_EQ(End(), 0);
}

TEST_F(Viewer, MiddleButtonEmulationAndCaptureDuringADrag) {
  Start({});
  Connect(200, 100);
  SendPattern();
  HWND client = GlimraClient();
  POINTL p = {20, 80};
  WinMapWindowPoints(client, HWND_DESKTOP, &p, 1);
  Os2EmuPointerMove(p.x, p.y);
  std::vector<uint8_t> mv = server_->Read(6);
  ASSERT_EQ(mv.size(), 6u);
  // Left and right together: one middle press, then its release.
  Os2EmuButton(1, TRUE);
  Os2EmuButton(2, TRUE);
  EXPECT_EQ(NextMask(0), 2) << "middle";
  Os2EmuButton(1, FALSE);
  Os2EmuButton(2, FALSE);
  EXPECT_EQ(NextMask(2), 0);
  // A drag that leaves the window keeps reporting, limited to the client.
  Os2EmuButton(1, TRUE);
  Settle();  // the press has been taken (and the pointer captured) before the pointer moves on
  Os2EmuPointerMove(p.x - 100, p.y + 100);  // left of and above the frame
  bool sawOutside = false;
  for (int i = 0; i < 6 && !sawOutside; ++i) {
    std::vector<uint8_t> e = server_->Read(6);
    ASSERT_EQ(e.size(), 6u);
    if (e[0] == 5 && Be16(&e[2]) == 0 && Be16(&e[4]) == 0 && (e[1] & 1)) sawOutside = true;
  }
  EXPECT_TRUE(sawOutside) << "the drag's motion outside the window arrived, at the client's corner";
  Os2EmuButton(1, FALSE);
  Settle();
  EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), NULLHANDLE);
  EXPECT_EQ(End(), 0);
}

// The command line's Tight levels show in the session options; choosing Tight there with a JPEG quality
// sends the encodings again: Tight after CopyRect, the quality level after the pixel encodings.
TEST_F(Viewer, SessionOptionsChooseTightAndItsQuality) {
  Start({"-compresslevel", "3"});
  Connect(200, 100);
  HWND client = GlimraClient();
  WinPostMsg(client, WM_COMMAND, MPFROMSHORT(CMD_OPTIONS), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  HWND dlg = ActiveTitled(("Session Options for <" + server_->HostText() + ">").c_str());
  ASSERT_NE(dlg, NULLHANDLE);
  EXPECT_EQ(Text(WinWindowFromID(dlg, ID_QUALITY_BOX)), "Lossless");
  EXPECT_EQ(Text(WinWindowFromID(dlg, ID_COMPRESS_BOX)), "3");
  WinSendMsg(WinWindowFromID(dlg, ID_ENCODING_BOX), LM_SELECTITEM, MPFROMSHORT(4), MPFROMSHORT(TRUE));
  WinSendMsg(WinWindowFromID(dlg, ID_QUALITY_BOX), LM_SELECTITEM, MPFROMSHORT(7), MPFROMSHORT(TRUE));
  EXPECT_EQ(Text(WinWindowFromID(dlg, ID_ENCODING_BOX)), "Tight");
  ClickOn(WinWindowFromID(dlg, DID_OK));
  ASSERT_EQ(ReadSkippingPointer(20).size(), 20u);
  std::vector<uint8_t> se = server_->Read(4 + 4 * 10);
  ASSERT_EQ(se.size(), 44u);
  const int32_t want[10] = {1, 7, 5, 4, 2, 0, -32 + 6, -256 + 3, -239, -223};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(int32_t(Be32(&se[4 + 4 * i])), want[i]) << i;
}

TEST_F(Viewer, SessionOptionsCancelKeepsOkResendsInformationShowsTheConnection) {
  Start({});
  Connect(200, 100);
  SendPattern();
  HWND client = GlimraClient();
  auto openOptions = [&] {
    WinPostMsg(client, WM_COMMAND, MPFROMSHORT(CMD_OPTIONS), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    return ActiveTitled(("Session Options for <" + server_->HostText() + ">").c_str());
  };
  HWND dlg = openOptions();
  ASSERT_NE(dlg, NULLHANDLE);
  EXPECT_FALSE(WinIsWindowEnabled(WinWindowFromID(dlg, ID_PIXEL_BOX)));
  EXPECT_FALSE(WinIsWindowEnabled(WinWindowFromID(dlg, ID_SHARED)));
  EXPECT_EQ(Text(WinWindowFromID(dlg, ID_ENCODING_BOX)), "Hextile");
  WinSendMsg(WinWindowFromID(dlg, ID_ENCODING_BOX), LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE));
  ClickOn(WinWindowFromID(dlg, DID_CANCEL));
  Settle();
  EXPECT_FALSE(PendingOtherThanPointer()) << "Cancel changes nothing";
  dlg = openOptions();
  ASSERT_NE(dlg, NULLHANDLE);
  EXPECT_EQ(Text(WinWindowFromID(dlg, ID_ENCODING_BOX)), "Hextile");
  WinSendMsg(WinWindowFromID(dlg, ID_ENCODING_BOX), LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE));
  ClickOn(WinWindowFromID(dlg, DID_OK));
  ASSERT_EQ(ReadSkippingPointer(20).size(), 20u);
  std::vector<uint8_t> se = server_->Read(36);
  ASSERT_EQ(se.size(), 36u);
  EXPECT_EQ(Be32(&se[8]), 4u) << "CoRRE preferred";

  WinPostMsg(client, WM_COMMAND, MPFROMSHORT(CMD_INFO), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  HWND info = ActiveTitled("Glimra connection info");
  ASSERT_NE(info, NULLHANDLE);
  char text[1024] = {0};
  WinQueryWindowText(WinWindowFromID(info, ID_INFO_TEXT), sizeof text, text);
  // The host text names the server's address and port, so the connected address reads the same.
  std::string want = "Connected to: Demo\nHost: " + server_->HostText() + "\nAddress: " + server_->HostText() +
                     "\n\nDesktop geometry: 200 x 100 x 24\nUsing depth: 32 (TrueColor)\n"
                     "Current protocol version: 3.3\nEncryption: none\n";
  EXPECT_EQ(std::string(text), want);
  ClickOn(WinWindowFromID(info, DID_OK));
  // A refresh asks for the whole framebuffer, not incrementally.
  WinPostMsg(client, WM_COMMAND, MPFROMSHORT(CMD_REFRESH), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  ExpectRequest(false);
  EXPECT_EQ(End(), 0);
}

TEST_F(Viewer, ConnectDialogNeedsAColonAndDoneKeepsTheNewOptions) {
  Start({}, false);
  HWND dlg = ActiveTitled("Glimra - connect to");
  ASSERT_NE(dlg, NULLHANDLE);
  HWND box = WinWindowFromID(dlg, ID_HOSTS);
  EXPECT_EQ(Text(box), "") << "first run: nothing saved, nothing given";
  WinSetWindowText(box, "127.0.0.1");
  ClickOn(WinWindowFromID(dlg, DID_OK));
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), dlg) << "no colon: the dialog stays";
  WinSetWindowText(box, server_->HostText().c_str());
  ClickOn(WinWindowFromID(dlg, ID_OPTIONS_BUTTON));
  HWND opts = ActiveTitled(("Session Options for <" + server_->HostText() + ">").c_str());
  ASSERT_NE(opts, NULLHANDLE);
  WinSendMsg(WinWindowFromID(opts, ID_ENCODING_BOX), LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  ClickOn(WinWindowFromID(opts, 2));  // Done
  ASSERT_EQ(ActiveTitled("Glimra - connect to"), dlg);
  ClickOn(WinWindowFromID(dlg, DID_OK));
  Handshake(64, 48, EncRRE);
  EXPECT_EQ(End(), 0);
}

// The connect dialog lists the saved hosts most recently used first and offers the most recent one. The
// order differs from both the slot order and the order of first use: "beta" is saved again last.
TEST_F(Viewer, ConnectDialogListsTheSavedHostsMostRecentFirst) {
  const ProfileLocation profile = ProfileFor((dir_ + "/glimra").c_str());
  SessionStore store;
  for (const char *host : {"beta:1", "alpha:2", "gamma:3", "beta:1"}) {
    SessionOptions o;
    o.host = host;
    ASSERT_TRUE(store.Save(profile.file, profile.app, o)) << host;
  }
  Start({}, false);
  HWND dlg = ActiveTitled("Glimra - connect to");
  ASSERT_NE(dlg, NULLHANDLE);
  HWND box = WinWindowFromID(dlg, ID_HOSTS);
  std::vector<std::string> listed;
  const LONG count = (SHORT)SHORT1FROMMR(WinSendMsg(box, LM_QUERYITEMCOUNT, 0, 0));
  for (LONG i = 0; i < count; ++i) {
    char text[MaxHostLength + 2] = {0};
    WinSendMsg(box, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
    listed.push_back(text);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"beta:1", "gamma:3", "alpha:2"}));
  EXPECT_EQ(Text(box), "beta:1");
  ClickOn(WinWindowFromID(dlg, DID_CANCEL));
  LONG code = 0;
  EXPECT_TRUE(Os2EmuWaitProcess(pid_, 8000, &code));
  pid_ = 0;
  EXPECT_EQ(code, 1);
}

TEST_F(Viewer, ConnectInThePreConnectOptionsDialogConnectsWithTheNewOptionsAndSavesThem) {
  Start({});
  HWND dlg = ActiveTitled("Glimra - connect to");
  ASSERT_NE(dlg, NULLHANDLE);
  ClickOn(WinWindowFromID(dlg, ID_OPTIONS_BUTTON));
  HWND opts = ActiveTitled(("Session Options for <" + server_->HostText() + ">").c_str());
  ASSERT_NE(opts, NULLHANDLE);
  EXPECT_EQ(Text(WinWindowFromID(opts, 1)), "Co~nnect");
  WinSendMsg(WinWindowFromID(opts, ID_PIXEL_BOX), LM_SELECTITEM, MPFROMSHORT(3), MPFROMSHORT(TRUE));
  WinSendMsg(WinWindowFromID(opts, ID_ENCODING_BOX), LM_SELECTITEM, MPFROMSHORT(2), MPFROMSHORT(TRUE));
  ClickOn(WinWindowFromID(opts, ID_SHARED));
  EXPECT_EQ(WinQueryButtonCheckstate(opts, ID_SHARED), 1);
  ClickOn(WinWindowFromID(opts, 1));  // Connect: straight on, the connect dialog closes as well
  Handshake(64, 48, EncCoRRE);
  EXPECT_EQ(sharedFlag_, 1);
  EXPECT_EQ(bitsPerPixel_, 8) << "Gray Scale asks for 8-bit pixels";
  EXPECT_FALSE(WinIsWindow(hab_, dlg));
  EXPECT_EQ(End(), 0);
  // The next run offers the same host with the options chosen then.
  Start({});
  Connect(64, 48, EncCoRRE);
  EXPECT_EQ(sharedFlag_, 1);
  EXPECT_EQ(bitsPerPixel_, 8);
  EXPECT_EQ(End(), 0);
}

// Two viewers in one workstation keep apart: each has its own window, session and connection, and one
// ending leaves the other running.
TEST_F(Viewer, TwoViewersRunSideBySide) {
  Start({});
  Connect(320, 200);
  const PID first = pid_;
  ScriptedServer other;
  std::vector<const char *> argv = {"-dialogatcenter"};
  const std::string host = other.HostText();
  argv.push_back(host.c_str());
  const std::string program = dir_ + "/glimra";
  const PID second = Os2EmuStartProcess(program.c_str(), PROG_PM, Entry, int(argv.size()), argv.data());
  ASSERT_NE(second, 0u);
  auto ended = [&](PID pid) {
    LONG code = -1;
    return Os2EmuWaitProcess(pid, 8000, &code) && code == 0;
  };
  // However the test leaves, the second viewer ends (an error box it may show is answered).
  struct Guard {
    std::function<void()> atEnd;
    ~Guard() { atEnd(); }
  } endSecond{[&] {
    LONG code;
    for (int i = 0; i < 50 && !Os2EmuWaitProcess(second, 100, &code); ++i) {
      if (HWND c = GlimraClient(second)) WinPostMsg(c, WM_CLOSE, 0, 0);
      Enter();
    }
  }};
  // The second viewer's connect dialog, found by its process: the first viewer's frame may take the
  // activation back after the dialog has appeared, so the dialog is brought up before it is clicked.
  HWND dlg = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
        for (HWND w; !dlg && (w = WinGetNextWindow(e)) != 0;) {
          PID owner = 0;
          TID tid = 0;
          if (WinQueryWindowProcess(w, &owner, &tid) && owner == second && WinIsWindowVisible(w) &&
              Text(w) == "Glimra - connect to")
            dlg = w;
        }
        WinEndEnumWindows(e);
        return dlg != 0;
      },
      20000));
  WinSetActiveWindow(HWND_DESKTOP, dlg);
  ASSERT_TRUE(WaitFor([&] { return WinQueryActiveWindow(HWND_DESKTOP) == dlg; }));
  ClickOn(WinWindowFromID(dlg, 1));
  ASSERT_TRUE(other.Accept());
  ASSERT_TRUE(other.Write(ServerHello(200, 100, "Other")));
  ASSERT_EQ(other.Read(12 + 1 + 20 + 36 + 10).size(), 12u + 1 + 20 + 36 + 10);
  ASSERT_TRUE(WaitFor([&] { return GlimraFrame(second) && WinIsWindowVisible(GlimraFrame(second)); }));

  HWND frameA = GlimraFrame(first), frameB = GlimraFrame(second);
  ASSERT_NE(frameA, frameB);
  EXPECT_EQ(Text(frameA), "Glimra, Version 1.03 OW [Demo]");
  EXPECT_EQ(Text(frameB), "Glimra, Version 1.03 OW [Other]");
  EXPECT_EQ(Pos(GlimraClient(first)).cx, 320);
  EXPECT_EQ(Pos(GlimraClient(second)).cx, 200);
  // Server text reaches the viewer it came to only.
  ASSERT_TRUE(other.Write(Wire().U8(3).U8(0).U8(0).U8(0).U32(2).Text("hi")));
  Settle();
  auto copyEnabled = [](HWND frame) {
    MENUITEM top;
    WinSendMsg(WinWindowFromID(frame, FID_SYSMENU), MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&top));
    WinSendMsg(frame, WM_INITMENU, MPFROMSHORT(SC_SYSMENU), MPFROMHWND(top.hwndSubMenu));
    return WinIsMenuItemEnabled(top.hwndSubMenu, CMD_COPY) != FALSE;
  };
  EXPECT_FALSE(copyEnabled(frameA));
  EXPECT_TRUE(copyEnabled(frameB));

  // The first ends; the second still answers its server.
  WinPostMsg(GlimraClient(first), WM_CLOSE, 0, 0);
  EXPECT_TRUE(ended(first));
  pid_ = 0;
  WinPostMsg(GlimraClient(second), WM_COMMAND, MPFROMSHORT(CMD_REFRESH), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  std::vector<uint8_t> request;
  for (int i = 0; i < 20 && (request.empty() || request[0] == 5); ++i) {
    request = other.Read(1);
    if (!request.empty() && request[0] == 5) other.Read(5);
  }
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0], 3) << "a refresh request";
  EXPECT_EQ(other.Read(9).at(0), 0) << "not incremental";
  WinPostMsg(GlimraClient(second), WM_CLOSE, 0, 0);
  EXPECT_TRUE(ended(second));
}

// Hardware input marks the press of a key that is already down with KC_PREVDOWN, as PM does for
// auto-repeat; Glimra relies on the flag for its release-press pairs.
TEST_F(Viewer, PlatformSecondPressOfAHeldKeyCarriesPrevDown) {
  Start({});
  Connect(64, 48);
  HWND client = GlimraClient();
  static std::mutex lock;
  static std::vector<USHORT> flags;  // of every WM_CHAR that reaches the client
  static PFNWP old = nullptr;
  flags.clear();
  old = WinSubclassWindow(client, [](HWND h, ULONG m, MPARAM a, MPARAM b) -> MRESULT {
    if (m == WM_CHAR) {
      std::lock_guard<std::mutex> g(lock);
      flags.push_back(SHORT1FROMMP(a));
    }
    return old(h, m, a, b);
  });
  Os2EmuKey(0x48, VK_UP, 0, FALSE);
  Os2EmuKey(0x48, VK_UP, 0, FALSE);
  Os2EmuKey(0x48, VK_UP, 0, TRUE);
  Os2EmuKey(0x48, VK_UP, 0, FALSE);  // a fresh press after the release
  Os2EmuKey(0x48, VK_UP, 0, TRUE);
  std::vector<std::pair<bool, uint32_t>> want = {{true, 0xFF52},  {false, 0xFF52}, {true, 0xFF52},
                                                 {false, 0xFF52}, {true, 0xFF52},  {false, 0xFF52}};
  EXPECT_EQ(ReadKeys(*server_, 6), want);
  std::vector<bool> prevDown, keyUp;
  {
    std::lock_guard<std::mutex> g(lock);
    for (USHORT f : flags) {
      keyUp.push_back((f & KC_KEYUP) != 0);
      if (!(f & KC_KEYUP)) prevDown.push_back((f & KC_PREVDOWN) != 0);
    }
  }
  EXPECT_EQ(keyUp, (std::vector<bool>{false, false, true, false, true}));
  EXPECT_EQ(prevDown, (std::vector<bool>{false, true, false})) << "only the press of a held key is a repeat";
  EXPECT_EQ(End(), 0);
}

}  // namespace

// "Encrypted only" from the pre-connect options dialog: a 3.3 server cannot give it, and the viewer says
// so instead of connecting in the clear.
TEST_F(Viewer, EncryptedOnlyFromTheOptionsDialogRefusesAThreeThreeServer) {
  Start({});
  HWND dlg = ActiveTitled("Glimra - connect to");
  ASSERT_NE(dlg, NULLHANDLE);
  ClickOn(WinWindowFromID(dlg, ID_OPTIONS_BUTTON));
  HWND opts = ActiveTitled(("Session Options for <" + server_->HostText() + ">").c_str());
  ASSERT_NE(opts, NULLHANDLE);
  EXPECT_EQ(Text(WinWindowFromID(opts, ID_SECURITY_BOX)), "Any");
  WinSendMsg(WinWindowFromID(opts, ID_SECURITY_BOX), LM_SELECTITEM, MPFROMSHORT(1), MPFROMSHORT(TRUE));
  EXPECT_EQ(Text(WinWindowFromID(opts, ID_SECURITY_BOX)), "Encrypted only");
  ClickOn(WinWindowFromID(opts, 1));
  ASSERT_TRUE(server_->Accept());
  ASSERT_TRUE(server_->Write(Wire().Text("RFB 003.003\n")));
  EXPECT_NE(ErrorBoxText().find("cannot encrypt the connection"), std::string::npos);
  EXPECT_EQ(ExitCode(), 0);
}
