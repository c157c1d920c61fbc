// The dialog manager: dialogs from templates (resources or memory), modal loops, focus and tab order,
// group navigation with the arrow keys, Enter for the default button, Escape for Cancel, mnemonics.
#include "dialog.h"

#include <pmwinint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pmctl {

// ---- creation ------------------------------------------------------------------------------------------------
namespace {

struct Units {
  double x = 1.5, y = 1.625;
};

Units UnitsFor(const std::string &font) {
  FontInfo fi = FontFor(font);
  Units u;
  u.x = fi.avgWidth / 4.0;
  u.y = fi.height / 8.0;
  return u;
}

LONG Px(double v) { return (LONG)std::lround(v); }

}  // namespace

HWND CreateDialog(HWND parent, HWND owner, PFNWP proc, const DlgDesc &d, PVOID createParams) {
  EnsureRegistered();
  if (!pmwin::WorkstationRunning()) return NULLHANDLE;
  std::string font = d.font.empty() ? "8.Helv" : d.font;
  Units u = d.pixels ? Units{1.0, 1.0} : UnitsFor(font);
  // A dialog inside another window (a notebook page) has no frame controls and no border unless its
  // template asks for them; a top-level one has a title bar, system menu and dialog border.
  HWND parentWin = parent ? parent : HWND_DESKTOP;
  bool child = pmwin::Resolve(parentWin) != pmwin::DesktopWindow();
  ULONG fcf = d.fcfGiven ? d.fcf : child ? 0 : (FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER);
  ULONG style = d.styleGiven ? d.style : child ? 0 : (FS_DLGBORDER | WS_SAVEBITS);
  if (fcf & FCF_DLGBORDER) style |= FS_DLGBORDER;
  if (fcf & FCF_SIZEBORDER) style |= FS_SIZEBORDER;
  if (fcf & FCF_BORDER) style |= FS_BORDER;
  bool visible = style & WS_VISIBLE;
  style = (style & ~WS_VISIBLE) | WS_CLIPCHILDREN;
  LONG b = (style & FS_SIZEBORDER)  ? PMCTL_CXSIZEBORDER
           : (style & FS_DLGBORDER) ? PMCTL_CXDLGFRAME
           : (style & FS_BORDER)    ? PMCTL_CXBORDER
                                    : 0;
  LONG title = (fcf & (FCF_TITLEBAR | FCF_SYSMENU)) ? PMCTL_CYTITLEBAR : 0;
  LONG cw = Px(d.cx * u.x), ch = Px(d.cy * u.y);
  LONG fw = cw + 2 * b, fh = ch + 2 * b + title;
  LONG x = Px(d.x * u.x), y = Px(d.y * u.y);
  FRAMECDATA fcd;
  fcd.cb = sizeof fcd;
  fcd.flCreateFlags = fcf & (FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_MAXBUTTON | FCF_HIDEBUTTON |
                             FCF_DLGBORDER | FCF_SIZEBORDER | FCF_BORDER);
  fcd.hmodResources = (USHORT)d.hmod;
  fcd.idResources = (USHORT)d.id;
  HWND frame =
      WinCreateWindow(parentWin, WC_FRAME, d.title.c_str(), style, x, y, fw, fh,
                      owner == HWND_DESKTOP ? NULLHANDLE : owner, HWND_TOP, (ULONG)(USHORT)d.id, &fcd, nullptr);
  if (!frame) return NULLHANDLE;
  FrameState *fs = FrameOf(frame);
  if (!fs) {
    WinDestroyWindow(frame);
    return NULLHANDLE;
  }
  fs->dialog = true;
  WinSetPresParam(frame, PP_FONTNAMESIZE, (ULONG)font.size() + 1, (PVOID)font.c_str());
  for (const CtlDesc &c : d.controls) {
    ULONG cstyle = c.style;
    LONG cx = Px(c.x * u.x) + b, cy = Px(c.y * u.y) + b;
    LONG cwid = Px(c.cx * u.x), chgt = Px(c.cy * u.y);
    PCSZ cls = c.cls ? (PCSZ)c.cls : c.className.c_str();
    HWND w = WinCreateWindow(frame, cls, c.text.c_str(), cstyle, cx, cy, cwid, chgt, frame, HWND_BOTTOM,
                             (ULONG)(USHORT)c.id, nullptr, nullptr);
    if (!w) {
      WinDestroyWindow(frame);
      return NULLHANDLE;
    }
    if (!c.font.empty()) WinSetPresParam(w, PP_FONTNAMESIZE, (ULONG)c.font.size() + 1, (PVOID)c.font.c_str());
    for (auto &pc : c.colors) WinSetPresParam(w, pc.first, sizeof(LONG), (PVOID)&pc.second);
    if (c.cls == WC_BUTTON && (cstyle & BS_PRIMARYSTYLES) == BS_PUSHBUTTON && (cstyle & BS_DEFAULT) &&
        !fs->defButton)
      fs->defButton = w;
  }
  FormatFrame(frame);
  if (proc) WinSubclassWindow(frame, proc);
  else WinSubclassWindow(frame, WinDefDlgProc);
  HWND first = WinEnumDlgItem(frame, NULLHANDLE, EDI_FIRSTTABITEM);
  MRESULT r = WinSendMsg(frame, WM_INITDLG, MPFROMHWND(first), createParams);
  if (!WinIsWindow(Hab(), frame)) return NULLHANDLE;
  fs = FrameOf(frame);
  if (!fs) return NULLHANDLE;
  HWND f = WinQueryFocus(HWND_DESKTOP);
  if (r && f && IsDescendant(f, frame)) fs->savedFocus = f;
  else if (!fs->savedFocus || !IsDescendant(fs->savedFocus, frame)) fs->savedFocus = first;
  if (visible && !fs->dismissed) {
    WinShowWindow(frame, TRUE);
    if (parentWin == HWND_DESKTOP || parentWin == pmwin::DesktopWindow()) WinSetActiveWindow(HWND_DESKTOP, frame);
  }
  return frame;
}

bool IsDialog(HWND hwnd) {
  FrameState *fs = FrameOf(hwnd);
  return fs && fs->dialog;
}

HWND DialogOf(HWND hwnd) {
  HWND p = Parent(hwnd);
  for (int i = 0; p && i < 4; ++i, p = Parent(p))
    if (IsDialog(p)) return p;
  return NULLHANDLE;
}

namespace {

bool IsPushButton(HWND w) {
  ULONG code = LONGFROMMR(WinSendMsg(w, WM_QUERYDLGCODE, 0, 0));
  return code & DLGC_PUSHBUTTON;
}

std::vector<HWND> Items(HWND dlg) {
  std::vector<HWND> v;
  HWND w = WinQueryWindow(dlg, QW_TOP);
  for (int guard = 0; w && guard < 4096; ++guard) {
    USHORT id = Id(w);
    if (id < FID_SYSMENU || id > FID_CLIENT) v.push_back(w);
    w = WinQueryWindow(w, QW_NEXT);
  }
  return v;
}

bool Usable(HWND w) { return WinIsWindowVisible(w) && WinIsWindowEnabled(w); }

}  // namespace

void SetDefaultEmphasis(HWND dlg, HWND button) {
  FrameState *fs = FrameOf(dlg);
  if (!fs) return;
  HWND target = button ? button : fs->defButton;
  if (!button) {
    // focus left a push button: emphasis returns to the template's default unless another push button
    // has the focus now
    HWND f = WinQueryFocus(HWND_DESKTOP);
    if (f && Parent(f) == dlg && IsPushButton(f)) target = f;
  }
  for (HWND w : Items(dlg)) {
    if (!IsPushButton(w)) continue;
    bool want = w == target;
    bool has = Style(w) & BS_DEFAULT;
    if (want != has) WinSendMsg(w, BM_SETDEFAULT, MPFROMSHORT(want ? 1 : 0), 0);
  }
}

}  // namespace pmctl

// ---- API -------------------------------------------------------------------------------------------------------
using namespace pmctl;

namespace {

// The direct child of dlg that holds the focus (or is hwnd).
HWND ItemOf(HWND dlg, HWND w) {
  for (int i = 0; w && i < 64; ++i) {
    HWND p = Parent(w);
    if (p == dlg) return w;
    w = p;
  }
  return NULLHANDLE;
}

bool IsTopLevel(HWND hwnd) { return Parent(hwnd) == pmwin::DesktopWindow(); }

HWND DefaultButton(HWND dlg) {
  for (HWND w : Items(dlg))
    if ((Style(w) & BS_DEFAULT) && IsPushButton(w) && Usable(w)) return w;
  return NULLHANDLE;
}

// Moving in a group of radio buttons checks the new one, as PM does.
void FocusItem(HWND w, bool viaArrow) {
  WinSetFocus(HWND_DESKTOP, w);
  if (viaArrow) {
    ULONG code = LONGFROMMR(WinSendMsg(w, WM_QUERYDLGCODE, 0, 0));
    if ((code & DLGC_RADIOBUTTON) && (Style(w) & BS_PRIMARYSTYLES) == BS_AUTORADIOBUTTON)
      WinSendMsg(w, BM_CLICK, 0, 0);
  }
}

// Tab into a radio group lands on its checked button.
HWND CheckedInGroup(HWND dlg, HWND w) {
  ULONG code = LONGFROMMR(WinSendMsg(w, WM_QUERYDLGCODE, 0, 0));
  if (!(code & DLGC_RADIOBUTTON)) return w;
  HWND first = WinEnumDlgItem(dlg, w, EDI_FIRSTGROUPITEM);
  HWND g = first;
  for (int i = 0; g && i < 256; ++i) {
    if (Usable(g) && WinSendMsg(g, BM_QUERYCHECK, 0, 0)) return g;
    g = WinEnumDlgItem(dlg, g, EDI_NEXTGROUPITEM);
    if (g == first) break;
  }
  return w;
}

bool Navigate(HWND dlg, const Key &k, MPARAM mp1, MPARAM mp2) {
  HWND focus = WinQueryFocus(HWND_DESKTOP);
  HWND item = ItemOf(dlg, focus);
  bool shift = k.fs & KC_SHIFT;
  if (k.isVk(VK_TAB) || k.isVk(VK_BACKTAB)) {
    bool back = shift || k.vk == VK_BACKTAB;
    HWND first = WinEnumDlgItem(dlg, NULLHANDLE, EDI_FIRSTTABITEM);
    HWND last = WinEnumDlgItem(dlg, NULLHANDLE, EDI_LASTTABITEM);
    if (!IsTopLevel(dlg) && item && ((!back && item == last) || (back && item == first))) {
      // leaving a notebook page: backwards to the notebook's tab, forwards to what follows the notebook
      // in the enclosing dialog
      HWND owner = Owner(dlg);
      if (owner) {
        WinSetFocus(HWND_DESKTOP, owner);
        HWND outer = IsDialog(owner) ? owner : DialogOf(owner);
        if (!back && outer) WinSendMsg(outer, WM_CHAR, mp1, mp2);
      }
      return true;
    }
    // a radio group is one tab stop: leave it from its far end
    HWND from = item;
    if (item && (LONGFROMMR(WinSendMsg(item, WM_QUERYDLGCODE, 0, 0)) & DLGC_RADIOBUTTON))
      from = WinEnumDlgItem(dlg, item, back ? EDI_FIRSTGROUPITEM : EDI_LASTGROUPITEM);
    HWND to = from ? WinEnumDlgItem(dlg, from, back ? EDI_PREVTABITEM : EDI_NEXTTABITEM) : first;
    if (to) FocusItem(CheckedInGroup(dlg, to), false);
    return true;
  }
  if (k.fs & KC_VIRTUALKEY) {
    bool prev = k.vk == VK_UP || k.vk == VK_LEFT;
    bool next = k.vk == VK_DOWN || k.vk == VK_RIGHT;
    if ((prev || next) && item) {
      HWND to = WinEnumDlgItem(dlg, item, prev ? EDI_PREVGROUPITEM : EDI_NEXTGROUPITEM);
      if (to && to != item) FocusItem(to, true);
      return true;
    }
    if (k.vk == VK_NEWLINE || k.vk == VK_ENTER) {
      HWND target = (item && IsPushButton(item) && Usable(item)) ? item : DefaultButton(dlg);
      if (target) {
        WinSendMsg(target, BM_CLICK, 0, 0);
        return true;
      }
      if (!IsTopLevel(dlg) && Owner(dlg)) {
        WinSendMsg(Owner(dlg), WM_CHAR, mp1, mp2);
        return true;
      }
      return false;
    }
    if (k.vk == VK_ESC) {
      if (!IsTopLevel(dlg) && Owner(dlg)) {
        WinSendMsg(Owner(dlg), WM_CHAR, mp1, mp2);
        return true;
      }
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
      return true;
    }
  }
  // mnemonics: Alt+letter, or a plain letter when the focus does not take text
  if ((k.fs & KC_CHAR) && k.ch > ' ' && k.ch < 0x100 && !(k.fs & KC_CTRL)) {
    ULONG code = focus ? LONGFROMMR(WinSendMsg(focus, WM_QUERYDLGCODE, 0, 0)) : 0;
    bool alt = k.fs & KC_ALT;
    if (alt || !(code & (DLGC_ENTRYFIELD | DLGC_MLE))) {
      std::vector<HWND> items = Items(dlg);
      for (size_t i = 0; i < items.size(); ++i) {
        HWND w = items[i];
        if (!Usable(w) || !WinSendMsg(w, WM_MATCHMNEMONIC, MPFROMSHORT(k.ch), 0)) continue;
        ULONG wc = LONGFROMMR(WinSendMsg(w, WM_QUERYDLGCODE, 0, 0));
        if (wc & DLGC_STATIC) {
          // a label gives the focus to the next item that takes it
          HWND to = WinEnumDlgItem(dlg, w, EDI_NEXTTABITEM);
          if (to) WinSetFocus(HWND_DESKTOP, to);
        } else {
          WinSetFocus(HWND_DESKTOP, w);
          if (wc & DLGC_BUTTON) WinSendMsg(w, BM_CLICK, 0, 0);
        }
        return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" {

HWND APIENTRY WinEnumDlgItem(HWND hwndDlg, HWND hwnd, ULONG code) {
  std::vector<HWND> v = Items(hwndDlg);
  if (v.empty()) return NULLHANDLE;
  auto tab = [](HWND w) { return (Style(w) & WS_TABSTOP) && Usable(w); };
  LONG n = (LONG)v.size();
  LONG at = -1;
  for (LONG i = 0; i < n; ++i)
    if (v[(size_t)i] == hwnd) at = i;
  switch (code) {
    case EDI_FIRSTTABITEM:
      for (HWND w : v)
        if (tab(w)) return w;
      return NULLHANDLE;
    case EDI_LASTTABITEM:
      for (LONG i = n - 1; i >= 0; --i)
        if (tab(v[(size_t)i])) return v[(size_t)i];
      return NULLHANDLE;
    case EDI_NEXTTABITEM:
    case EDI_PREVTABITEM: {
      if (at < 0) return WinEnumDlgItem(hwndDlg, NULLHANDLE, EDI_FIRSTTABITEM);
      LONG d = code == EDI_NEXTTABITEM ? 1 : -1;
      // within a radio group only the group's first tab stop counts
      for (LONG s = 1; s <= n; ++s) {
        HWND w = v[(size_t)((at + d * s + n * 2) % n)];
        if (tab(w)) return w;
      }
      return hwnd;
    }
    default: break;
  }
  if (at < 0) return NULLHANDLE;
  // the group: from the nearest WS_GROUP at or before `at` to before the next WS_GROUP
  LONG g0 = at;
  while (g0 > 0 && !(Style(v[(size_t)g0]) & WS_GROUP)) --g0;
  LONG g1 = at + 1;
  while (g1 < n && !(Style(v[(size_t)g1]) & WS_GROUP)) ++g1;
  switch (code) {
    case EDI_FIRSTGROUPITEM: return v[(size_t)g0];
    case EDI_LASTGROUPITEM: return v[(size_t)g1 - 1];
    case EDI_NEXTGROUPITEM:
    case EDI_PREVGROUPITEM: {
      LONG len = g1 - g0;
      LONG d = code == EDI_NEXTGROUPITEM ? 1 : -1;
      for (LONG s = 1; s <= len; ++s) {
        LONG i = g0 + ((at - g0 + d * s) % len + len) % len;
        if (Usable(v[(size_t)i]) && !(LONGFROMMR(WinSendMsg(v[(size_t)i], WM_QUERYDLGCODE, 0, 0)) & DLGC_STATIC))
          return v[(size_t)i];
      }
      return hwnd;
    }
    default: return NULLHANDLE;
  }
}

MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: return (MRESULT)FALSE;
    case WM_COMMAND:
      // PM ends a dialog with the number of any command that its procedure passes on; pages in a notebook
      // are left alone
      if (IsTopLevel(hwndDlg)) WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
      return 0;
    case WM_CLOSE:
      WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, 0));
      return 0;
    case WM_CHAR: {
      Key k = DecodeChar(mp1, mp2);
      if (!k.up() && Navigate(hwndDlg, k, mp1, mp2)) return (MRESULT)TRUE;
      break;
    }
    case WM_CONTROL:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_INITMENU:
    case WM_MENUSELECT:
    case WM_MENUEND: return 0;
    default: break;
  }
  return FrameProc(hwndDlg, msg, mp1, mp2);
}

HWND APIENTRY WinCreateDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, PDLGTEMPLATE pdlgt,
                           PVOID pCreateParams) {
  if (!pdlgt || pdlgt->cbTemplate > PMCTL_MAXTEMPLATE) return NULLHANDLE;
  DlgDesc d;
  if (!ParseDialog(pdlgt->achText, pdlgt->cbTemplate, &d)) return NULLHANDLE;
  return CreateDialog(hwndParent, hwndOwner, pfnDlgProc, d, pCreateParams);
}

HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams) {
  PVOID p = nullptr;
  ULONG cb = 0;
  if (DosQueryResourceSize(hmod, RT_DIALOG, idDlg, &cb) || cb == 0 || cb > PMCTL_MAXTEMPLATE ||
      DosGetResource(hmod, RT_DIALOG, idDlg, &p) || !p) {
    pmwin::SetLastError(PMERR_RESOURCE_NOT_FOUND);
    return NULLHANDLE;
  }
  DlgDesc d;
  bool ok = ParseDialog(static_cast<const char *>(p), cb, &d);
  DosFreeResource(p);
  if (!ok) {
    pmwin::SetLastError(PMERR_INVALID_PARAMETER);
    return NULLHANDLE;
  }
  d.hmod = hmod;
  return CreateDialog(hwndParent, hwndOwner, pfnDlgProc, d, pCreateParams);
}

ULONG APIENTRY WinProcessDlg(HWND hwndDlg) {
  FrameState *fs = FrameOf(hwndDlg);
  HAB hab = Hab();
  if (!fs || !fs->dialog || !pmwin::CurrentQueue()) return DID_ERROR;
  if (fs->dismissed) return fs->result;
  fs->inModalLoop = true;
  HWND owner = Owner(hwndDlg);
  HWND ownerTop = NULLHANDLE;
  if (owner && owner != pmwin::DesktopWindow() && WinIsWindowEnabled(owner)) {
    WinEnableWindow(owner, FALSE);
    fs->disabledOwner = owner;
  }
  for (HWND o = owner; o && o != pmwin::DesktopWindow(); o = Parent(o)) ownerTop = o;
  WinShowWindow(hwndDlg, TRUE);
  WinSetActiveWindow(HWND_DESKTOP, hwndDlg);
  QMSG q;
  ULONG result = DID_ERROR;
  for (;;) {
    fs = FrameOf(hwndDlg);
    if (!fs) break;
    if (fs->dismissed) {
      result = fs->result;
      break;
    }
    if (!WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) {
      // the program is ending: the dialog ends as cancelled and the quit message stays for the main loop
      WinPostQueueMsg(pmwin::CurrentQueue(), WM_QUIT, q.mp1, q.mp2);
      result = DID_CANCEL;
      if ((fs = FrameOf(hwndDlg))) {
        fs->dismissed = true;
        fs->result = DID_CANCEL;
        WinShowWindow(hwndDlg, FALSE);
      }
      break;
    }
    WinDispatchMsg(hab, &q);
  }
  if ((fs = FrameOf(hwndDlg))) {
    fs->inModalLoop = false;
    if (fs->disabledOwner) {
      WinEnableWindow(fs->disabledOwner, TRUE);
      fs->disabledOwner = NULLHANDLE;
    }
  } else if (owner && WinIsWindow(hab, owner)) {
    WinEnableWindow(owner, TRUE);
  }
  if (ownerTop && WinIsWindow(hab, ownerTop)) WinSetActiveWindow(HWND_DESKTOP, ownerTop);
  return result;
}

BOOL APIENTRY WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  FrameState *fs = FrameOf(hwndDlg);
  if (!fs || !fs->dialog) return FALSE;
  fs->dismissed = true;
  fs->result = usResult & 0xffff;
  WinShowWindow(hwndDlg, FALSE);
  if (!fs->inModalLoop && fs->disabledOwner) {
    WinEnableWindow(fs->disabledOwner, TRUE);
    fs->disabledOwner = NULLHANDLE;
  }
  // wake the modal loop if it waits in WinGetMsg
  WinPostMsg(hwndDlg, WM_NULL, 0, 0);
  return TRUE;
}

ULONG APIENTRY WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams) {
  HWND dlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  if (!dlg) return DID_ERROR;
  ULONG r = WinProcessDlg(dlg);
  WinDestroyWindow(dlg);
  return r;
}

MRESULT APIENTRY WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND w = WinWindowFromID(hwndDlg, idItem);
  return w ? WinSendMsg(w, msg, mp1, mp2) : 0;
}

ULONG APIENTRY WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer) {
  if (!pchBuffer || cchBufferMax <= 0) return 0;
  pchBuffer[0] = 0;
  HWND w = WinWindowFromID(hwndDlg, idItem);
  if (!w) return 0;
  LONG n = WinQueryWindowText(w, cchBufferMax, pchBuffer);
  return n < 0 ? 0 : (ULONG)n;
}

LONG APIENTRY WinQueryDlgItemTextLength(HWND hwndDlg, ULONG idItem) {
  HWND w = WinWindowFromID(hwndDlg, idItem);
  return w ? WinQueryWindowTextLength(w) : 0;
}

BOOL APIENTRY WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
  HWND w = WinWindowFromID(hwndDlg, idItem);
  return w ? WinSetWindowText(w, pszText) : FALSE;
}

BOOL APIENTRY WinQueryDlgItemShort(HWND hwndDlg, ULONG idItem, PSHORT pResult, BOOL fSigned) {
  if (!pResult) return FALSE;
  char buf[64];
  if (!WinQueryDlgItemText(hwndDlg, idItem, sizeof buf, buf)) return FALSE;
  char *p = buf;
  while (*p == ' ') ++p;
  if (!*p) return FALSE;
  char *end = nullptr;
  long v = std::strtol(p, &end, 10);
  while (end && *end == ' ') ++end;
  if (!end || *end) return FALSE;
  if (fSigned ? (v < -32768 || v > 32767) : (v < 0 || v > 65535)) return FALSE;
  *pResult = (SHORT)v;
  return TRUE;
}

BOOL APIENTRY WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned) {
  char buf[16];
  if (fSigned) std::snprintf(buf, sizeof buf, "%d", (int)(SHORT)usValue);
  else std::snprintf(buf, sizeof buf, "%u", (unsigned)usValue);
  return WinSetDlgItemText(hwndDlg, idItem, buf);
}

BOOL APIENTRY WinMapDlgPoints(HWND hwndDlg, PPOINTL p, ULONG n, BOOL fCalcWindowCoords) {
  if (!p && n) return FALSE;
  FontInfo fi = FontFor(WindowFont(hwndDlg));
  double ux = fi.avgWidth / 4.0, uy = fi.height / 8.0;
  for (ULONG i = 0; i < n; ++i) {
    if (fCalcWindowCoords) {
      p[i].x = (LONG)std::lround(p[i].x * ux);
      p[i].y = (LONG)std::lround(p[i].y * uy);
    } else {
      p[i].x = (LONG)std::lround(p[i].x / ux);
      p[i].y = (LONG)std::lround(p[i].y / uy);
    }
  }
  return TRUE;
}

PDLGTEMPLATE APIENTRY PmctlMakeDlgTemplate(PCSZ pszText, ULONG cbText) {
  if (!pszText || cbText > PMCTL_MAXTEMPLATE) return nullptr;
  auto *t = static_cast<PDLGTEMPLATE>(std::malloc(sizeof(DLGTEMPLATE) + cbText));
  if (!t) return nullptr;
  t->cbTemplate = cbText;
  std::memcpy(t->achText, pszText, cbText);
  t->achText[cbText] = 0;
  return t;
}

}  // extern "C"
