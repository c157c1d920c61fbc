// The system tray: a strip at the bottom right of the screen that answers the DDE initiate for
// "SystrayServer"/"TRAY", shows the icon of every window that asks for it (the icon of that window's
// frame) with the frame's title beside the icons (of the icon under the pointer, else of the newest), and
// tells the window of double clicks and button-2 clicks on its icon.
#include "wsint.h"

#include <strings.h>

#include <algorithm>

namespace workstation {
namespace {

constexpr size_t kMaxIcons = 6;
constexpr LONG kIcon = 32, kGap = 4, kHeight = kIcon + 2 * kGap;
constexpr LONG kIconsWidth = LONG(kMaxIcons) * (kIcon + kGap) + kGap, kTextWidth = 240;
constexpr LONG kWidth = kIconsWidth + kTextWidth;
constexpr ULONG kPruneTimer = 1;

struct Icon {
  HWND service;
  HPOINTER pointer;
  std::string title; // the frame's title, shown beside the icons
};

HAB g_hab;
std::vector<Icon> g_icons; // the tray thread's own list
int g_hover = -1;          // icon under the pointer, whose title is shown; else the newest icon's

std::string ShownTitle() {
  if (g_hover >= 0 && size_t(g_hover) < g_icons.size())
    return g_icons[size_t(g_hover)].title;
  return g_icons.empty() ? std::string() : g_icons.back().title;
}

void Publish() {
  std::lock_guard<std::mutex> lk(State().m);
  State().trayIcons.clear();
  for (auto &i : g_icons)
    State().trayIcons.push_back(i.service);
  State().trayTitle = ShownTitle();
}

std::string QueryTitle(HWND service) {
  HWND frame = WinQueryWindow(service, QW_PARENT);
  char buf[256] = "";
  if (frame)
    WinQueryWindowText(frame, sizeof(buf), buf);
  return buf;
}

// The icon to show is the one set on the service window's frame.
HPOINTER QueryIcon(HWND service) {
  HWND frame = WinQueryWindow(service, QW_PARENT);
  if (!frame)
    return NULLHANDLE;
  return HPOINTER(LONGFROMMR(WinSendMsg(frame, WM_QUERYICON, MPVOID, MPVOID)));
}

RECTL SlotRect(size_t i) {
  LONG x = kGap + LONG(i) * (kIcon + kGap);
  return RECTL{x, kGap, x + kIcon, kGap + kIcon};
}

int HitTest(MPARAM mp1) {
  LONG x = SHORT(SHORT1FROMMP(mp1)), y = SHORT(SHORT2FROMMP(mp1));
  for (size_t i = 0; i < g_icons.size(); ++i) {
    RECTL r = SlotRect(i);
    if (x >= r.xLeft && x < r.xRight && y >= r.yBottom && y < r.yTop)
      return int(i);
  }
  return -1;
}

bool NameMatches(PCSZ given, const char *ours) { return !given || !*given || strcasecmp(given, ours) == 0; }

void Paint(HWND hwnd) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps)
    return;
  RECTL all;
  WinQueryWindowRect(hwnd, &all);
  WinFillRect(hps, &all, CLR_PALEGRAY);
  WinDrawBorder(hps, &all, 1, 1, CLR_DARKGRAY, CLR_PALEGRAY, 0);
  RECTL text{kIconsWidth, kGap, kWidth - kGap, kHeight - kGap};
  std::string title = ShownTitle();
  WinDrawText(hps, LONG(title.size()), title.c_str(), &text, CLR_BLACK, CLR_PALEGRAY, DT_LEFT | DT_VCENTER);
  for (size_t i = 0; i < g_icons.size(); ++i) {
    RECTL r = SlotRect(i);
    if (g_icons[i].pointer) {
      WinDrawPointer(hps, r.xLeft, r.yBottom, g_icons[i].pointer, DP_NORMAL);
    } else {
      // A window without an icon still gets a place to click.
      WinFillRect(hps, &r, CLR_DARKBLUE);
    }
  }
  WinEndPaint(hps);
}

MRESULT EXPENTRY TrayProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_CREATE:
    WinStartTimer(g_hab, hwnd, kPruneTimer, 2000);
    return MRFROMLONG(FALSE);
  case WM_DDE_INITIATE: {
    HWND client = HWNDFROMMP(mp1);
    auto *init = static_cast<PDDEINIT>(PVOIDFROMMP(mp2));
    if (init && NameMatches(init->pszAppName, "SystrayServer") && NameMatches(init->pszTopic, "TRAY"))
      WinDdeRespond(client, hwnd, "SystrayServer", "TRAY", nullptr);
    return MRFROMLONG(TRUE);
  }
  case kTrayAddIcon: {
    HWND service = HWNDFROMMP(mp1);
    if (!WinIsWindow(g_hab, service) || g_icons.size() >= kMaxIcons)
      return MRFROMLONG(FALSE);
    if (std::none_of(g_icons.begin(), g_icons.end(), [&](const Icon &i) { return i.service == service; })) {
      g_icons.push_back(Icon{service, QueryIcon(service), QueryTitle(service)});
      Publish();
      WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    return MRFROMLONG(TRUE);
  }
  case kTrayRemoveIcon: {
    HWND service = HWNDFROMMP(mp1);
    auto it = std::remove_if(g_icons.begin(), g_icons.end(), [&](const Icon &i) { return i.service == service; });
    if (it != g_icons.end()) {
      g_icons.erase(it, g_icons.end());
      g_hover = -1;
      Publish();
      WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    return MRFROMLONG(TRUE);
  }
  case kTrayIconChanged: {
    HWND service = HWNDFROMMP(mp1);
    for (auto &i : g_icons)
      if (i.service == service) {
        i.pointer = QueryIcon(service);
        i.title = QueryTitle(service);
        Publish();
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
    return MRFROMLONG(TRUE);
  }
  case WM_TIMER:
    if (SHORT1FROMMP(mp1) == kPruneTimer) {
      // Windows that went away without saying so lose their icon.
      size_t before = g_icons.size();
      g_icons.erase(std::remove_if(g_icons.begin(), g_icons.end(),
                                   [](const Icon &i) { return !WinIsWindow(g_hab, i.service); }),
                    g_icons.end());
      if (g_icons.size() != before) {
        g_hover = -1;
        Publish();
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
      return MRFROMLONG(0);
    }
    break;
  case WM_MOUSEMOVE: {
    int i = HitTest(mp1);
    if (i != g_hover) {
      g_hover = i;
      Publish();
      WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    break;
  }
  case WM_BUTTON1DBLCLK: {
    int i = HitTest(mp1);
    if (i >= 0)
      WinPostMsg(g_icons[size_t(i)].service, kTrayDoubleClick, MPVOID, MPVOID);
    return MRFROMLONG(TRUE);
  }
  case WM_BUTTON2CLICK: {
    int i = HitTest(mp1);
    if (i >= 0)
      WinPostMsg(g_icons[size_t(i)].service, kTrayButton2Click, MPVOID, MPVOID);
    return MRFROMLONG(TRUE);
  }
  case WM_PAINT:
    Paint(hwnd);
    return MRFROMLONG(0);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace

bool TrayIconRect(HWND service, RECTL *rcl) {
  HWND tray;
  std::vector<HWND> icons;
  {
    std::lock_guard<std::mutex> lk(State().m);
    tray = State().desk.tray;
    icons = State().trayIcons;
  }
  auto it = std::find(icons.begin(), icons.end(), service);
  if (!tray || it == icons.end() || !rcl)
    return false;
  RECTL r = SlotRect(size_t(it - icons.begin()));
  POINTL p[2] = {{r.xLeft, r.yBottom}, {r.xRight, r.yTop}};
  if (!WinMapWindowPoints(tray, HWND_DESKTOP, p, 2))
    return false;
  *rcl = RECTL{p[0].x, p[0].y, p[1].x, p[1].y};
  return true;
}

int TrayMain(int, char **) {
  g_hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(g_hab, 0);
  if (!hmq)
    return 1;
  // The desktop background is the tray's to set, like a shell's.
  LONG background = 0x3A6EA5;
  WinSetSysColors(HWND_DESKTOP, 0, LCOLF_CONSECRGB, SYSCLR_BACKGROUND, 1, &background);
  WinInvalidateRect(HWND_DESKTOP, nullptr, FALSE);

  WinRegisterClass(g_hab, "Vantrel.Tray", TrayProc, CS_SIZEREDRAW, 0);
  LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  HWND tray = WinCreateWindow(HWND_DESKTOP, "Vantrel.Tray", "System tray", WS_VISIBLE, sw - kWidth, 0, kWidth,
                              kHeight, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lk(State().m);
    State().trayQueue = hmq;
    State().desk.tray = tray;
  }
  State().cv.notify_all();
  if (tray)
    MessageLoop(g_hab);
  g_icons.clear();
  if (tray)
    WinDestroyWindow(tray);
  WinDestroyMsgQueue(hmq);
  WinTerminate(g_hab);
  return 0;
}

} // namespace workstation
