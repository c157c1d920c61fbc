// Combination box (WC_COMBOBOX): an entry field with a list, simple, drop-down or drop-down list.
// The drop-down list is a top-level list box shown under the field; the box itself is as high as the field.
#include "ctlint.h"

#include <algorithm>

namespace pmctl {

namespace {

const USHORT kEditId = 0x029a;
const USHORT kListId = 0x029b;

struct CbState : State {
  HWND edit = NULLHANDLE;
  HWND list = NULLHANDLE;
  LONG listHeight = 0;  // height of the dropped list
  bool shown = false;
  bool resizing = false;
  bool pressing = false;
};

ULONG Kind(HWND hwnd) { return Style(hwnd) & (CBS_SIMPLE | CBS_DROPDOWN | CBS_DROPDOWNLIST); }

LONG FieldHeight(HWND hwnd) { return FontFor(WindowFont(hwnd)).height + 8; }
LONG ButtonWidth(HWND hwnd) { return Kind(hwnd) == CBS_SIMPLE ? 0 : PMCTL_CXVSCROLL + 2; }

void LayoutChildren(HWND hwnd, CbState *st) {
  RECTL r = ClientRect(hwnd);
  LONG fh = FieldHeight(hwnd);
  if (Kind(hwnd) == CBS_SIMPLE) {
    LONG h = r.yTop - r.yBottom;
    fh = std::min(fh, h);
    WinSetWindowPos(st->edit, HWND_TOP, 0, h - fh, r.xRight, fh, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    WinSetWindowPos(st->list, HWND_TOP, 0, 0, r.xRight, std::max<LONG>(0, h - fh), SWP_MOVE | SWP_SIZE | SWP_SHOW);
    return;
  }
  WinSetWindowPos(st->edit, HWND_TOP, 0, 0, std::max<LONG>(0, r.xRight - ButtonWidth(hwnd)), r.yTop,
                  SWP_MOVE | SWP_SIZE | SWP_SHOW);
}

void ShowList(HWND hwnd, CbState *st, bool show) {
  if (Kind(hwnd) == CBS_SIMPLE || show == st->shown) return;
  if (show) {
    RECTL r = ClientRect(hwnd);
    POINTL p{0, 0};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    LONG h = std::max<LONG>(st->listHeight, FontFor(WindowFont(hwnd)).height * 3 + 8);
    LONG y = p.y - h;
    if (y < 0) y = p.y + r.yTop;  // no room below: open upwards
    st->shown = true;
    WinSetWindowPos(st->list, HWND_TOP, p.x, y, r.xRight, h, SWP_MOVE | SWP_SIZE | SWP_ZORDER | SWP_SHOW);
    LONG sel = (SHORT)SHORT1FROMMR(WinSendMsg(st->list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
    if (sel >= 0) WinSendMsg(st->list, LM_SETTOPINDEX, MPFROMLONG(sel), 0);
    WinSetCapture(HWND_DESKTOP, NULLHANDLE);
    Notify(hwnd, CBN_SHOWLIST, MPFROMHWND(hwnd));
  } else {
    st->shown = false;
    WinShowWindow(st->list, FALSE);
  }
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

void TakeSelection(HWND, CbState *st) {
  LONG sel = (SHORT)SHORT1FROMMR(WinSendMsg(st->list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
  if (sel < 0) return;
  char buf[1024];
  WinSendMsg(st->list, LM_QUERYITEMTEXT, MPFROM2SHORT(sel, sizeof buf), MPFROMP(buf));
  WinSetWindowText(st->edit, buf);
  WinSendMsg(st->edit, EM_SETSEL, MPFROM2SHORT(0, 0x7fff), 0);
}

void Paint(HWND hwnd, CbState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, Sys(SYSCLR_DIALOGBACKGROUND));
  LONG bw = ButtonWidth(hwnd);
  if (bw) {
    RECTL b{r.xRight - bw, r.yBottom, r.xRight, r.yTop};
    Fill(hps, b.xLeft, b.yBottom, b.xRight, b.yTop, Sys(SYSCLR_BUTTONMIDDLE));
    Frame3D(hps, b, !st->pressing, 2);
    DrawArrow(hps, b, 1, IsEnabled(hwnd) ? 0x000000 : 0x909090);
  }
  WinEndPaint(hps);
}

void Step(HWND hwnd, CbState *st, LONG d) {
  LONG n = (SHORT)SHORT1FROMMR(WinSendMsg(st->list, LM_QUERYITEMCOUNT, 0, 0));
  if (n <= 0) return;
  LONG sel = (SHORT)SHORT1FROMMR(WinSendMsg(st->list, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), 0));
  LONG to = sel < 0 ? 0 : std::max<LONG>(0, std::min<LONG>(n - 1, sel + d));
  WinSendMsg(st->list, LM_SELECTITEM, MPFROMLONG(to), MPFROMLONG(TRUE));
  if (!st->shown) TakeSelection(hwnd, st);
}

// The dropped list closes when a click in it ends, taking the item clicked.
const USHORT kPicked = 0x7f01;
MRESULT EXPENTRY DropListProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MRESULT r = ListBoxProc(hwnd, msg, mp1, mp2);
  if (msg == WM_BUTTON1UP) {
    HWND cb = Owner(hwnd);
    if (cb) WinPostMsg(cb, WM_CONTROL, MPFROM2SHORT(kListId, kPicked), MPFROMHWND(hwnd));
  }
  return r;
}

using M = Msg<CbState>;

MRESULT OnCreate(HWND hwnd, CbState *st, MPARAM mp1, MPARAM mp2) {
  auto *cs = static_cast<PCREATESTRUCT>(PVOIDFROMMP(mp2));
  ULONG kind = Kind(hwnd);
  ULONG efStyle = WS_VISIBLE | ES_AUTOSCROLL | ES_MARGIN | (kind == CBS_DROPDOWNLIST ? ES_READONLY : 0);
  st->edit = WinCreateWindow(hwnd, WC_ENTRYFIELD, cs && cs->pszText ? cs->pszText : "", efStyle, 0, 0, 0, 0, hwnd,
                             HWND_TOP, kEditId, nullptr, nullptr);
  if (kind == CBS_SIMPLE) {
    st->list =
        WinCreateWindow(hwnd, WC_LISTBOX, "", WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP, kListId, nullptr, nullptr);
  } else {
    st->list = WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, "", WS_SAVEBITS, 0, 0, 0, 0, hwnd, HWND_TOP, kListId,
                               nullptr, nullptr);
    if (st->list) WinSubclassWindow(st->list, DropListProc);
    if (cs) {
      LONG fh = FieldHeight(hwnd);
      st->listHeight = std::max<LONG>(0, cs->cy - fh);
    }
  }
  if (!st->edit || !st->list) return (MRESULT)TRUE;  // fails the creation
  return 0;
}

void OnDestroy(HWND hwnd, CbState *st) {
  if (st && st->list && Kind(hwnd) != CBS_SIMPLE) WinDestroyWindow(st->list);
}

MRESULT OnSize(const M &m) {
  CbState *st = m.st;
  HWND hwnd = m.hwnd;
  if (!st->resizing && Kind(hwnd) != CBS_SIMPLE) {
    // keep the top edge and shrink to the field; what lies below is the dropped list's height
    SWP swp;
    WinQueryWindowPos(hwnd, &swp);
    LONG fh = FieldHeight(hwnd);
    if (swp.cy > fh) {
      st->listHeight = swp.cy - fh;
      st->resizing = true;
      WinSetWindowPos(hwnd, NULLHANDLE, swp.x, swp.y + swp.cy - fh, swp.cx, fh, SWP_MOVE | SWP_SIZE);
      st->resizing = false;
    }
  }
  LayoutChildren(hwnd, st);
  return 0;
}

MRESULT OnPaint(const M &m) {
  CbState *st = m.st;
  HWND hwnd = m.hwnd;
  Paint(hwnd, st);
  return 0;
}

MRESULT OnWindowParams(const M &m) {
  CbState *st = m.st;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  return WinSendMsg(st->edit, msg, mp1, mp2);
}

MRESULT OnSetFocus(const M &m) {
  CbState *st = m.st;
  MPARAM mp2 = m.mp2;
  if (SHORT1FROMMP(mp2)) WinSetFocus(HWND_DESKTOP, st->edit);
  return 0;
}

MRESULT OnEnable(const M &m) {
  CbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  WinEnableWindow(st->edit, SHORT1FROMMP(mp1));
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnButton1(const M &m) {
  CbState *st = m.st;
  HWND hwnd = m.hwnd;
  if (IsEnabled(hwnd)) {
    WinSetFocus(HWND_DESKTOP, st->edit);
    ShowList(hwnd, st, !st->shown);
  }
  return (MRESULT)TRUE;
}

MRESULT OnShowList(const M &m) {
  CbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  ShowList(hwnd, st, SHORT1FROMMP(mp1) != 0);
  return (MRESULT)TRUE;
}

MRESULT OnIsListShowing(const M &m) {
  CbState *st = m.st;
  HWND hwnd = m.hwnd;
  return (MRESULT)(uintptr_t)(Kind(hwnd) == CBS_SIMPLE || st->shown);
}

MRESULT OnControl(const M &m) {
  CbState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
  if (id == kEditId) {
    if (code == EN_CHANGE) Notify(hwnd, CBN_EFCHANGE, MPFROMHWND(hwnd));
    else if (code == EN_SCROLL) Notify(hwnd, CBN_EFSCROLL, MPFROMHWND(hwnd));
    else if (code == EN_KILLFOCUS && st->shown) {
      HWND f = WinQueryFocus(HWND_DESKTOP);
      if (f != st->list) ShowList(hwnd, st, false);
    }
  } else if (id == kListId) {
    if (code == LN_SELECT) {
      // a selection, by the user or by LM_SELECTITEM, shows in the field
      TakeSelection(hwnd, st);
      Notify(hwnd, CBN_LBSELECT, MPFROMHWND(hwnd));
    } else if (code == kPicked) {
      if (st->shown) {
        TakeSelection(hwnd, st);
        ShowList(hwnd, st, false);
        WinSetFocus(HWND_DESKTOP, st->edit);
      }
    } else if (code == LN_ENTER) {
      TakeSelection(hwnd, st);
      if (st->shown) {
        ShowList(hwnd, st, false);
        WinSetFocus(HWND_DESKTOP, st->edit);
      }
      Notify(hwnd, CBN_ENTER, MPFROMHWND(hwnd));
    } else if (code == LN_KILLFOCUS && st->shown) {
      HWND f = WinQueryFocus(HWND_DESKTOP);
      if (f != st->edit) ShowList(hwnd, st, false);
    } else if (code == LN_SCROLL) {
      Notify(hwnd, CBN_LBSCROLL, MPFROMHWND(hwnd));
    }
  }
  return 0;
}

MRESULT OnChar(const M &m) {
  CbState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  // keys the field or the list did not use
  Key k = DecodeChar(mp1, mp2);
  if (!k.up() && (k.fs & KC_VIRTUALKEY)) {
    bool alt = k.fs & KC_ALT;
    if ((alt && k.vk == VK_DOWN) || k.vk == VK_F4) {
      ShowList(hwnd, st, !st->shown);
      if (st->shown) WinSetFocus(HWND_DESKTOP, st->list);
      return (MRESULT)TRUE;
    }
    if (!alt && (k.vk == VK_DOWN || k.vk == VK_UP)) {
      Step(hwnd, st, k.vk == VK_DOWN ? 1 : -1);
      return (MRESULT)TRUE;
    }
    if (st->shown && (k.vk == VK_ESC || k.vk == VK_NEWLINE || k.vk == VK_ENTER)) {
      if (k.vk != VK_ESC) TakeSelection(hwnd, st);
      ShowList(hwnd, st, false);
      WinSetFocus(HWND_DESKTOP, st->edit);
      return (MRESULT)TRUE;
    }
  }
  return PassToOwner(hwnd, msg, mp1, mp2);
}

MRESULT Dispatch(const M &m) {
  CbState *st = m.st;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  if (msg >= LM_QUERYITEMCOUNT && msg <= LM_DELETEALL) return WinSendMsg(st->list, msg, mp1, mp2);
  if (msg >= EM_QUERYCHANGED && msg <= EM_SETINSERTMODE) return WinSendMsg(st->edit, msg, mp1, mp2);
  switch (m.msg) {
    case WM_SIZE: return OnSize(m);
    case WM_PAINT: return OnPaint(m);
    case WM_SETWINDOWPARAMS:
    case WM_QUERYWINDOWPARAMS: return OnWindowParams(m);
    case WM_SETFOCUS: return OnSetFocus(m);
    case WM_QUERYDLGCODE: return MRFROMLONG(DLGC_ENTRYFIELD);
    case WM_ENABLE: return OnEnable(m);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: return OnButton1(m);
    case CBM_SHOWLIST: return OnShowList(m);
    case CBM_ISLISTSHOWING: return OnIsListShowing(m);
    case CBM_HILITE: return (MRESULT)FALSE;
    case WM_CONTROL: return OnControl(m);
    case WM_CHAR: return OnChar(m);
    default: return m.Default();
  }
}

const ControlClass<CbState> kComboBox = {Get<CbState>, OnCreate, OnDestroy, Dispatch};

}  // namespace

MRESULT EXPENTRY ComboBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kComboBox, hwnd, msg, mp1, mp2);
}

}  // namespace pmctl
