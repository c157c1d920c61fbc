// The Glimra program: start-up, connect flow, viewer window, menus, dialogs, clipboard, input and the
// network thread.
#include "glimrawin.h"

#include <os2.h>

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "glimradecode.h"
#include "glimrainput.h"
#include "glimralayout.h"
#include "glimraproto.h"
#include "glimrasession.h"
#include "password.h"

namespace glimra {

const char *const kCaption = "Glimra, Version 1.03 OW";

namespace {

const char kClientClass[] = "Glimra.Client";
const char kKeyStateClass[] = "KeyStateWindow";
const char kNetThreadBase[] = "\\SEM32\\ORVEX\\NETTHREAD";

struct App;
App *g_app = nullptr;
std::atomic<HWND> g_frame{0}, g_client{0};

uint64_t NowMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// The network thread's reports become private messages of the client window.
class WindowEvents : public ConnectionEvents {
 public:
  WindowEvents(HEV started) : started_(started) {}
  void Started() override { DosPostEventSem(started_); }
  void Fatal(const std::string &text) override {
    failed = true;
    WinPostMsg(g_client, UM_FATAL, MPFROMP(new std::string(text)), 0);
  }
  void AuthRequest(uint8_t challenge[16]) override { WinPostMsg(g_client, UM_AUTH, MPFROMP(challenge), 0); }
  void Setup(int w, int h, const std::string &name) override {
    WinPostMsg(g_client, UM_SETUP, MPFROM2SHORT(w, h), MPFROMP(new std::string(name)));
  }
  void Bell() override { WinPostMsg(g_client, UM_BELL, 0, 0); }
  void CutText(std::string text) override {
    WinPostMsg(g_client, UM_CUTTEXT, MPFROMP(new std::string(std::move(text))), 0);
  }
  void Invalidate(int x, int y, int w, int h) override {
    WinPostMsg(g_client, UM_INVALIDATE, MPFROM2SHORT(x, y), MPFROM2SHORT(w, h));
  }
  bool Minimized() override { return minimized; }

  std::atomic<bool> minimized{false};
  std::atomic<bool> failed{false};

 private:
  HEV started_;
};

// The CTL and ALT indicators in the title bar.
struct KeyIndicator {
  const char *label;
  bool down = false;
  HWND hwnd = 0;
  HWND menu = 0;
  USHORT toggle, downCmd, upCmd;
};

struct App : KeySink, PointerSink {
  HAB hab = 0;
  CommandLine cl;
  ProfileLocation profile;
  SessionOptions current;
  SessionStore sessions;
  HWND frame = 0, client = 0, hscroll = 0, vscroll = 0;
  PFNWP frameProc = nullptr;
  FrameMetrics metrics = {};
  ViewGeometry view;
  bool setupDone = false;
  bool minimized = false;
  SWP lastPos = {};
  std::string serverText;
  bool haveServerText = false;
  KeyIndicator ctl = {"CTL", false, 0, 0, 221, 222, 223};
  KeyIndicator alt = {"ALT", false, 0, 0, 231, 232, 233};
  Keyboard keyboard{*this};
  Pointer pointer{*this};
  bool captured = false;
  HPOINTER pointerShape = 0;
  std::unique_ptr<WindowEvents> events;
  std::unique_ptr<RfbConnection> conn;

  void SendKey(bool down, uint32_t sym) override {
    if (conn) conn->SendKeyEvent(down, sym);
  }
  void Indicator(int which, bool down) override {
    HWND w = which == 0 ? ctl.hwnd : alt.hwnd;
    if (w) WinSendMsg(w, down ? KS_DOWN : KS_UP, 0, 0);
  }
  void SendPointer(uint8_t mask, int x, int y) override {
    if (conn) conn->SendPointerEvent(mask, x, y);
  }
};

// ---- dialogs ------------------------------------------------------------------------------------------

void PlaceDialogWindow(HWND dlg) {
  SWP d, b;
  WinQueryWindowPos(dlg, &d);
  HWND button = WinWindowFromID(dlg, 1);
  if (!button || !WinQueryWindowPos(button, &b)) b = SWP{};
  POINTL ptr = {0, 0};
  WinQueryPointerPos(HWND_DESKTOP, &ptr);
  SIZEL screen = {WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN)};
  POINTL at = PlaceDialog(g_app->cl.dialogAtCenter, screen, SIZEL{d.cx, d.cy}, ptr, POINTL{b.x, b.y}, b.cy);
  WinSetWindowPos(dlg, HWND_TOP, at.x, at.y, 0, 0, SWP_MOVE);
}

ULONG kBeforeConnect = ID_OPTIONS_DLG, kInSession = ID_OPTIONS_SESSION_DLG;

const char *const kPixelNames[] = {"True Color", "BGR233", "Tiny Color", "Gray Scale"};
const struct {
  const char *name;
  int32_t encoding;
} kEncodings[] = {{"Hextile", 5}, {"RRE", 2}, {"CoRRE", 4}, {"Raw", 0}};

void FillBox(HWND dlg, ULONG id, const char *const *names, int n, int selected) {
  HWND box = WinWindowFromID(dlg, id);
  for (int i = 0; i < n; ++i) WinInsertLboxItem(box, LIT_END, names[i]);
  WinSendMsg(box, LM_SELECTITEM, MPFROMSHORT(selected < 0 ? 0 : selected), MPFROMSHORT(TRUE));
}

int BoxIndex(HWND dlg, ULONG id, const char *const *names, int n) {
  char text[64] = {0};
  WinQueryDlgItemText(dlg, id, sizeof text, text);
  for (int i = 0; i < n; ++i)
    if (!strcmp(text, names[i])) return i;
  return -1;
}

MRESULT EXPENTRY OptionsDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  App &a = *g_app;
  if (msg == WM_INITDLG) WinSetWindowULong(dlg, QWL_USER, mp2 ? *static_cast<ULONG *>(PVOIDFROMMP(mp2)) : 0);
  const bool session = WinQueryWindowULong(dlg, QWL_USER) == ID_OPTIONS_SESSION_DLG;
  const char *encNames[4] = {kEncodings[0].name, kEncodings[1].name, kEncodings[2].name, kEncodings[3].name};
  switch (msg) {
    case WM_INITDLG: {
      PlaceDialogWindow(dlg);
      std::string title = "Session Options for <" + a.current.host + ">";
      WinSetWindowText(dlg, title.c_str());
      FillBox(dlg, ID_PIXEL_BOX, kPixelNames, 4, a.current.pixelFormat >= 0 && a.current.pixelFormat < 4 ? a.current.pixelFormat : 0);
      int enc = 0;
      for (int i = 0; i < 4; ++i)
        if (kEncodings[i].encoding == a.current.encoding) enc = i;
      FillBox(dlg, ID_ENCODING_BOX, encNames, 4, enc);
      WinCheckButton(dlg, ID_SHARED, a.current.shared);
      WinCheckButton(dlg, ID_VIEWONLY, a.current.viewOnly);
      WinCheckButton(dlg, ID_DEICONIFY, a.current.deiconify);
      if (session) {
        WinEnableControl(dlg, ID_PIXEL_BOX, FALSE);
        WinEnableControl(dlg, ID_SHARED, FALSE);
      }
      return 0;
    }
    case WM_COMMAND: {
      USHORT cmd = SHORT1FROMMP(mp1);
      if (cmd != DID_OK && cmd != DID_CANCEL) return 0;
      if (session && cmd == DID_CANCEL) {
        WinDismissDlg(dlg, cmd);
        return 0;
      }
      int32_t oldEncoding = a.current.encoding;
      int pix = BoxIndex(dlg, ID_PIXEL_BOX, kPixelNames, 4);
      if (pix >= 0 && !session) a.current.pixelFormat = pix;
      int enc = BoxIndex(dlg, ID_ENCODING_BOX, encNames, 4);
      if (enc >= 0) a.current.encoding = kEncodings[enc].encoding;
      if (!session) a.current.shared = WinQueryButtonCheckstate(dlg, ID_SHARED) != 0;
      a.current.viewOnly = WinQueryButtonCheckstate(dlg, ID_VIEWONLY) != 0;
      a.current.deiconify = WinQueryButtonCheckstate(dlg, ID_DEICONIFY) != 0;
      a.sessions.Merge(a.current);
      if (session && a.conn) {
        a.conn->SetViewOnly(a.current.viewOnly);
        if (a.current.encoding != oldEncoding) {
          a.conn->SetEncoding(a.current.encoding);
          std::string error;
          if (!a.conn->SendFormatAndEncodings(&error))
            WinPostMsg(a.client, UM_FATAL, MPFROMP(new std::string(error)), 0);
        }
      }
      WinDismissDlg(dlg, cmd);
      return 0;
    }
    default:
      return WinDefDlgProc(dlg, msg, mp1, mp2);
  }
}

// Takes the connect box's text as the current host when it can be connected to.
bool SelectHost(HWND dlg) {
  App &a = *g_app;
  char text[MaxHostLength + 2] = {0};
  WinQueryDlgItemText(dlg, ID_HOSTS, sizeof text, text);
  std::string host(text);
  if (!UsableHost(host)) return false;
  if (const SessionOptions *saved = a.sessions.Find(host)) a.current = *saved;
  a.current.host = host;
  return true;
}

MRESULT EXPENTRY ConnectDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  App &a = *g_app;
  switch (msg) {
    case WM_INITDLG: {
      PlaceDialogWindow(dlg);
      HWND box = WinWindowFromID(dlg, ID_HOSTS);
      WinSendMsg(box, EM_SETTEXTLIMIT, MPFROMSHORT(128), 0);
      std::vector<std::string> hosts = a.sessions.Hosts();
      for (const std::string &h : hosts) WinInsertLboxItem(box, LIT_END, h.c_str());
      if (!a.cl.host.empty())
        WinSetWindowText(box, a.cl.host.c_str());
      else if (!hosts.empty())
        WinSetWindowText(box, hosts.front().c_str());
      return 0;
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
          if (SelectHost(dlg)) WinDismissDlg(dlg, DID_OK);
          return 0;
        case ID_OPTIONS_BUTTON:
          SelectHost(dlg);
          if (WinDlgBox(HWND_DESKTOP, a.client, OptionsDlgProc, 0, ID_OPTIONS_DLG, &kBeforeConnect) == DID_OK &&
              SelectHost(dlg)) {
            WinDismissDlg(dlg, DID_OK);
          } else {
            // Back in the connect dialog (the options dialog's owner is the hidden viewer window).
            WinSetActiveWindow(HWND_DESKTOP, dlg);
            WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, ID_HOSTS));
          }
          return 0;
        case DID_CANCEL:
          WinDismissDlg(dlg, DID_CANCEL);
          return 0;
        default:
          return 0;
      }
    default:
      return WinDefDlgProc(dlg, msg, mp1, mp2);
  }
}

struct PasswordResult {
  char text[16];
  bool ok;
};

MRESULT EXPENTRY AuthDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowPtr(dlg, QWL_USER, PVOIDFROMMP(mp2));
      PlaceDialogWindow(dlg);
      WinSetDlgItemText(dlg, ID_PASSWORD, "");
      WinSendDlgItemMsg(dlg, ID_PASSWORD, EM_SETTEXTLIMIT, MPFROMSHORT(10), 0);
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, ID_PASSWORD));
      return (MRESULT)TRUE;
    }
    case WM_COMMAND: {
      auto *r = static_cast<PasswordResult *>(WinQueryWindowPtr(dlg, QWL_USER));
      if (SHORT1FROMMP(mp1) == DID_OK && r) {
        WinQueryDlgItemText(dlg, ID_PASSWORD, 10, r->text);  // at most 9 characters
        r->ok = true;
      }
      // The entry's copy of the clear text goes as well.
      WinSetDlgItemText(dlg, ID_PASSWORD, "");
      WinDismissDlg(dlg, SHORT1FROMMP(mp1));
      return 0;
    }
    default:
      return WinDefDlgProc(dlg, msg, mp1, mp2);
  }
}

void AnswerChallenge(uint8_t *challenge) {
  App &a = *g_app;
  std::string fromFile;
  PasswordResult typed = {};
  const char *password = nullptr;
  if (!a.cl.passwordFile.empty() && ReadPasswordFile(a.cl.passwordFile, fromFile)) {
    password = fromFile.c_str();
  } else {
    WinDlgBox(HWND_DESKTOP, a.client, AuthDlgProc, 0, ID_AUTH_DLG, &typed);
    if (typed.ok) password = typed.text;
  }
  if (password) orvdes::EncryptChallenge(challenge, password);
  if (!fromFile.empty()) orvdes::Wipe(&fromFile[0], fromFile.size());
  orvdes::Wipe(&typed, sizeof typed);
  if (a.conn && !a.conn->SendAuthResponse(challenge))
    WinPostMsg(a.client, UM_FATAL, MPFROMP(new std::string("failed to Send Auth.")), 0);
}

MRESULT EXPENTRY InfoDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  App &a = *g_app;
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowText(dlg, "Glimra connection info");
      PlaceDialogWindow(dlg);
      HWND mle = WinWindowFromID(dlg, ID_INFO_TEXT);
      LONG pale = CLR_PALEGRAY;
      WinSetPresParam(mle, PP_BACKGROUNDCOLORINDEX, sizeof pale, &pale);
      char text[1024];
      const RfbConnection *c = a.conn.get();
      snprintf(text, sizeof text,
               "Connected to: %s\nHost: %s\n\nDesktop geometry: %d x %d x %d\nUsing depth: %s\n"
               "Current protocol version: %d.%d\n",
               c ? c->DesktopName().c_str() : "", a.current.host.c_str(), c ? c->Width() : 0, c ? c->Height() : 0,
               c ? c->ServerFormat().depth : 0, c && c->Family() ? c->Family()->DepthText() : "",
               c ? c->Major() : 0, c ? c->Minor() : 0);
      WinSendMsg(mle, MLM_INSERT, MPFROMP(text), 0);
      return 0;
    }
    case WM_COMMAND:
      WinDismissDlg(dlg, SHORT1FROMMP(mp1));
      return 0;
    default:
      return WinDefDlgProc(dlg, msg, mp1, mp2);
  }
}

MRESULT EXPENTRY AboutDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) {
    WinDismissDlg(dlg, SHORT1FROMMP(mp1));
    return 0;
  }
  return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// ---- clipboard ----------------------------------------------------------------------------------------

void CopyToClipboard() {
  App &a = *g_app;
  if (!a.haveServerText) return;
  size_t len = strlen(a.serverText.c_str());
  PVOID mem = nullptr;
  if (len + 2 > DOS_MAX_ALLOC ||
      DosAllocSharedMem(&mem, nullptr, ULONG(len + 2), PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != NO_ERROR)
    return;
  memcpy(mem, a.serverText.c_str(), len + 1);
  static_cast<char *>(mem)[len + 1] = 0;
  if (WinOpenClipbrd(a.hab)) {
    WinEmptyClipbrd(a.hab);
    if (!WinSetClipbrdData(a.hab, uintptr_t(mem), CF_TEXT, CFI_POINTER)) DosFreeMem(mem);
    WinCloseClipbrd(a.hab);
  } else {
    DosFreeMem(mem);
  }
}

void PasteFromClipboard() {
  App &a = *g_app;
  if (!WinOpenClipbrd(a.hab)) return;
  const char *text = reinterpret_cast<const char *>(WinQueryClipbrdData(a.hab, CF_TEXT));
  if (text) {
    std::string out;
    for (const char *p = text; *p; ++p)
      if (*p != '\r') out.push_back(*p);
    if (a.conn) a.conn->SendClientCutText(out.data(), out.size());
  }
  WinCloseClipbrd(a.hab);
}

// ---- window -------------------------------------------------------------------------------------------

void StoreOffsets() {
  App &a = *g_app;
  a.current.geometry[GeoHOffset] = a.view.hOffset;
  a.current.geometry[GeoVOffset] = a.view.vOffset;
}

void UpdateScrollBars() {
  App &a = *g_app;
  struct {
    HWND bar;
    ScrollBarState s;
  } bars[] = {{a.hscroll, a.view.Horizontal()}, {a.vscroll, a.view.Vertical()}};
  for (auto &b : bars) {
    if (!b.bar) continue;
    if (b.s.enabled) {
      WinSendMsg(b.bar, SBM_SETTHUMBSIZE, MPFROM2SHORT(b.s.visible, b.s.total), 0);
      WinSendMsg(b.bar, SBM_SETSCROLLBAR, MPFROMSHORT(b.s.pos), MPFROM2SHORT(0, b.s.last));
    }
    WinEnableWindow(b.bar, b.s.enabled);
  }
}

void SetupWindow(int w, int h, const std::string &name) {
  App &a = *g_app;
  if (!a.frame || !a.client) {
    WinPostMsg(a.client, UM_FATAL, MPFROMP(new std::string("winSetup - no windows")), 0);
    return;
  }
  std::string title = kCaption;
  if (name.size() <= title.size() + 4) title = std::string(kCaption) + " [" + name + "]";
  FrameRect f = a.view.Setup(w, h, a.current.geometry);
  bool restored = a.view.restored;
  WinSetWindowText(a.frame, title.c_str());
  a.setupDone = true;
  WinSetWindowPos(a.frame, HWND_TOP, f.x, f.y, f.cx, f.cy, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  // A frame that kept its size sends no size change; the client's own size starts the view then.
  SWP c;
  WinQueryWindowPos(a.client, &c);
  if (a.view.restored == restored && restored) {
    a.view.Resize(c.cx, c.cy);
    UpdateScrollBars();
  }
  a.current.geometry[GeoFbWidth] = w;
  a.current.geometry[GeoFbHeight] = h;
  WinSetFocus(HWND_DESKTOP, a.client);
}

void Invalidate(LONG x, LONG y, LONG w, LONG h) {
  App &a = *g_app;
  RECTL r = {x - a.view.hOffset - 1, y - a.view.vOffset - 1, x + w - a.view.hOffset + 1,
             y + h - a.view.vOffset + 1};
  WinInvalidateRect(a.client, &r, FALSE);
}

void ButtonMessage(HWND hwnd, ULONG msg, MPARAM mp1) {
  App &a = *g_app;
  POINTL p = WindowToFramebuffer((SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1), a.view.clientW,
                                 a.view.clientH, a.view.hOffset, a.view.vOffset, a.view.fbW, a.view.fbH);
  int button = 0;
  bool press = false;
  switch (msg) {
    case WM_BUTTON1DOWN: case WM_BUTTON1DBLCLK: button = 1; press = true; break;
    case WM_BUTTON2DOWN: case WM_BUTTON2DBLCLK: button = 2; press = true; break;
    case WM_BUTTON3DOWN: case WM_BUTTON3DBLCLK: button = 3; press = true; break;
    case WM_BUTTON1UP: case WM_BUTTON1CLICK: button = 1; break;
    case WM_BUTTON2UP: case WM_BUTTON2CLICK: button = 2; break;
    case WM_BUTTON3UP: case WM_BUTTON3CLICK: button = 3; break;
    default: return;
  }
  // Clicks follow the up message of the same button, which has been handled already.
  if (msg == WM_BUTTON1CLICK || msg == WM_BUTTON2CLICK || msg == WM_BUTTON3CLICK) return;
  uint64_t now = NowMicros();
  if (press) {
    if (!a.captured) {
      WinSetCapture(HWND_DESKTOP, hwnd);
      a.captured = true;
    }
    a.pointer.Press(button, p.x, p.y, now);
  } else {
    a.pointer.Release(button, p.x, p.y, now);
    if (a.captured) {
      WinSetCapture(HWND_DESKTOP, NULLHANDLE);
      a.captured = false;
    }
  }
}

MRESULT EXPENTRY ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  App &a = *g_app;
  switch (msg) {
    case UM_FATAL: {
      std::unique_ptr<std::string> text(static_cast<std::string *>(PVOIDFROMMP(mp1)));
      WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text ? text->c_str() : "", kCaption, 10001, MB_OK | MB_ERROR);
      WinPostMsg(hwnd, WM_CLOSE, 0, 0);
      return 0;
    }
    case UM_AUTH:
      AnswerChallenge(static_cast<uint8_t *>(PVOIDFROMMP(mp1)));
      return 0;
    case UM_SETUP: {
      std::unique_ptr<std::string> name(static_cast<std::string *>(PVOIDFROMMP(mp2)));
      SetupWindow(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), name ? *name : std::string());
      return 0;
    }
    case UM_BELL:
      if (a.current.deiconify)
        WinSetWindowPos(a.frame, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
      WinAlarm(HWND_DESKTOP, WA_NOTE);
      return 0;
    case UM_CUTTEXT: {
      std::unique_ptr<std::string> text(static_cast<std::string *>(PVOIDFROMMP(mp1)));
      if (text) {
        a.serverText = std::move(*text);
        a.haveServerText = true;
      }
      return 0;
    }
    case UM_INVALIDATE:
      Invalidate(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
      return 0;
    case WM_SIZE:
      if (!a.setupDone) return 0;
      a.view.Resize(SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
      UpdateScrollBars();
      if (!a.minimized) {
        SWP f;
        WinQueryWindowPos(a.frame, &f);
        a.current.geometry[GeoX] = f.x;
        a.current.geometry[GeoY] = f.y;
        a.current.geometry[GeoCx] = f.cx;
        a.current.geometry[GeoCy] = f.cy;
        StoreOffsets();
      }
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      bool horizontal = msg == WM_HSCROLL;
      int cmd = SHORT2FROMMP(mp2);
      if (a.view.Scroll(horizontal, cmd, (SHORT)SHORT1FROMMP(mp2))) WinInvalidateRect(hwnd, nullptr, FALSE);
      if (cmd != SB_SLIDERTRACK && cmd != SB_SLIDERPOSITION && cmd != SB_ENDSCROLL) UpdateScrollBars();
      if (!a.minimized) StoreOffsets();
      return 0;
    }
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
      DecoderFamily *fam = a.conn ? a.conn->Family() : nullptr;
      if (fam && fam->Initialised())
        fam->Paint(hps, r, a.view.BitmapPoint(r.xLeft, r.yBottom));
      else
        WinFillRect(hps, &r, CLR_BLACK);
      WinEndPaint(hps);
      return 0;
    }
    case WM_COMMAND: {
      USHORT cmd = SHORT1FROMMP(mp1);
      switch (cmd) {
        case CMD_OPTIONS:
          WinDlgBox(HWND_DESKTOP, hwnd, OptionsDlgProc, 0, ID_OPTIONS_SESSION_DLG, &kInSession);
          return 0;
        case CMD_INFO:
          WinDlgBox(HWND_DESKTOP, hwnd, InfoDlgProc, 0, ID_INFO_DLG, nullptr);
          return 0;
        case CMD_REFRESH:
          if (a.conn) a.conn->RequestUpdate(false);
          return 0;
        case CMD_COPY:
          CopyToClipboard();
          return 0;
        case CMD_PASTE:
          PasteFromClipboard();
          return 0;
        case CMD_ABOUT:
          WinDlgBox(HWND_DESKTOP, hwnd, AboutDlgProc, 0, ID_ABOUT_DLG, nullptr);
          return 0;
        default:
          a.keyboard.Command(cmd);
          return 0;
      }
    }
    case WM_CHAR: {
      ULONG p1 = LONGFROMMP(mp1);
      bool numLock = (WinGetKeyState(HWND_DESKTOP, VK_NUMLOCK) & 0x0001) != 0;
      a.keyboard.OnChar(USHORT(p1), UCHAR(p1 >> 24), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), numLock);
      return (MRESULT)TRUE;
    }
    case WM_SETFOCUS:
      if (SHORT1FROMMP(mp2))
        a.keyboard.OnFocus((WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000) != 0,
                           (WinGetKeyState(HWND_DESKTOP, VK_CTRL) & 0x8000) != 0,
                           (WinGetKeyState(HWND_DESKTOP, VK_ALT) & 0x8000) != 0);
      return 0;
    case WM_MOUSEMOVE: {
      WinSetPointer(HWND_DESKTOP, a.pointerShape ? a.pointerShape : WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
      if (a.setupDone) {
        POINTL p = WindowToFramebuffer((SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1), a.view.clientW,
                                       a.view.clientH, a.view.hOffset, a.view.vOffset, a.view.fbW, a.view.fbH);
        a.pointer.Move(p.x, p.y, NowMicros());
      }
      return (MRESULT)TRUE;
    }
    case WM_BUTTON1DOWN: case WM_BUTTON1UP: case WM_BUTTON1DBLCLK: case WM_BUTTON1CLICK:
    case WM_BUTTON2DOWN: case WM_BUTTON2UP: case WM_BUTTON2DBLCLK: case WM_BUTTON2CLICK:
    case WM_BUTTON3DOWN: case WM_BUTTON3UP: case WM_BUTTON3DBLCLK: case WM_BUTTON3CLICK:
      if (a.setupDone) ButtonMessage(hwnd, msg, mp1);
      if (msg == WM_BUTTON1DOWN) WinSetFocus(HWND_DESKTOP, hwnd);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_TIMER:
      if (SHORT1FROMMP(mp1) == 1) {
        a.pointer.Timer(NowMicros());
        return 0;
      }
      break;
    case WM_CLOSE:
      WinPostMsg(hwnd, WM_QUIT, 0, 0);
      return 0;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Shows a scroll bar as a frame control, or parks it under the object window so that it takes no room.
void ShowScrollBar(HWND bar, bool show) {
  App &a = *g_app;
  if (!bar) return;
  HWND parent = WinQueryWindow(bar, QW_PARENT);
  if (show && parent != a.frame)
    WinSetParent(bar, a.frame, FALSE);
  else if (!show && parent == a.frame)
    WinSetParent(bar, HWND_OBJECT, FALSE);
}

void PlaceIndicators() {
  App &a = *g_app;
  HWND title = WinWindowFromID(a.frame, FID_TITLEBAR);
  if (!title || !a.ctl.hwnd) return;
  SWP t;
  WinQueryWindowPos(title, &t);
  LONG h = t.cy - 4;
  if (h <= 0) return;
  LONG x = t.cx - 4 * h - 4;
  if (x < 0) return;
  WinSetWindowPos(a.ctl.hwnd, HWND_TOP, x, 2, 2 * h, h, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
  WinSetWindowPos(a.alt.hwnd, HWND_TOP, x + 2 * h + 2, 2, 2 * h, h, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
  WinSendMsg(a.ctl.hwnd, KS_REPAINT, 0, 0);
  WinSendMsg(a.alt.hwnd, KS_REPAINT, 0, 0);
}

// Follows the frame's minimized state; restoring asks for the whole framebuffer again.
void SyncMinimized(HWND frame) {
  App &a = *g_app;
  bool now = (WinQueryWindowULong(frame, QWL_STYLE) & WS_MINIMIZED) != 0;
  if (now == a.minimized) return;
  a.minimized = now;
  if (a.events) a.events->minimized = now;
  if (!now && a.conn && a.setupDone) a.conn->RequestUpdate(true);
}

MRESULT EXPENTRY FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  App &a = *g_app;
  switch (msg) {
    case WM_ADJUSTWINDOWPOS: {
      PSWP swp = static_cast<PSWP>(PVOIDFROMMP(mp1));
      if (swp && a.setupDone) {
        SWP cur;
        WinQueryWindowPos(hwnd, &cur);
        FrameRect now = {cur.x, cur.y, cur.cx, cur.cy};
        if ((swp->fl & SWP_MAXIMIZE) && !(swp->fl & SWP_RESTORE)) {
          FrameRect m = a.view.Maximized(now);
          swp->fl = (swp->fl & ~ULONG(SWP_MAXIMIZE)) | SWP_MOVE | SWP_SIZE;
          swp->x = m.x, swp->y = m.y, swp->cx = m.cx, swp->cy = m.cy;
        }
        SyncMinimized(hwnd);
        if ((swp->fl & SWP_SIZE) && !(swp->fl & SWP_MINIMIZE)) {
          FrameRect req = {swp->x, swp->y, swp->cx, swp->cy};
          if (!(swp->fl & SWP_MOVE)) req.x = cur.x, req.y = cur.y;
          FrameRect f = a.view.LimitSize(req, now);
          swp->x = f.x, swp->y = f.y, swp->cx = f.cx, swp->cy = f.cy;
          swp->fl |= SWP_MOVE;
          ShowScrollBar(a.hscroll, f.cx < a.view.maxW);
          ShowScrollBar(a.vscroll, f.cy < a.view.maxH);
        }
      }
      return a.frameProc(hwnd, msg, mp1, mp2);
    }
    case WM_PAINT:
      PlaceIndicators();
      return a.frameProc(hwnd, msg, mp1, mp2);
    case WM_INITMENU:
      if (SHORT1FROMMP(mp1) == SC_SYSMENU) {
        HWND menu = HWNDFROMMP(mp2);
        WinEnableMenuItem(menu, CMD_COPY, a.haveServerText);
        WinEnableMenuItem(menu, CMD_PASTE, TRUE);
      }
      return 0;
    case WM_WINDOWPOSCHANGED: {
      PSWP swp = static_cast<PSWP>(PVOIDFROMMP(mp1));
      SyncMinimized(hwnd);
      if (swp) {
        a.lastPos = swp[0];
        if (!a.minimized && swp[0].cx > 0 && swp[0].cy > 0 && a.setupDone) {
          a.current.geometry[GeoX] = swp[0].x;
          a.current.geometry[GeoY] = swp[0].y;
          a.current.geometry[GeoCx] = swp[0].cx;
          a.current.geometry[GeoCy] = swp[0].cy;
        }
      }
      return a.frameProc(hwnd, msg, mp1, mp2);
    }
    default:
      return a.frameProc(hwnd, msg, mp1, mp2);
  }
}

KeyIndicator *IndicatorOf(HWND hwnd) {
  App &a = *g_app;
  if (hwnd == a.ctl.hwnd) return &a.ctl;
  if (hwnd == a.alt.hwnd) return &a.alt;
  return nullptr;
}

MRESULT EXPENTRY KeyStateProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  App &a = *g_app;
  KeyIndicator *ind = IndicatorOf(hwnd);
  switch (msg) {
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
      WinQueryWindowRect(hwnd, &r);
      if (ind)
        WinDrawText(hps, -1, ind->label, &r, CLR_BLACK, ind->down ? CLR_WHITE : CLR_DARKGRAY,
                    DT_CENTER | DT_VCENTER | DT_ERASERECT);
      WinEndPaint(hps);
      return 0;
    }
    case KS_DOWN:
    case KS_UP:
      if (ind) ind->down = msg == KS_DOWN;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case KS_REPAINT:
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
      return (MRESULT)TRUE;  // the keyboard focus stays with the viewer's client
    case WM_BUTTON1CLICK:
      if (ind) WinPostMsg(a.frame, WM_COMMAND, MPFROMSHORT(ind->toggle), MPFROM2SHORT(CMDSRC_OTHER, TRUE));
      if (a.client) WinSetFocus(HWND_DESKTOP, a.client);
      return (MRESULT)TRUE;
    case WM_BUTTON2DOWN:
    case WM_CONTEXTMENU: {
      if (!ind) return 0;
      if (!ind->menu) ind->menu = WinLoadMenu(hwnd, 0, ID_KEY_MENU);
      POINTL p;
      WinQueryPointerPos(HWND_DESKTOP, &p);
      if (ind->menu)
        WinPopupMenu(HWND_DESKTOP, hwnd, ind->menu, p.x, p.y, 193,
                     PU_POSITIONONITEM | PU_SELECTITEM | PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 |
                         PU_KEYBOARD);
      return (MRESULT)TRUE;
    }
    case WM_COMMAND:
      if (ind) {
        USHORT cmd = SHORT1FROMMP(mp1);
        USHORT send = cmd == 193 ? ind->toggle : cmd == 194 ? ind->downCmd : cmd == 195 ? ind->upCmd : 0;
        if (send) WinPostMsg(a.frame, WM_COMMAND, MPFROMSHORT(send), MPFROM2SHORT(CMDSRC_MENU, FALSE));
      }
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

void AddSystemMenuItems() {
  App &a = *g_app;
  HWND sysmenu = WinWindowFromID(a.frame, FID_SYSMENU);
  if (!sysmenu) return;
  MENUITEM top;
  if (!WinSendMsg(sysmenu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&top)) || !top.hwndSubMenu) return;
  HWND items = WinLoadMenu(HWND_OBJECT, 0, ID_SYSMENU_ITEMS);
  if (!items) return;
  LONG n = LONGFROMMR(WinSendMsg(items, MM_QUERYITEMCOUNT, 0, 0));
  for (LONG i = 0; i < n; ++i) {
    USHORT id = SHORT1FROMMR(WinSendMsg(items, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), 0));
    MENUITEM mi;
    if (!WinSendMsg(items, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&mi))) continue;
    char text[128] = {0};
    if (!(mi.afStyle & MIS_SEPARATOR))
      WinSendMsg(items, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof text), MPFROMP(text));
    mi.iPosition = MIT_END;
    WinSendMsg(top.hwndSubMenu, MM_INSERTITEM, MPFROMP(&mi), MPFROMP(text));
  }
}

bool CreateViewerWindow(const std::string &title) {
  App &a = *g_app;
  if (!WinRegisterClass(a.hab, kClientClass, ClientProc, CS_SIZEREDRAW, 0)) return false;
  WinRegisterClass(a.hab, kKeyStateClass, KeyStateProc, CS_SIZEREDRAW, 0);
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_VERTSCROLL | FCF_HORZSCROLL |
              FCF_TASKLIST | FCF_ACCELTABLE;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, kClientClass, title.c_str(), 0, 0, 1, &client);
  if (!frame || !client) {
    if (frame) WinDestroyWindow(frame);
    return false;
  }
  a.frame = frame;
  a.client = client;
  g_frame = frame;
  g_client = client;
  a.frameProc = WinSubclassWindow(frame, FrameProc);
  WinStartTimer(a.hab, client, 1, 50);
  WinQueryWindowPos(frame, &a.lastPos);
  a.hscroll = WinWindowFromID(frame, FID_HORZSCROLL);
  a.vscroll = WinWindowFromID(frame, FID_VERTSCROLL);
  AddSystemMenuItems();
  HWND titleBar = WinWindowFromID(frame, FID_TITLEBAR);
  if (titleBar) {
    WinSetWindowBits(titleBar, QWL_STYLE, WS_CLIPCHILDREN, WS_CLIPCHILDREN);
    a.ctl.hwnd = WinCreateWindow(titleBar, kKeyStateClass, "", 0, 0, 0, 0, 0, frame, HWND_TOP, ID_CTL_INDICATOR,
                                 nullptr, nullptr);
    a.alt.hwnd = WinCreateWindow(titleBar, kKeyStateClass, "", 0, 0, 0, 0, 0, frame, HWND_TOP, ID_ALT_INDICATOR,
                                 nullptr, nullptr);
  }
  a.pointerShape = WinLoadPointer(HWND_DESKTOP, 0, 2);
  a.metrics.screenW = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  a.metrics.screenH = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  a.metrics.titleH = WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR);
  a.metrics.borderW = WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER);
  a.metrics.borderH = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
  if (a.metrics.titleH <= 0) a.metrics.titleH = PMCTL_CYTITLEBAR;
  if (a.metrics.borderW <= 0) a.metrics.borderW = PMCTL_CXSIZEBORDER;
  if (a.metrics.borderH <= 0) a.metrics.borderH = PMCTL_CYSIZEBORDER;
  a.view.m = a.metrics;
  a.pointer.Reset();
  return true;
}

void DestroyWindows() {
  App &a = *g_app;
  if (a.ctl.hwnd) WinDestroyWindow(a.ctl.hwnd);
  if (a.alt.hwnd) WinDestroyWindow(a.alt.hwnd);
  a.ctl.hwnd = a.alt.hwnd = 0;
  if (a.client) WinDestroyWindow(a.client);
  if (a.frame) WinDestroyWindow(a.frame);
  if (a.pointerShape) WinDestroyPointer(a.pointerShape);
  a.client = a.frame = 0;
  g_client = 0;
  g_frame = 0;
}

bool ConnectFlow() {
  App &a = *g_app;
  a.sessions.Load(a.profile.file, a.profile.app);
  a.sessions.ApplyOverrides(a.cl);
  if (!a.cl.host.empty()) a.current.host = a.cl.host;
  ULONG r = WinDlgBox(HWND_DESKTOP, a.client, ConnectDlgProc, 0, ID_CONNECT_DLG, nullptr);
  if (r != DID_OK) return false;
  a.sessions.Save(a.profile.file, a.profile.app, a.current);
  return true;
}

void ShowError(const char *text) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, kCaption, 10001, MB_OK | MB_ERROR);
}

// Takes an error text that was posted to the window before the message loop runs.
void ShowPostedError() {
  App &a = *g_app;
  QMSG q;
  while (WinPeekMsg(a.hab, &q, a.client, UM_FATAL, UM_FATAL, PM_REMOVE)) {
    std::unique_ptr<std::string> text(static_cast<std::string *>(PVOIDFROMMP(q.mp1)));
    if (text) ShowError(text->c_str());
  }
}

}  // namespace

HWND GlimraFrame() { return g_frame; }
HWND GlimraClient() { return g_client; }

int GlimraMain(int argc, char **argv) {
  App app;
  g_app = &app;
  // Named semaphores are visible to every process of the user: the host's process identifier keeps the
  // names of two viewers apart (emulated process numbers repeat from one workstation to the next).
  PID pid = PID(getpid());
  char semStart[96], semStop[96];
  snprintf(semStart, sizeof semStart, "%s_1_%d", kNetThreadBase, int(pid));
  snprintf(semStop, sizeof semStop, "%s_2_%d", kNetThreadBase, int(pid));

  app.profile = ProfileFor(argc > 0 ? argv[0] : "glimra");
  app.cl = ParseCommandLine(argc, argv);
  ApplyOverrides(app.cl, app.current);
  if (!app.cl.keymapFile.empty()) app.keyboard.Map().Load(app.cl.keymapFile);

  app.hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(app.hab, 0);
  auto finish = [&](int code) {
    DestroyWindows();
    WinDestroyMsgQueue(hmq);
    WinTerminate(app.hab);
    g_app = nullptr;
    return code;
  };
  if (!CreateViewerWindow(app.profile.app)) {
    ShowError("failed to create window");
    return finish(1);
  }
  if (!ConnectFlow()) return finish(1);

  HEV started = 0, stop = 0;
  bool semOk = DosCreateEventSem(semStart, &started, DC_SEM_SHARED, FALSE) == NO_ERROR &&
               DosCreateEventSem(semStop, &stop, DC_SEM_SHARED, FALSE) == NO_ERROR;
  app.events.reset(new WindowEvents(started));
  ConnectionOptions opts;
  opts.host = app.current.host;
  opts.pixelFormat = app.current.pixelFormat;
  opts.encoding = app.current.encoding;
  opts.shared = app.current.shared;
  opts.viewOnly = app.current.viewOnly;
  app.conn.reset(new RfbConnection(opts, *app.events));
  app.conn->SetStopSemaphore(stop);
  std::atomic<bool> threadEnded{false};
  std::thread net;
  bool startedOk = false;
  if (semOk) {
    net = std::thread([&] {
      HAB hab = WinInitialize(0);
      HMQ q = WinCreateMsgQueue(hab, 0);
      app.conn->Run();
      WinDestroyMsgQueue(q);
      WinTerminate(hab);
      threadEnded = true;
      DosPostEventSem(started);  // the exit signal
    });
    startedOk = DosWaitEventSem(started, 5000) == NO_ERROR;
    ULONG count;
    DosResetEventSem(started, &count);
  }
  if (!semOk || !startedOk) {
    if (!semOk) ShowError("failed to start network thread");
    ShowPostedError();
    app.conn->Stop();
    if (net.joinable()) net.join();
    app.conn.reset();
    if (started) DosCloseEventSem(started);
    if (stop) DosCloseEventSem(stop);
    return finish(1);
  }

  QMSG q;
  while (WinGetMsg(app.hab, &q, 0, 0, 0)) WinDispatchMsg(app.hab, &q);

  app.sessions.Save(app.profile.file, app.profile.app, app.current);
  if (!app.events->failed) {
    DosPostEventSem(stop);
    app.conn->Stop();
    if (!threadEnded) DosWaitEventSem(started, 5000);
  } else {
    app.conn->Stop();
  }
  net.join();
  app.conn.reset();
  DosCloseEventSem(started);
  DosCloseEventSem(stop);
  return finish(0);
}

}  // namespace glimra
