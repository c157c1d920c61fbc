// Notebook (WC_NOTEBOOK): pages with major tabs along the top, a status line, and page buttons. Each page
// is a window (usually a dialog) that the notebook places and shows while its page is on top.
#include "ctlint.h"

#include <algorithm>
#include <cstring>

namespace pmctl {

namespace {

const LONG kMaxPages = 1000;

struct Page {
  ULONG id = 0;
  USHORT style = 0;
  std::string tab, status;
  HWND hwnd = NULLHANDLE;
  ULONG data = 0;
};

struct NbState : State {
  std::vector<Page> pages;
  ULONG nextId = 1;
  LONG top = -1;
  LONG tabCx = 100, tabCy = 24, btnCx = 24, btnCy = 24;
  LONG pageBg = -1, tabBg = -1;
};

LONG IndexOf(NbState *st, ULONG id) {
  for (LONG i = 0; i < (LONG)st->pages.size(); ++i)
    if (st->pages[(size_t)i].id == id) return i;
  return -1;
}

bool HasStatus(NbState *st) {
  for (auto &p : st->pages)
    if (p.style & BKA_STATUSTEXTON) return true;
  return false;
}

LONG StatusHeight(HWND hwnd, NbState *st) {
  LONG h = FontFor(WindowFont(hwnd)).height + 4;
  return std::max(h, HasStatus(st) ? st->btnCy + 4 : st->btnCy + 4);
}

RECTL PageRect(HWND hwnd, NbState *st) {
  RECTL r = ClientRect(hwnd);
  RECTL p{r.xLeft + 4, r.yBottom + StatusHeight(hwnd, st) + 2, r.xRight - 4, r.yTop - st->tabCy - 4};
  if (p.xRight < p.xLeft) p.xRight = p.xLeft;
  if (p.yTop < p.yBottom) p.yTop = p.yBottom;
  return p;
}

RECTL TabRect(HWND hwnd, NbState *st, LONG i) {
  RECTL r = ClientRect(hwnd);
  LONG x = r.xLeft + 4 + i * (st->tabCx + 2);
  return RECTL{x, r.yTop - st->tabCy - 2, x + st->tabCx, r.yTop};
}

void ButtonRects(HWND hwnd, NbState *st, RECTL *prev, RECTL *next) {
  RECTL r = ClientRect(hwnd);
  LONG y = r.yBottom + 2;
  *next = RECTL{r.xRight - 4 - st->btnCx, y, r.xRight - 4, y + st->btnCy};
  *prev = RECTL{next->xLeft - 2 - st->btnCx, y, next->xLeft - 2, y + st->btnCy};
}

void PlacePages(HWND hwnd, NbState *st) {
  RECTL pr = PageRect(hwnd, st);
  for (LONG i = 0; i < (LONG)st->pages.size(); ++i) {
    Page &p = st->pages[(size_t)i];
    if (!p.hwnd || !WinIsWindow(Hab(), p.hwnd)) continue;
    bool top = i == st->top;
    ULONG fl = top ? SWP_SHOW | SWP_ZORDER : SWP_HIDE;
    fl |= SWP_MOVE;
    if (p.style & BKA_AUTOPAGESIZE) fl |= SWP_SIZE;
    if (!top) {
      WinShowWindow(p.hwnd, FALSE);
      continue;
    }
    WinSetWindowPos(p.hwnd, HWND_TOP, pr.xLeft, pr.yBottom, pr.xRight - pr.xLeft, pr.yTop - pr.yBottom, fl);
  }
}

void Turn(HWND hwnd, NbState *st, LONG to) {
  if (to < 0 || to >= (LONG)st->pages.size() || to == st->top) return;
  PAGESELECTNOTIFY psn{hwnd, st->top >= 0 ? st->pages[(size_t)st->top].id : 0, st->pages[(size_t)to].id};
  Notify(hwnd, BKN_PAGESELECTEDPENDING, MPFROMP(&psn));
  if (psn.ulPageIdNew == 0) return;  // the owner vetoed
  bool focusInPage = false;
  if (st->top >= 0) {
    HWND old = st->pages[(size_t)st->top].hwnd;
    HWND f = WinQueryFocus(HWND_DESKTOP);
    focusInPage = old && f && IsDescendant(f, old);
  }
  st->top = to;
  PlacePages(hwnd, st);
  if (focusInPage) WinSetFocus(HWND_DESKTOP, hwnd);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  Notify(hwnd, BKN_PAGESELECTED, MPFROMP(&psn));
}

void Paint(HWND hwnd, NbState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  LONG dlgBg = Sys(SYSCLR_DIALOGBACKGROUND);
  LONG pageBg = st->pageBg >= 0 ? st->pageBg : dlgBg;
  LONG tabBg = st->tabBg >= 0 ? st->tabBg : dlgBg;
  Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, dlgBg);
  RECTL body{r.xLeft, r.yBottom, r.xRight, r.yTop - st->tabCy - 2};
  Fill(hps, body.xLeft, body.yBottom, body.xRight, body.yTop, pageBg);
  Frame3D(hps, body, true, 2);
  LONG fg = Sys(SYSCLR_WINDOWTEXT);
  for (LONG i = 0; i < (LONG)st->pages.size(); ++i) {
    RECTL t = TabRect(hwnd, st, i);
    if (t.xLeft >= r.xRight) break;
    bool top = i == st->top;
    if (top) t.yBottom -= 2;  // joins the page
    Fill(hps, t.xLeft, t.yBottom, t.xRight, t.yTop, top ? pageBg : tabBg);
    HLine(hps, t.xLeft, t.xRight, t.yTop - 1, 0xffffff);
    VLine(hps, t.xLeft, t.yBottom, t.yTop, 0xffffff);
    VLine(hps, t.xRight - 1, t.yBottom, t.yTop, 0x808080);
    const std::string &s = st->pages[(size_t)i].tab;
    RECTL tr{t.xLeft + 3, t.yBottom, t.xRight - 3, t.yTop};
    DrawMnemonicText(hps, s, tr, fg, DT_CENTER | DT_VCENTER);
    if (top && HasFocus(hwnd)) {
      RECTL f{t.xLeft + 2, t.yBottom + 3, t.xRight - 2, t.yTop - 2};
      FocusRect(hps, f);
    }
  }
  if (st->top >= 0) {
    const std::string &s = st->pages[(size_t)st->top].status;
    if ((st->pages[(size_t)st->top].style & BKA_STATUSTEXTON) && !s.empty()) {
      RECTL sr{r.xLeft + 6, r.yBottom + 2, r.xRight - 2 * st->btnCx - 12, r.yBottom + StatusHeight(hwnd, st)};
      WinDrawText(hps, (LONG)s.size(), s.data(), &sr, fg, 0, DT_LEFT | DT_VCENTER);
    }
  }
  RECTL prev, next;
  ButtonRects(hwnd, st, &prev, &next);
  for (int b = 0; b < 2; ++b) {
    RECTL br = b ? next : prev;
    Fill(hps, br.xLeft, br.yBottom, br.xRight, br.yTop, Sys(SYSCLR_BUTTONMIDDLE));
    Frame3D(hps, br, true, 1);
    bool can = b ? st->top + 1 < (LONG)st->pages.size() : st->top > 0;
    DrawArrow(hps, br, b ? 3 : 2, can ? 0x000000 : 0x909090);
  }
  WinEndPaint(hps);
}

using M = Msg<NbState>;

MRESULT OnSize(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  PlacePages(hwnd, st);
  return 0;
}

MRESULT OnPaint(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  Paint(hwnd, st);
  return 0;
}

MRESULT OnSetFocus(const M &m) {
  HWND hwnd = m.hwnd;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnButton1Down(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  POINTL p{(SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1)};
  for (LONG i = 0; i < (LONG)st->pages.size(); ++i) {
    RECTL t = TabRect(hwnd, st, i);
    if (WinPtInRect(0, &t, &p)) {
      WinSetFocus(HWND_DESKTOP, hwnd);
      Turn(hwnd, st, i);
      return (MRESULT)TRUE;
    }
  }
  RECTL prev, next;
  ButtonRects(hwnd, st, &prev, &next);
  if (WinPtInRect(0, &prev, &p)) Turn(hwnd, st, st->top - 1);
  else if (WinPtInRect(0, &next, &p)) Turn(hwnd, st, st->top + 1);
  return (MRESULT)TRUE;
}

MRESULT OnChar(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  Key k = DecodeChar(mp1, mp2);
  if (!k.up() && (k.fs & KC_VIRTUALKEY)) {
    bool onTab = HasFocus(hwnd);
    if ((onTab && k.vk == VK_LEFT) || (k.vk == VK_PAGEUP && (k.fs & (KC_ALT | KC_CTRL)))) {
      Turn(hwnd, st, st->top - 1);
      return (MRESULT)TRUE;
    }
    if ((onTab && k.vk == VK_RIGHT) || (k.vk == VK_PAGEDOWN && (k.fs & (KC_ALT | KC_CTRL)))) {
      Turn(hwnd, st, st->top + 1);
      return (MRESULT)TRUE;
    }
    if (onTab && k.vk == VK_TAB && !(k.fs & KC_SHIFT) && st->top >= 0) {
      HWND page = st->pages[(size_t)st->top].hwnd;
      HWND first = page ? WinEnumDlgItem(page, NULLHANDLE, EDI_FIRSTTABITEM) : NULLHANDLE;
      if (first) {
        WinSetFocus(HWND_DESKTOP, first);
        return (MRESULT)TRUE;
      }
    }
  }
  return PassToOwner(hwnd, msg, mp1, mp2);
}

MRESULT OnInsertPage(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  if ((LONG)st->pages.size() >= kMaxPages) return 0;
  ULONG ref = LONGFROMMP(mp1);
  USHORT style = SHORT1FROMMP(mp2), order = SHORT2FROMMP(mp2);
  Page p;
  p.id = st->nextId++;
  p.style = style;
  LONG at = (LONG)st->pages.size();
  LONG ri = IndexOf(st, ref);
  if (order == BKA_FIRST) at = 0;
  else if (order == BKA_NEXT && ri >= 0) at = ri + 1;
  else if (order == BKA_PREV && ri >= 0) at = ri;
  st->pages.insert(st->pages.begin() + at, p);
  if (st->top >= at) st->top++;
  if (st->top < 0) st->top = 0;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return MRFROMLONG(p.id);
}

MRESULT OnDeletePage(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  USHORT how = SHORT1FROMMP(mp2);
  if (how == BKA_ALL) {
    st->pages.clear();
    st->top = -1;
  } else {
    LONG i = IndexOf(st, LONGFROMMP(mp1));
    if (i < 0) return (MRESULT)FALSE;
    if (st->pages[(size_t)i].hwnd) WinShowWindow(st->pages[(size_t)i].hwnd, FALSE);
    st->pages.erase(st->pages.begin() + i);
    if (st->top >= (LONG)st->pages.size()) st->top = (LONG)st->pages.size() - 1;
    else if (st->top > i) st->top--;
    PlacePages(hwnd, st);
  }
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnTurnToPage(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  LONG i = IndexOf(st, LONGFROMMP(mp1));
  if (i < 0) return (MRESULT)FALSE;
  Turn(hwnd, st, i);
  return (MRESULT)TRUE;
}

MRESULT OnQueryPageCount(const M &m) {
  NbState *st = m.st;
  return MRFROMSHORT((USHORT)st->pages.size());
}

MRESULT OnQueryPageId(const M &m) {
  NbState *st = m.st;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  USHORT what = SHORT1FROMMP(mp2);
  LONG n = (LONG)st->pages.size();
  if (n == 0) return 0;
  LONG ri = IndexOf(st, LONGFROMMP(mp1));
  LONG i = -1;
  switch (what) {
    case BKA_FIRST: i = 0; break;
    case BKA_LAST: i = n - 1; break;
    case BKA_TOP: i = st->top; break;
    case BKA_NEXT: i = ri >= 0 ? ri + 1 : -1; break;
    case BKA_PREV: i = ri >= 0 ? ri - 1 : -1; break;
    default: break;
  }
  if (i < 0 || i >= n) return 0;
  return MRFROMLONG(st->pages[(size_t)i].id);
}

MRESULT OnSetPageWindowHwnd(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  LONG i = IndexOf(st, LONGFROMMP(mp1));
  if (i < 0) return (MRESULT)FALSE;
  HWND w = HWNDFROMMP(mp2);
  st->pages[(size_t)i].hwnd = w;
  if (w && WinQueryWindow(w, QW_PARENT) != hwnd) WinSetParent(w, hwnd, FALSE);
  PlacePages(hwnd, st);
  return (MRESULT)TRUE;
}

MRESULT OnQueryPageWindowHwnd(const M &m) {
  NbState *st = m.st;
  MPARAM mp1 = m.mp1;
  LONG i = IndexOf(st, LONGFROMMP(mp1));
  return i < 0 ? 0 : MRFROMLONG(st->pages[(size_t)i].hwnd);
}

MRESULT OnSetPageText(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  LONG i = IndexOf(st, LONGFROMMP(mp1));
  if (i < 0) return (MRESULT)FALSE;
  const char *s = static_cast<const char *>(PVOIDFROMMP(mp2));
  std::string t(s ? s : "", s ? strnlen(s, 1024) : 0);
  if (msg == BKM_SETTABTEXT) st->pages[(size_t)i].tab = t;
  else st->pages[(size_t)i].status = t;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnQueryPageText(const M &m) {
  NbState *st = m.st;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  LONG i = IndexOf(st, LONGFROMMP(mp1));
  struct BookText {
    PSZ pString;
    ULONG textLen;
  };
  auto *bt = static_cast<BookText *>(PVOIDFROMMP(mp2));
  if (i < 0 || !bt || !bt->pString || bt->textLen == 0) return 0;
  const std::string &t = msg == BKM_QUERYTABTEXT ? st->pages[(size_t)i].tab : st->pages[(size_t)i].status;
  size_t n = std::min<size_t>(t.size(), bt->textLen - 1);
  std::memcpy(bt->pString, t.data(), n);
  bt->pString[n] = 0;
  return MRFROMLONG(n);
}

MRESULT OnSetPageData(const M &m) {
  NbState *st = m.st;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  LONG i = IndexOf(st, LONGFROMMP(mp1));
  if (i < 0) return (MRESULT)FALSE;
  st->pages[(size_t)i].data = LONGFROMMP(mp2);
  return (MRESULT)TRUE;
}

MRESULT OnQueryPageData(const M &m) {
  NbState *st = m.st;
  MPARAM mp1 = m.mp1;
  LONG i = IndexOf(st, LONGFROMMP(mp1));
  return i < 0 ? 0 : MRFROMLONG(st->pages[(size_t)i].data);
}

MRESULT OnSetDimensions(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  LONG cx = SHORT1FROMMP(mp1), cy = SHORT2FROMMP(mp1);
  switch (SHORT1FROMMP(mp2)) {
    case BKA_MAJORTAB:
      if (cx > 0) st->tabCx = std::min<LONG>(cx, 1000);
      if (cy > 0) st->tabCy = std::min<LONG>(cy, 200);
      break;
    case BKA_PAGEBUTTON:
      if (cx > 0) st->btnCx = std::min<LONG>(cx, 200);
      if (cy > 0) st->btnCy = std::min<LONG>(cy, 200);
      break;
    default:  // minor tabs are not drawn
      break;
  }
  PlacePages(hwnd, st);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnSetNotebookColors(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  LONG c = (LONG)LONGFROMMP(mp1);
  ULONG which = LONGFROMMP(mp2);
  LONG rgb = (which & 1) ? (c < 0 ? Sys(c) : c & 0xffffff) : (c & 0xffffff);
  if (c < 0 && c >= -60) rgb = Sys(c);
  switch (which) {
    case BKA_BACKGROUNDPAGECOLORINDEX:
    case BKA_BACKGROUNDPAGECOLOR: st->pageBg = rgb; break;
    case BKA_BACKGROUNDMAJORCOLORINDEX:
    case BKA_BACKGROUNDMAJORCOLOR: st->tabBg = rgb; break;
    default: break;
  }
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnCalcPageRect(const M &m) {
  NbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  auto *pr = static_cast<PRECTL>(PVOIDFROMMP(mp1));
  if (!pr) return (MRESULT)FALSE;
  *pr = PageRect(hwnd, st);
  return (MRESULT)TRUE;
}

MRESULT OnInvalidateTabs(const M &m) {
  HWND hwnd = m.hwnd;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT Dispatch(const M &m) {
  switch (m.msg) {
    case WM_SIZE: return OnSize(m);
    case WM_PAINT: return OnPaint(m);
    case WM_QUERYDLGCODE: return MRFROMLONG(0);
    case WM_SETFOCUS: return OnSetFocus(m);
    case WM_BUTTON1DOWN: return OnButton1Down(m);
    case WM_CHAR: return OnChar(m);
    case BKM_INSERTPAGE: return OnInsertPage(m);
    case BKM_DELETEPAGE: return OnDeletePage(m);
    case BKM_TURNTOPAGE: return OnTurnToPage(m);
    case BKM_QUERYPAGECOUNT: return OnQueryPageCount(m);
    case BKM_QUERYPAGEID: return OnQueryPageId(m);
    case BKM_SETPAGEWINDOWHWND: return OnSetPageWindowHwnd(m);
    case BKM_QUERYPAGEWINDOWHWND: return OnQueryPageWindowHwnd(m);
    case BKM_SETTABTEXT:
    case BKM_SETSTATUSLINETEXT: return OnSetPageText(m);
    case BKM_QUERYTABTEXT:
    case BKM_QUERYSTATUSLINETEXT: return OnQueryPageText(m);
    case BKM_SETPAGEDATA: return OnSetPageData(m);
    case BKM_QUERYPAGEDATA: return OnQueryPageData(m);
    case BKM_SETDIMENSIONS: return OnSetDimensions(m);
    case BKM_SETNOTEBOOKCOLORS: return OnSetNotebookColors(m);
    case BKM_CALCPAGERECT: return OnCalcPageRect(m);
    case BKM_INVALIDATETABS: return OnInvalidateTabs(m);
    default: return m.Default();
  }
}

const ControlClass<NbState> kNotebook = {Get<NbState>, nullptr, nullptr, Dispatch};

}  // namespace

MRESULT EXPENTRY NotebookProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kNotebook, hwnd, msg, mp1, mp2);
}

}  // namespace pmctl
