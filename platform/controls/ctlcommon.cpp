// Shared pieces of the controls: state table, registration, drawing helpers, fonts, notifications.
#include "ctlint.h"

#include <pmwinint.h>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace pmctl {

// ---- state table -----------------------------------------------------------------------------------------
namespace {
std::mutex &StateLock() {
  static std::mutex m;
  return m;
}
std::unordered_map<HWND, std::unique_ptr<State>> &StateMap() {
  static auto *m = new std::unordered_map<HWND, std::unique_ptr<State>>;
  return *m;
}
}  // namespace

void PutState(HWND hwnd, std::unique_ptr<State> st) {
  std::unique_ptr<State> old;
  {
    std::lock_guard<std::mutex> g(StateLock());
    auto &slot = StateMap()[hwnd];
    old = std::move(slot);
    slot = std::move(st);
  }
}

State *FindState(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  auto it = StateMap().find(hwnd);
  return it == StateMap().end() ? nullptr : it->second.get();
}

void DropState(HWND hwnd) {
  std::unique_ptr<State> old;
  {
    std::lock_guard<std::mutex> g(StateLock());
    auto it = StateMap().find(hwnd);
    if (it == StateMap().end()) return;
    old = std::move(it->second);
    StateMap().erase(it);
  }
}

// ---- registration ----------------------------------------------------------------------------------------
namespace {
std::mutex g_regLock;
bool g_registered = false;
bool g_stopHook = false;
}  // namespace

void EnsureRegistered() {
  std::lock_guard<std::mutex> g(g_regLock);
  if (g_registered && pmwin::WorkstationRunning()) return;
  if (!pmwin::EnsureWorkstation()) return;
  HAB hab = pmwin::CurrentAnchor();
  struct C {
    PSZ name;
    PFNWP proc;
    ULONG style;
  } classes[] = {
      {WC_FRAME, FrameProc, CS_FRAME | CS_CLIPCHILDREN | CS_PUBLIC | CS_SIZEREDRAW},
      {WC_TITLEBAR, TitleBarProc, CS_PUBLIC | CS_SIZEREDRAW},
      {WC_BUTTON, ButtonProc, CS_PUBLIC | CS_SIZEREDRAW},
      {WC_STATIC, StaticProc, CS_PUBLIC | CS_SIZEREDRAW},
      {WC_ENTRYFIELD, EntryFieldProc, CS_PUBLIC | CS_SIZEREDRAW},
      {WC_LISTBOX, ListBoxProc, CS_PUBLIC | CS_SIZEREDRAW | CS_CLIPCHILDREN},
      {WC_COMBOBOX, ComboBoxProc, CS_PUBLIC | CS_SIZEREDRAW | CS_CLIPCHILDREN},
      {WC_SCROLLBAR, ScrollBarProc, CS_PUBLIC | CS_SIZEREDRAW},
      {WC_MLE, MleProc, CS_PUBLIC | CS_SIZEREDRAW | CS_CLIPCHILDREN},
      {WC_NOTEBOOK, NotebookProc, CS_PUBLIC | CS_SIZEREDRAW | CS_CLIPCHILDREN},
      {WC_MENU, MenuProc, CS_PUBLIC | CS_SIZEREDRAW | CS_SAVEBITS},
  };
  bool ok = true;
  // every public class keeps the application's user word (QWL_USER), as frames and dialogs need
  for (auto &c : classes) ok = WinRegisterClass(hab, c.name, c.proc, c.style, 4) && ok;
  g_registered = ok;
  if (ok)
    WinSetHook(hab, NULLHANDLE, HK_INPUT, reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(AccelInputHook)), 0);
  if (!g_stopHook) {
    g_stopHook = true;
    pmwin::AtWorkstationStop([] {
      {
        // the window manager runs these once per stop: register again at the next start
        std::lock_guard<std::mutex> g2(g_regLock);
        g_registered = false;
        g_stopHook = false;
      }
      CloseMenus();
      std::lock_guard<std::mutex> g3(StateLock());
      StateMap().clear();
    });
  }
}

// ---- window helpers --------------------------------------------------------------------------------------
ULONG Style(HWND hwnd) { return WinQueryWindowULong(hwnd, QWL_STYLE); }
USHORT Id(HWND hwnd) { return WinQueryWindowUShort(hwnd, QWS_ID); }
HWND Owner(HWND hwnd) { return WinQueryWindow(hwnd, QW_OWNER); }
HWND Parent(HWND hwnd) { return WinQueryWindow(hwnd, QW_PARENT); }
HAB Hab() { return pmwin::CurrentAnchor(); }

RECTL ClientRect(HWND hwnd) {
  RECTL r{0, 0, 0, 0};
  WinQueryWindowRect(hwnd, &r);
  return r;
}

MRESULT Notify(HWND hwnd, USHORT code, MPARAM mp2) {
  HWND owner = Owner(hwnd);
  if (!owner) return 0;
  return WinSendMsg(owner, WM_CONTROL, MPFROM2SHORT(Id(hwnd), code), mp2);
}

MRESULT PassToOwner(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND owner = Owner(hwnd);
  if (owner && owner != pmwin::DesktopWindow()) return WinSendMsg(owner, msg, mp1, mp2);
  return 0;
}

bool HandleTextParams(ULONG msg, MPARAM mp1, std::string *text, ULONG limit, MRESULT *result) {
  if (msg != WM_SETWINDOWPARAMS && msg != WM_QUERYWINDOWPARAMS) return false;
  auto *wp = static_cast<PWNDPARAMS>(PVOIDFROMMP(mp1));
  if (!wp) {
    *result = (MRESULT)FALSE;
    return true;
  }
  if (msg == WM_SETWINDOWPARAMS) {
    if (wp->fsStatus & WPM_TEXT) {
      size_t n = 0;
      if (wp->pszText) {
        n = (wp->fsStatus & WPM_CCHTEXT) ? wp->cchText : std::strlen(wp->pszText);
        if (n > limit) n = limit;
        // a text with an early zero ends there
        n = strnlen(wp->pszText, n);
      }
      text->assign(wp->pszText ? wp->pszText : "", n);
    }
    *result = (MRESULT)TRUE;
    return true;
  }
  // query: with a buffer, cchText is its size on entry and the length copied on return
  if ((wp->fsStatus & WPM_TEXT) && wp->pszText && wp->cchText > 0) {
    size_t n = std::min<size_t>(text->size(), wp->cchText - 1);
    std::memcpy(wp->pszText, text->data(), n);
    wp->pszText[n] = 0;
    wp->cchText = (ULONG)n;
  } else if (wp->fsStatus & WPM_CCHTEXT) {
    wp->cchText = (ULONG)text->size();
  }
  *result = (MRESULT)TRUE;
  return true;
}

std::string CreateText(MPARAM mp2) {
  auto *cs = static_cast<PCREATESTRUCT>(PVOIDFROMMP(mp2));
  if (!cs || !cs->pszText) return std::string();
  return std::string(cs->pszText, strnlen(cs->pszText, 65535));
}

bool HasFocus(HWND hwnd) { return hwnd && WinQueryFocus(HWND_DESKTOP) == hwnd; }
bool IsEnabled(HWND hwnd) { return WinIsWindowEnabled(hwnd) != FALSE; }

bool IsDescendant(HWND hwnd, HWND ancestor) {
  for (int depth = 0; hwnd && depth < 64; ++depth) {
    if (hwnd == ancestor) return true;
    HWND p = Parent(hwnd);
    if (p == hwnd) break;
    hwnd = p;
  }
  return false;
}

Key DecodeChar(MPARAM mp1, MPARAM mp2) {
  Key k;
  k.fs = SHORT1FROMMP(mp1);
  k.repeat = CHAR3FROMMP(mp1);
  k.scan = CHAR4FROMMP(mp1);
  k.ch = SHORT1FROMMP(mp2);
  k.vk = SHORT2FROMMP(mp2);
  return k;
}

// ---- fonts -----------------------------------------------------------------------------------------------
std::string WindowFont(HWND hwnd) {
  char buf[64] = {0};
  ULONG id = 0;
  ULONG n = WinQueryPresParam(hwnd, PP_FONTNAMESIZE, 0, &id, sizeof buf - 1, buf, 0);
  if (n > 0 && n < sizeof buf) {
    buf[n] = 0;
    if (buf[0]) return std::string(buf, strnlen(buf, n));
  }
  return "8.Helv";
}

FontInfo FontFor(const std::string &nameSize) {
  static std::mutex m;
  static std::map<std::string, FontInfo> cache;
  {
    std::lock_guard<std::mutex> g(m);
    auto it = cache.find(nameSize);
    if (it != cache.end()) return it->second;
  }
  FontInfo fi;
  HPS hps = WinGetScreenPS(HWND_DESKTOP);
  if (hps) {
    FONTMETRICS fm;
    std::memset(&fm, 0, sizeof fm);
    if (GpiSetFontNameSize(hps, nameSize.c_str()) && GpiQueryFontMetrics(hps, sizeof fm, &fm)) {
      if (fm.lMaxBaselineExt > 0 && fm.lMaxBaselineExt < 200) {
        fi.height = fm.lMaxBaselineExt;
        fi.ascent = fm.lMaxAscender > 0 ? fm.lMaxAscender : fi.height * 3 / 4;
        fi.descent = fm.lMaxDescender > 0 ? fm.lMaxDescender : fi.height - fi.ascent;
        if (fm.lAveCharWidth > 0 && fm.lAveCharWidth < 100) fi.avgWidth = fm.lAveCharWidth;
        std::lock_guard<std::mutex> g(m);
        cache[nameSize] = fi;
      }
    }
    WinReleasePS(hps);
  }
  return fi;
}

void SelectFont(HPS hps, HWND hwnd) {
  GpiSetFontNameSize(hps, WindowFont(hwnd).c_str());
  // Everything the controls draw is given in RGB.
  GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
}

LONG TextWidth(HPS hps, const std::string &s) {
  if (s.empty()) return 0;
  POINTL pts[TXTBOX_COUNT];
  std::memset(pts, 0, sizeof pts);
  if (!GpiQueryTextBox(hps, (LONG)s.size(), s.data(), TXTBOX_COUNT, pts)) return (LONG)s.size() * 6;
  return pts[TXTBOX_CONCAT].x;
}

LONG Sys(LONG clr) {
  LONG v = WinQuerySysColor(HWND_DESKTOP, clr, 0);
  if (v < 0) {
    switch (clr) {
      case SYSCLR_WINDOWTEXT:
      case SYSCLR_MENUTEXT:
      case SYSCLR_WINDOWSTATICTEXT:
      case SYSCLR_OUTPUTTEXT: return 0x000000;
      case SYSCLR_WINDOW:
      case SYSCLR_ENTRYFIELD:
      case SYSCLR_MENU: return 0xffffff;
      case SYSCLR_ACTIVETITLE: return 0x000080;
      case SYSCLR_HILITEBACKGROUND: return 0x000080;
      case SYSCLR_HILITEFOREGROUND:
      case SYSCLR_ACTIVETITLETEXT: return 0xffffff;
      default: return 0xcccccc;
    }
  }
  return v & 0xffffff;
}

LONG IndexToRgb(LONG c) {
  static const LONG table[16] = {0xffffff, 0x0000ff, 0xff0000, 0xff00ff, 0x00ff00, 0x00ffff, 0xffff00, 0x000000,
                                 0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xcccccc};
  if (c == CLR_WHITE) return 0xffffff;
  if (c == CLR_BLACK) return 0x000000;
  if (c < 0) return Sys(c);
  if (c < 16) return table[c];
  return c & 0xffffff;
}

LONG PresColor(HWND hwnd, ULONG ppRgb, ULONG ppIndex, LONG def) {
  ULONG id = 0;
  LONG v = 0;
  ULONG n = WinQueryPresParam(hwnd, ppRgb, ppIndex, &id, sizeof v, &v, QPF_NOINHERIT | QPF_ID2COLORINDEX);
  if (n == sizeof v) {
    if (id == ppIndex) return IndexToRgb(v);
    return v & 0xffffff;
  }
  return def;
}

// ---- drawing ---------------------------------------------------------------------------------------------
void Fill(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG clr) {
  if (x1 <= x0 || y1 <= y0) return;
  RECTL r{x0, y0, x1, y1};
  WinFillRect(hps, &r, clr);
}
void HLine(HPS hps, LONG x0, LONG x1, LONG y, LONG clr) { Fill(hps, x0, y, x1, y + 1, clr); }
void VLine(HPS hps, LONG x, LONG y0, LONG y1, LONG clr) { Fill(hps, x, y0, x + 1, y1, clr); }

void FrameRect(HPS hps, const RECTL &r, LONG clr) {
  HLine(hps, r.xLeft, r.xRight, r.yBottom, clr);
  HLine(hps, r.xLeft, r.xRight, r.yTop - 1, clr);
  VLine(hps, r.xLeft, r.yBottom, r.yTop, clr);
  VLine(hps, r.xRight - 1, r.yBottom, r.yTop, clr);
}

void Frame3D(HPS hps, const RECTL &r0, bool raised, LONG width) {
  LONG light = 0xffffff, dark = 0x808080;
  if (!raised) std::swap(light, dark);
  RECTL r = r0;
  for (LONG i = 0; i < width; ++i) {
    HLine(hps, r.xLeft, r.xRight, r.yTop - 1, light);
    VLine(hps, r.xLeft, r.yBottom, r.yTop, light);
    HLine(hps, r.xLeft, r.xRight, r.yBottom, dark);
    VLine(hps, r.xRight - 1, r.yBottom, r.yTop, dark);
    r.xLeft++, r.yBottom++, r.xRight--, r.yTop--;
  }
}

void FocusRect(HPS hps, const RECTL &r) {
  // dotted outline
  for (LONG x = r.xLeft; x < r.xRight; x += 2) {
    Fill(hps, x, r.yBottom, x + 1, r.yBottom + 1, 0x000000);
    Fill(hps, x, r.yTop - 1, x + 1, r.yTop, 0x000000);
  }
  for (LONG y = r.yBottom; y < r.yTop; y += 2) {
    Fill(hps, r.xLeft, y, r.xLeft + 1, y + 1, 0x000000);
    Fill(hps, r.xRight - 1, y, r.xRight, y + 1, 0x000000);
  }
}

namespace {
std::string StripMnemonic(const std::string &t, size_t *markAt) {
  std::string out;
  *markAt = std::string::npos;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '~' && i + 1 < t.size()) {
      if (t[i + 1] == '~') {
        out += '~';
        ++i;
        continue;
      }
      if (*markAt == std::string::npos) *markAt = out.size();
      continue;
    }
    if (t[i] == '\t') break;  // accelerator column is drawn separately
    out += t[i];
  }
  return out;
}
}  // namespace

std::string WithoutMnemonic(const std::string &text) {
  size_t at;
  return StripMnemonic(text, &at);
}

char MnemonicOf(const std::string &text) {
  size_t at;
  std::string s = StripMnemonic(text, &at);
  if (at == std::string::npos || at >= s.size()) return 0;
  char c = s[at];
  if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return c;
}

LONG MnemonicTextWidth(HPS hps, const std::string &text) {
  size_t at;
  return TextWidth(hps, StripMnemonic(text, &at));
}

void DrawMnemonicText(HPS hps, const std::string &text, RECTL r, LONG fg, ULONG dt) {
  size_t at;
  std::string s = StripMnemonic(text, &at);
  if (s.empty()) return;
  RECTL rr = r;
  WinDrawText(hps, (LONG)s.size(), s.data(), &rr, fg, 0, dt & ~(ULONG)(DT_ERASERECT | DT_QUERYEXTENT));
  if (at != std::string::npos && at < s.size()) {
    // underline the marked character: measure where the text landed
    RECTL ext = r;
    WinDrawText(hps, (LONG)s.size(), s.data(), &ext, fg, 0, (dt | DT_QUERYEXTENT) & ~(ULONG)DT_ERASERECT);
    LONG x0 = ext.xLeft + TextWidth(hps, s.substr(0, at));
    LONG x1 = ext.xLeft + TextWidth(hps, s.substr(0, at + 1));
    LONG y = ext.yBottom + 1;
    HLine(hps, x0, x1, y, fg);
  }
}

void DrawArrow(HPS hps, const RECTL &r, int dir, LONG clr) {
  LONG w = r.xRight - r.xLeft, h = r.yTop - r.yBottom;
  LONG size = std::min(w, h) / 3;
  if (size < 2) size = 2;
  LONG cx = r.xLeft + w / 2, cy = r.yBottom + h / 2;
  for (LONG i = 0; i < size; ++i) {
    switch (dir) {
      case 0:  // up: widest at the bottom
        HLine(hps, cx - (size - 1 - i), cx + (size - i), cy - size / 2 + i, clr);
        break;
      case 1:  // down
        HLine(hps, cx - (size - 1 - i), cx + (size - i), cy + size / 2 - i, clr);
        break;
      case 2:  // left: widest at the right
        VLine(hps, cx + size / 2 - i, cy - (size - 1 - i), cy + (size - i), clr);
        break;
      default:  // right
        VLine(hps, cx - size / 2 + i, cy - (size - 1 - i), cy + (size - i), clr);
        break;
    }
  }
}

}  // namespace pmctl
