// The demo applications: a clock repainting every second, an editor showing what is typed, a window to
// drag around, and a windowed text session (client class "Shield", the class of such windows).
#include "wsint.h"

#include <ctime>

namespace workstation {
namespace {

constexpr size_t kMaxText = 16384;

// Lines of text from the top of a window downwards; the last line ends with the caret when asked.
void DrawLines(HPS hps, const RECTL &area, const std::string &text, LONG fore, bool caret) {
  FONTMETRICS fm{};
  GpiQueryFontMetrics(hps, sizeof(fm), &fm);
  LONG lineH = fm.lMaxBaselineExt > 0 ? fm.lMaxBaselineExt : 16;
  LONG y = area.yTop - 4 - lineH + fm.lMaxDescender;
  GpiSetColor(hps, fore);
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (nl == std::string::npos && caret)
      line += '_';
    POINTL pt{area.xLeft + 4, y};
    if (!line.empty())
      GpiCharStringAt(hps, &pt, LONG(line.size()), line.c_str());
    if (nl == std::string::npos)
      break;
    pos = nl + 1;
    y -= lineH;
    if (y < area.yBottom - lineH)
      break;
  }
}

// What a character message carries: a character to insert, one of the editing keys, or a control
// character (Ctrl with a key, or a character below 0x20 from a text session's keyboard).
enum class Key { None, Char, Backspace, Enter, Control };

// The control character of Ctrl with the character c (Ctrl-C 0x03, Ctrl-[ 0x1B), or -1.
int ControlOf(USHORT c) {
  if (c < 0x40 || c >= 0x7F)
    return -1;
  if (c >= 0x60)
    c -= 0x20;
  return c - 0x40;
}

Key Classify(ULONG msg, MPARAM mp1, MPARAM mp2, char *ch) {
  USHORT fs = SHORT1FROMMP(mp1);
  if (fs & KC_KEYUP)
    return Key::None;
  if (msg == WM_VIOCHAR) {
    // A text session gets the character as its keyboard made it, control characters included.
    unsigned char c = CHAR1FROMMP(mp2);
    if (c == '\r' || c == '\n')
      return Key::Enter;
    if (c == 8)
      return Key::Backspace;
    if (c >= 0x20 && c < 0x7F) {
      *ch = char(c);
      return Key::Char;
    }
    if (c != 0 && c < 0x20) { // 0 comes with keys that make no character (Ctrl itself, arrows)
      *ch = char(c);
      return Key::Control;
    }
    return Key::None;
  }
  if (fs & KC_VIRTUALKEY) {
    USHORT vk = SHORT2FROMMP(mp2);
    if (vk == VK_BACKSPACE)
      return Key::Backspace;
    if (vk == VK_NEWLINE || vk == VK_ENTER)
      return Key::Enter;
  }
  USHORT c = SHORT1FROMMP(mp2);
  if ((fs & KC_CTRL) && !(fs & (KC_ALT | KC_VIRTUALKEY))) {
    // PM reports Ctrl with a key as the plain character and KC_CTRL.
    int control = ControlOf(c);
    if (control < 0)
      return Key::None;
    *ch = char(control);
    return Key::Control;
  }
  if ((fs & KC_CHAR) && !(fs & (KC_CTRL | KC_ALT))) {
    if (c >= 0x20 && c < 0x7F) {
      *ch = char(c);
      return Key::Char;
    }
  }
  return Key::None;
}

// ---- clock --------------------------------------------------------------------------------------
HAB g_clockHab;

std::string Now() {
  time_t t = time(nullptr);
  tm lt;
  localtime_r(&t, &lt);
  char buf[16];
  strftime(buf, sizeof(buf), "%H:%M:%S", &lt);
  return buf;
}

MRESULT EXPENTRY ClockProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_CREATE: {
    std::lock_guard<std::mutex> lk(State().m);
    State().clockText = Now();
    return MRFROMLONG(FALSE);
  }
  case WM_TIMER: {
    std::lock_guard<std::mutex> lk(State().m);
    State().clockText = Now();
  }
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return MRFROMLONG(0);
  case WM_PAINT: {
    RECTL upd, all;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
    if (!hps)
      return MRFROMLONG(0);
    WinQueryWindowRect(hwnd, &all);
    std::string text;
    {
      std::lock_guard<std::mutex> lk(State().m);
      text = State().clockText;
    }
    WinDrawText(hps, LONG(text.size()), text.c_str(), &all, CLR_BLACK, CLR_WHITE,
                DT_CENTER | DT_VCENTER | DT_ERASERECT);
    WinEndPaint(hps);
    return MRFROMLONG(0);
  }
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// ---- editor -------------------------------------------------------------------------------------
MRESULT EXPENTRY EditorProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_CHAR: {
    char c = 0;
    Key k = Classify(msg, mp1, mp2, &c);
    if (k == Key::None || k == Key::Control)
      break;
    {
      std::lock_guard<std::mutex> lk(State().m);
      std::string &t = State().editorText;
      if (k == Key::Backspace) {
        if (!t.empty())
          t.pop_back();
      } else if (t.size() < kMaxText) {
        t.push_back(k == Key::Enter ? '\n' : c);
      }
    }
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return MRFROMLONG(TRUE);
  }
  case WM_BUTTON1DOWN:
    WinSetFocus(HWND_DESKTOP, hwnd);
    return MRFROMLONG(TRUE);
  case WM_PAINT: {
    RECTL upd, all;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
    if (!hps)
      return MRFROMLONG(0);
    WinQueryWindowRect(hwnd, &all);
    WinFillRect(hps, &all, CLR_WHITE);
    std::string text;
    {
      std::lock_guard<std::mutex> lk(State().m);
      text = State().editorText;
    }
    DrawLines(hps, all, text, CLR_BLACK, true);
    WinEndPaint(hps);
    return MRFROMLONG(0);
  }
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// ---- window to drag -----------------------------------------------------------------------------
MRESULT EXPENTRY PatternProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL upd, all;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
    if (!hps)
      return MRFROMLONG(0);
    WinQueryWindowRect(hwnd, &all);
    // A checkerboard, so that moved pixels are easy to recognise.
    const LONG cell = 20;
    for (LONG y = 0; y < all.yTop; y += cell)
      for (LONG x = 0; x < all.xRight; x += cell) {
        RECTL r{x, y, x + cell, y + cell};
        WinFillRect(hps, &r, ((x / cell + y / cell) & 1) ? CLR_YELLOW : CLR_DARKGREEN);
      }
    RECTL band{0, all.yTop / 2 - 12, all.xRight, all.yTop / 2 + 12};
    const char *label = "Drag me by the title bar";
    WinDrawText(hps, -1, label, &band, CLR_BLACK, CLR_WHITE, DT_CENTER | DT_VCENTER | DT_ERASERECT);
    WinEndPaint(hps);
    return MRFROMLONG(0);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// ---- windowed text session ----------------------------------------------------------------------
const char kPrompt[] = "[C:\\]";
constexpr size_t kMaxControls = 4096;

// A new line with the prompt, keeping the last lines.
void NewPrompt(std::string &t) {
  t += "\n";
  t += kPrompt;
  size_t lines = 0;
  for (char ch : t)
    lines += ch == '\n';
  while (lines-- > 20)
    t.erase(0, t.find('\n') + 1);
}

MRESULT EXPENTRY ShieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_CHAR:
  case WM_VIOCHAR: {
    char c = 0;
    Key k = Classify(msg, mp1, mp2, &c);
    if (k == Key::None)
      break;
    {
      std::lock_guard<std::mutex> lk(State().m);
      std::string &t = State().textSessionText;
      size_t lineStart = t.rfind('\n');
      lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
      if (k == Key::Backspace) {
        if (t.size() > lineStart + sizeof(kPrompt) - 1)
          t.pop_back();
      } else if (k == Key::Enter) {
        // The session has no commands; it answers every line with a new prompt.
        NewPrompt(t);
      } else if (k == Key::Control) {
        // Kept as received for tests, shown as ^X; Ctrl-C (0x03) breaks the line as a command shell does.
        std::string &kept = State().textSessionControls;
        if (kept.size() < kMaxControls)
          kept.push_back(c);
        if (t.size() + 2 < kMaxText) {
          t.push_back('^');
          t.push_back(char(c + 0x40));
        }
        if (c == 0x03)
          NewPrompt(t);
      } else if (t.size() < kMaxText) {
        t.push_back(c);
      }
    }
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return MRFROMLONG(TRUE);
  }
  case WM_BUTTON1DOWN:
    WinSetFocus(HWND_DESKTOP, hwnd);
    return MRFROMLONG(TRUE);
  case WM_PAINT: {
    RECTL upd, all;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
    if (!hps)
      return MRFROMLONG(0);
    WinQueryWindowRect(hwnd, &all);
    WinFillRect(hps, &all, CLR_BLACK);
    std::string text;
    {
      std::lock_guard<std::mutex> lk(State().m);
      text = State().textSessionText;
    }
    DrawLines(hps, all, text, CLR_PALEGRAY, true);
    WinEndPaint(hps);
    return MRFROMLONG(0);
  }
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Common body of the programs: a queue, a class, a frame with that class as client, the loop.
int RunApp(const char *cls, PFNWP proc, const char *title, LONG x, LONG y, LONG cx, LONG cy, HMQ Published::*queue,
           HWND DemoDesktop::*frameOut, HWND DemoDesktop::*clientOut, HAB *habOut = nullptr) {
  HAB hab = WinInitialize(0);
  if (habOut)
    *habOut = hab;
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (!hmq)
    return 1;
  WinRegisterClass(hab, cls, proc, CS_SIZEREDRAW, 0);
  HWND client = NULLHANDLE;
  HWND frame = CreateAppFrame(title, cls, x, y, cx, cy, &client);
  if (frame && proc == ClockProc)
    WinStartTimer(hab, client, 1, 1000);
  {
    std::lock_guard<std::mutex> lk(State().m);
    State().*queue = hmq;
    State().desk.*frameOut = frame;
    State().desk.*clientOut = client;
  }
  State().cv.notify_all();
  if (frame) {
    MessageLoop(hab);
    WinDestroyWindow(frame);
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}

LONG ScreenW() { return WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN); }
LONG ScreenH() { return WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN); }

} // namespace

int ClockMain(int, char **) {
  return RunApp("Vantrel.Clock", ClockProc, "Clock", ScreenW() - 200, ScreenH() - 110, 190, 100,
                &Published::clockQueue, &DemoDesktop::clockFrame, &DemoDesktop::clockClient, &g_clockHab);
}

int EditorMain(int, char **) {
  {
    std::lock_guard<std::mutex> lk(State().m);
    State().editorText.clear();
  }
  return RunApp("Vantrel.Editor", EditorProc, "Editor", 40, ScreenH() - 340, 420, 300, &Published::editorQueue,
                &DemoDesktop::editorFrame, &DemoDesktop::editorClient);
}

int DragMain(int, char **) {
  return RunApp("Vantrel.Pattern", PatternProc, "Drag me", 500, ScreenH() - 420, 280, 200, &Published::dragQueue,
                &DemoDesktop::dragFrame, &DemoDesktop::dragClient);
}

int TextSessionMain(int, char **) {
  {
    std::lock_guard<std::mutex> lk(State().m);
    State().textSessionText = kPrompt;
    State().textSessionControls.clear();
  }
  return RunApp("Shield", ShieldProc, "OS/2 Window", 60, 70, 540, 280, &Published::textQueue,
                &DemoDesktop::textFrame, &DemoDesktop::textClient);
}

} // namespace workstation
