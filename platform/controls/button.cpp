// Push buttons, check boxes, radio buttons (WC_BUTTON) and static controls (WC_STATIC: text, group box,
// icon, bitmap, rectangles and frames).
#include "ctlint.h"

#include <pmwinint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pmctl {

namespace {

struct ButtonState : State {
  std::string text;
  USHORT check = 0;     // 0 clear, 1 checked, 2 indeterminate
  bool hilite = false;  // drawn pressed
  bool tracking = false;
  bool keyDown = false;
};

ULONG Kind(HWND hwnd) { return Style(hwnd) & BS_PRIMARYSTYLES; }
bool IsRadio(ULONG kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }
bool IsCheck(ULONG kind) {
  return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE;
}

void PaintButton(HWND hwnd, ButtonState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  ULONG style = Style(hwnd);
  ULONG kind = style & BS_PRIMARYSTYLES;
  bool enabled = IsEnabled(hwnd);
  LONG bg = PresColor(hwnd, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, Sys(SYSCLR_DIALOGBACKGROUND));
  LONG fg =
      enabled ? PresColor(hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, Sys(SYSCLR_WINDOWTEXT)) : 0x808080;
  if (kind == BS_PUSHBUTTON || kind == BS_USERBUTTON) {
    Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, Sys(SYSCLR_BUTTONMIDDLE));
    RECTL inner = r;
    if (style & BS_DEFAULT) {
      FrameRect(hps, r, 0x000000);
      inner.xLeft++, inner.yBottom++, inner.xRight--, inner.yTop--;
    }
    if (!(style & BS_NOBORDER)) Frame3D(hps, inner, !st->hilite, 2);
    RECTL tr = inner;
    if (st->hilite) WinOffsetRect(0, &tr, 1, -1);
    DrawMnemonicText(hps, st->text, tr, fg, DT_CENTER | DT_VCENTER);
    if (HasFocus(hwnd)) {
      RECTL f{inner.xLeft + 3, inner.yBottom + 3, inner.xRight - 3, inner.yTop - 3};
      if (f.xRight > f.xLeft && f.yTop > f.yBottom) FocusRect(hps, f);
    }
  } else {
    Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg);
    LONG box = 13;
    LONG h = r.yTop - r.yBottom;
    LONG by = r.yBottom + (h - box) / 2;
    RECTL b{r.xLeft + 1, by, r.xLeft + 1 + box, by + box};
    if (IsRadio(kind)) {
      // a round-ish mark: a diamond-cornered box
      LONG cx = (b.xLeft + b.xRight) / 2, cy = (b.yBottom + b.yTop) / 2;
      for (LONG dy = -6; dy <= 6; ++dy) {
        LONG half = 6 - (std::abs(dy) > 3 ? std::abs(dy) - 3 : 0);
        LONG fill = st->hilite ? 0xc0c0c0 : 0xffffff;
        HLine(hps, cx - half, cx + half + 1, cy + dy, 0x404040);
        if (half > 1) HLine(hps, cx - half + 1, cx + half, cy + dy, std::abs(dy) < 6 ? fill : 0x404040);
      }
      if (st->check) Fill(hps, cx - 2, cy - 2, cx + 3, cy + 3, fg);
    } else {
      Fill(hps, b.xLeft, b.yBottom, b.xRight, b.yTop, st->hilite ? 0xc0c0c0 : 0xffffff);
      Frame3D(hps, b, false, 1);
      if (st->check == 1) {
        // check mark
        for (LONG i = 0; i < 3; ++i) {
          Fill(hps, b.xLeft + 3 + i, b.yBottom + 6 - i, b.xLeft + 4 + i, b.yBottom + 8 - i, fg);
        }
        for (LONG i = 0; i < 5; ++i) {
          Fill(hps, b.xLeft + 6 + i, b.yBottom + 4 + i, b.xLeft + 7 + i, b.yBottom + 6 + i, fg);
        }
      } else if (st->check == 2) {
        Fill(hps, b.xLeft + 3, b.yBottom + 3, b.xRight - 3, b.yTop - 3, 0x808080);
      }
    }
    RECTL tr{b.xRight + 4, r.yBottom, r.xRight, r.yTop};
    DrawMnemonicText(hps, st->text, tr, fg, DT_LEFT | DT_VCENTER);
    if (HasFocus(hwnd)) {
      LONG w = MnemonicTextWidth(hps, st->text);
      FontInfo fi = FontFor(WindowFont(hwnd));
      LONG ty = r.yBottom + (h - fi.height) / 2;
      RECTL f{tr.xLeft - 2, ty - 1, std::min(tr.xLeft + w + 2, r.xRight), ty + fi.height + 1};
      if (f.xRight > f.xLeft) FocusRect(hps, f);
    }
  }
  WinEndPaint(hps);
}

void SetCheck(HWND hwnd, ButtonState *st, USHORT v) {
  if (st->check == v) return;
  st->check = v;
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

// Clears the other radio buttons of hwnd's group.
void ClearGroup(HWND hwnd) {
  HWND dlg = Parent(hwnd);
  HWND first = WinEnumDlgItem(dlg, hwnd, EDI_FIRSTGROUPITEM);
  HWND w = first;
  for (int guard = 0; w && guard < 1000; ++guard) {
    if (w != hwnd && IsRadio(Kind(w))) WinSendMsg(w, BM_SETCHECK, MPFROMSHORT(0), 0);
    w = WinEnumDlgItem(dlg, w, EDI_NEXTGROUPITEM);
    if (w == first) break;
  }
}

void Click(HWND hwnd, ButtonState *st, bool pointer) {
  ULONG style = Style(hwnd);
  ULONG kind = style & BS_PRIMARYSTYLES;
  switch (kind) {
    case BS_PUSHBUTTON:
    case BS_USERBUTTON: {
      HWND owner = Owner(hwnd);
      if (!owner) return;
      ULONG msg = (style & BS_SYSCOMMAND) ? WM_SYSCOMMAND : (style & BS_HELP) ? WM_HELP : WM_COMMAND;
      WinPostMsg(owner, msg, MPFROMSHORT(Id(hwnd)), MPFROM2SHORT(CMDSRC_PUSHBUTTON, pointer ? 1 : 0));
      return;
    }
    case BS_AUTOCHECKBOX: SetCheck(hwnd, st, st->check ? 0 : 1); break;
    case BS_AUTO3STATE: SetCheck(hwnd, st, (USHORT)((st->check + 1) % 3)); break;
    case BS_AUTORADIOBUTTON:
      ClearGroup(hwnd);
      SetCheck(hwnd, st, 1);
      break;
    default: break;
  }
  Notify(hwnd, BN_CLICKED, MPFROMHWND(hwnd));
}

using M = Msg<ButtonState>;

MRESULT OnCreate(HWND hwnd, ButtonState *st, MPARAM mp1, MPARAM mp2) {
  st->text = CreateText(mp2);
  return 0;
}

void OnDestroy(HWND hwnd, ButtonState *st) {
  if (st && st->tracking) WinSetCapture(HWND_DESKTOP, NULLHANDLE);
}

MRESULT OnPaint(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  PaintButton(hwnd, st);
  return 0;
}

MRESULT OnQueryDlgCode(const M &m) {
  HWND hwnd = m.hwnd;
  ULONG kind = Kind(hwnd);
  ULONG code = DLGC_BUTTON;
  if (kind == BS_PUSHBUTTON) code |= DLGC_PUSHBUTTON | ((Style(hwnd) & BS_DEFAULT) ? DLGC_DEFAULT : 0);
  if (IsRadio(kind)) code |= DLGC_RADIOBUTTON;
  if (IsCheck(kind)) code |= DLGC_CHECKBOX;
  return MRFROMLONG(code);
}

MRESULT OnButton1(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  ULONG kind = Kind(hwnd);
  if (!IsEnabled(hwnd)) return (MRESULT)TRUE;
  if (!(Style(hwnd) & BS_NOPOINTERFOCUS)) WinSetFocus(HWND_DESKTOP, hwnd);
  WinSetCapture(HWND_DESKTOP, hwnd);
  st->tracking = true;
  st->hilite = true;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  if (msg == WM_BUTTON1DBLCLK && kind != BS_PUSHBUTTON) Notify(hwnd, BN_DBLCLICKED, MPFROMHWND(hwnd));
  return (MRESULT)TRUE;
}

MRESULT OnMouseMove(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (st->tracking) {
    RECTL r = ClientRect(hwnd);
    POINTL p{(SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1)};
    bool in = WinPtInRect(0, &r, &p);
    if (in != st->hilite) {
      st->hilite = in;
      WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    return (MRESULT)TRUE;
  }
  return m.Default();
}

MRESULT OnButton1Up(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  if (EndTrack(&st->tracking)) {
    bool was = st->hilite;
    st->hilite = false;
    WinInvalidateRect(hwnd, nullptr, FALSE);
    if (was) Click(hwnd, st, true);
    return (MRESULT)TRUE;
  }
  return m.Default();
}

MRESULT OnChar(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MPARAM mp2 = m.mp2;
  Key k = DecodeChar(mp1, mp2);
  bool space = k.isVk(VK_SPACE) || ((k.fs & KC_CHAR) && k.ch == ' ');
  if (space && !(k.fs & (KC_CTRL | KC_ALT))) {
    if (!k.up()) {
      if (!st->keyDown) {
        st->keyDown = true;
        st->hilite = true;
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
    } else if (st->keyDown) {
      st->keyDown = false;
      st->hilite = false;
      WinInvalidateRect(hwnd, nullptr, FALSE);
      Click(hwnd, st, false);
    }
    return (MRESULT)TRUE;
  }
  return PassToOwner(hwnd, msg, mp1, mp2);
}

MRESULT OnSetFocus(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp2 = m.mp2;
  ULONG kind = Kind(hwnd);
  if (!SHORT1FROMMP(mp2)) {
    st->keyDown = false;
    if (!st->tracking) st->hilite = false;
  }
  WinInvalidateRect(hwnd, nullptr, FALSE);
  if (kind == BS_PUSHBUTTON) {
    HWND dlg = DialogOf(hwnd);
    if (dlg) SetDefaultEmphasis(dlg, SHORT1FROMMP(mp2) ? hwnd : NULLHANDLE);
  }
  return 0;
}

MRESULT OnEnable(const M &m) {
  HWND hwnd = m.hwnd;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnClick(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  if (IsEnabled(hwnd)) Click(hwnd, st, false);
  return 0;
}

MRESULT OnQueryCheck(const M &m) {
  ButtonState *st = m.st;
  return MRFROMSHORT(st->check);
}

MRESULT OnSetCheck(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  ULONG kind = Kind(hwnd);
  USHORT old = st->check;
  USHORT v = SHORT1FROMMP(mp1);
  if (v > 2) v = 1;
  if (IsRadio(kind) && v) ClearGroup(hwnd);
  SetCheck(hwnd, st, v);
  return MRFROMSHORT(old);
}

MRESULT OnQueryCheckIndex(const M &m) {
  HWND hwnd = m.hwnd;
  HWND dlg = Parent(hwnd);
  HWND first = WinEnumDlgItem(dlg, hwnd, EDI_FIRSTGROUPITEM);
  HWND w = first;
  SHORT idx = 0;
  for (int guard = 0; w && guard < 1000; ++guard, ++idx) {
    if (WinSendMsg(w, BM_QUERYCHECK, 0, 0)) return MRFROMSHORT(idx);
    w = WinEnumDlgItem(dlg, w, EDI_NEXTGROUPITEM);
    if (w == first) break;
  }
  return MRFROMSHORT((USHORT)-1);
}

MRESULT OnQueryHilite(const M &m) {
  ButtonState *st = m.st;
  return MRFROMSHORT(st->hilite ? 1 : 0);
}

MRESULT OnSetHilite(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  bool old = st->hilite;
  st->hilite = SHORT1FROMMP(mp1) != 0;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return MRFROMSHORT(old ? 1 : 0);
}

MRESULT OnSetDefault(const M &m) {
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  WinSetWindowBits(hwnd, QWL_STYLE, SHORT1FROMMP(mp1) ? BS_DEFAULT : 0, BS_DEFAULT);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)TRUE;
}

MRESULT OnMatchMnemonic(const M &m) {
  ButtonState *st = m.st;
  MPARAM mp1 = m.mp1;
  char mn = MnemonicOf(st->text);
  char c = (char)SHORT1FROMMP(mp1);
  if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return (MRESULT)(uintptr_t)(mn && mn == c);
}

MRESULT Dispatch(const M &m) {
  ButtonState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MRESULT mr;
  if (HandleTextParams(msg, mp1, &st->text, 1024, &mr)) {
    if (msg == WM_SETWINDOWPARAMS) WinInvalidateRect(hwnd, nullptr, FALSE);
    return mr;
  }
  switch (m.msg) {
    case WM_PAINT: return OnPaint(m);
    case WM_QUERYDLGCODE: return OnQueryDlgCode(m);
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: return OnButton1(m);
    case WM_MOUSEMOVE: return OnMouseMove(m);
    case WM_BUTTON1UP: return OnButton1Up(m);
    case WM_CHAR: return OnChar(m);
    case WM_SETFOCUS: return OnSetFocus(m);
    case WM_ENABLE: return OnEnable(m);
    case BM_CLICK: return OnClick(m);
    case BM_QUERYCHECK: return OnQueryCheck(m);
    case BM_SETCHECK: return OnSetCheck(m);
    case BM_QUERYCHECKINDEX: return OnQueryCheckIndex(m);
    case BM_QUERYHILITE: return OnQueryHilite(m);
    case BM_SETHILITE: return OnSetHilite(m);
    case BM_SETDEFAULT: return OnSetDefault(m);
    case WM_MATCHMNEMONIC: return OnMatchMnemonic(m);
    default: return m.Default();
  }
}

const ControlClass<ButtonState> kButton = {Get<ButtonState>, OnCreate, OnDestroy, Dispatch};

}  // namespace

MRESULT EXPENTRY ButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kButton, hwnd, msg, mp1, mp2);
}

// ---- static ----------------------------------------------------------------------------------------------
namespace {

struct StaticState : State {
  std::string text;
  LHANDLE handle = 0;  // pointer or bitmap
};

// Where a group box draws: its frame (the top edge runs through the middle of the text) and, when it has
// a text, the text's place. Text widths are measured in hps with the box's font selected.
struct GroupBoxLayout {
  RECTL box;
  RECTL text;
  bool hasText;
};

GroupBoxLayout LayoutGroupBox(HWND hwnd, const StaticState *st, HPS hps) {
  RECTL r = ClientRect(hwnd);
  FontInfo fi = FontFor(WindowFont(hwnd));
  GroupBoxLayout l{{r.xLeft, r.yBottom, r.xRight, r.yTop - fi.height / 2}, {}, !st->text.empty()};
  if (l.hasText) {
    LONG w = MnemonicTextWidth(hps, st->text);
    l.text = RECTL{r.xLeft + 6, r.yTop - fi.height, std::min(r.xLeft + 6 + w + 2, r.xRight), r.yTop};
  }
  return l;
}

// A group box draws only its frame and its text; inside, the owner's painting and the controls show, also
// those beneath it in z-order. Those parts are all the box hides of what lies beneath it.
std::vector<RECTL> GroupBoxParts(HWND hwnd, const GroupBoxLayout &l) {
  RECTL r = ClientRect(hwnd);
  const RECTL &b = l.box;
  std::vector<RECTL> parts{
      {b.xLeft, b.yBottom, b.xRight, b.yBottom + 2},  // bottom edge
      {b.xLeft, b.yBottom, b.xLeft + 2, b.yTop},      // left edge
      {b.xRight - 2, b.yBottom, b.xRight, b.yTop},    // right edge
      {b.xLeft, b.yTop - 2, b.xRight, b.yTop},        // top edge
  };
  if (l.hasText) parts.push_back(l.text);
  for (RECTL &p : parts) {
    p.xLeft = std::max(p.xLeft, r.xLeft), p.xRight = std::min(p.xRight, r.xRight);
    p.yBottom = std::max(p.yBottom, r.yBottom), p.yTop = std::min(p.yTop, r.yTop);
  }
  return parts;
}

// Tells the window manager what the group box covers; after a change of text or font the owner repaints
// what the box no longer covers.
void UpdateGroupBoxCover(HWND hwnd, const StaticState *st, bool repaintBeneath) {
  if ((Style(hwnd) & 0x3f) != SS_GROUPBOX) return;
  HPS hps = WinGetPS(hwnd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  std::vector<RECTL> parts = GroupBoxParts(hwnd, LayoutGroupBox(hwnd, st, hps));
  WinReleasePS(hps);
  pmwin::SetWindowCover(hwnd, &parts);
  HWND parent = Parent(hwnd);
  if (repaintBeneath && parent) {
    SWP swp;
    if (WinQueryWindowPos(hwnd, &swp)) {
      RECTL r{swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
      WinInvalidateRect(parent, &r, TRUE);
    }
  }
}

void PaintStatic(HWND hwnd, StaticState *st) {
  RECTL upd;
  HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &upd);
  if (!hps) return;
  SelectFont(hps, hwnd);
  RECTL r = ClientRect(hwnd);
  ULONG style = Style(hwnd);
  ULONG kind = style & 0x3f;
  LONG bg = PresColor(hwnd, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, Sys(SYSCLR_DIALOGBACKGROUND));
  LONG fg = IsEnabled(hwnd)
                ? PresColor(hwnd, PP_FOREGROUNDCOLOR, PP_FOREGROUNDCOLORINDEX, Sys(SYSCLR_WINDOWSTATICTEXT))
                : 0x808080;
  switch (kind) {
    case SS_TEXT: {
      Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg);
      ULONG dt = style & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_WORDBREAK | DT_HALFTONE);
      if (style & DT_MNEMONIC) {
        DrawMnemonicText(hps, st->text, r, fg, dt & ~(ULONG)DT_WORDBREAK);
      } else if (dt & DT_WORDBREAK) {
        // word-wrapped lines, top down; "\n" breaks too
        FontInfo fi = FontFor(WindowFont(hwnd));
        LONG y = r.yTop;
        size_t pos = 0;
        const std::string &t = st->text;
        for (int guard = 0; pos < t.size() && y - fi.height >= r.yBottom - fi.height / 2 && guard < 500; ++guard) {
          size_t nl = t.find('\n', pos);
          size_t lineEnd = nl == std::string::npos ? t.size() : nl;
          RECTL lr{r.xLeft, y - fi.height, r.xRight, y};
          LONG n = WinDrawText(hps, (LONG)(lineEnd - pos), t.data() + pos, &lr, fg, bg,
                               (dt & (DT_CENTER | DT_RIGHT | DT_HALFTONE)) | DT_TOP | DT_WORDBREAK);
          if (n <= 0) n = (LONG)(lineEnd - pos);
          pos += (size_t)n;
          while (pos < t.size() && t[pos] == ' ') ++pos;
          if (pos == lineEnd && nl != std::string::npos) ++pos;
          y -= fi.height;
        }
      } else {
        std::string t = st->text;
        size_t nl = t.find('\n');
        if (nl != std::string::npos) t.resize(nl);
        RECTL tr = r;
        if (!t.empty()) WinDrawText(hps, (LONG)t.size(), t.data(), &tr, fg, bg, dt);
      }
      break;
    }
    case SS_GROUPBOX: {
      const GroupBoxLayout l = LayoutGroupBox(hwnd, st, hps);
      for (const RECTL &p : GroupBoxParts(hwnd, l)) Fill(hps, p.xLeft, p.yBottom, p.xRight, p.yTop, bg);
      const RECTL &box = l.box;
      RECTL outer = box;
      FrameRect(hps, outer, 0x808080);
      RECTL inner{box.xLeft + 1, box.yBottom + 1, box.xRight + 1, box.yTop - 1};
      HLine(hps, inner.xLeft, box.xRight - 1, inner.yTop - 1, 0xffffff);
      VLine(hps, inner.xLeft, box.yBottom + 1, inner.yTop, 0xffffff);
      HLine(hps, box.xLeft, box.xRight, box.yBottom, 0xffffff);
      VLine(hps, box.xRight - 1, box.yBottom, box.yTop, 0xffffff);
      VLine(hps, box.xRight - 2, box.yBottom + 1, box.yTop - 1, 0x808080);
      if (l.hasText) DrawMnemonicText(hps, st->text, l.text, fg, DT_LEFT | DT_TOP);
      break;
    }
    case SS_ICON:
    case SS_SYSICON:
      Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg);
      if (st->handle) {
        LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXICON);
        LONG cy = WinQuerySysValue(HWND_DESKTOP, SV_CYICON);
        if (cx <= 0) cx = 32;
        if (cy <= 0) cy = 32;
        WinDrawPointer(hps, r.xLeft + (r.xRight - r.xLeft - cx) / 2, r.yBottom + (r.yTop - r.yBottom - cy) / 2,
                       st->handle, DP_NORMAL);
      }
      break;
    case SS_BITMAP:
      Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg);
      if (st->handle) {
        POINTL p{r.xLeft, r.yBottom};
        WinDrawBitmap(hps, st->handle, nullptr, &p, 0, 0, DBM_NORMAL);
      }
      break;
    case SS_FGNDRECT: Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, fg); break;
    case SS_HALFTONERECT: Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, 0x808080); break;
    case SS_BKGNDRECT: Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg); break;
    case SS_FGNDFRAME: FrameRect(hps, r, fg); break;
    case SS_HALFTONEFRAME: FrameRect(hps, r, 0x808080); break;
    case SS_BKGNDFRAME: FrameRect(hps, r, bg); break;
    default: Fill(hps, r.xLeft, r.yBottom, r.xRight, r.yTop, bg); break;
  }
  WinEndPaint(hps);
}

// Icon statics name their pointer "#id" in the text: a system pointer for SS_SYSICON, else a pointer
// resource of the program.
void LoadIconFromText(HWND hwnd, StaticState *st) {
  ULONG kind = Style(hwnd) & 0x3f;
  if ((kind != SS_ICON && kind != SS_SYSICON) || st->text.size() < 2 || st->text[0] != '#') return;
  char *end = nullptr;
  long id = std::strtol(st->text.c_str() + 1, &end, 10);
  if (!end || *end || id <= 0 || id > 65535) return;
  st->handle =
      kind == SS_SYSICON ? WinQuerySysPointer(HWND_DESKTOP, id, FALSE) : WinLoadPointer(HWND_DESKTOP, 0, (ULONG)id);
}

using SM = Msg<StaticState>;

MRESULT OnCreate(HWND hwnd, StaticState *st, MPARAM mp1, MPARAM mp2) {
  st->text = CreateText(mp2);
  LoadIconFromText(hwnd, st);
  UpdateGroupBoxCover(hwnd, st, false);
  return 0;
}

MRESULT OnPaint(const SM &m) {
  StaticState *st = m.st;
  HWND hwnd = m.hwnd;
  PaintStatic(hwnd, st);
  return 0;
}

MRESULT OnSize(const SM &m) {
  StaticState *st = m.st;
  HWND hwnd = m.hwnd;
  UpdateGroupBoxCover(hwnd, st, false);
  return m.Default();
}

MRESULT OnHitTest(const SM &m) {
  HWND hwnd = m.hwnd;
  // the pointer reaches the controls inside a group box, also those beneath it
  if ((Style(hwnd) & 0x3f) == SS_GROUPBOX) return (MRESULT)(intptr_t)HT_TRANSPARENT;
  return m.Default();
}

MRESULT OnSetHandle(const SM &m) {
  StaticState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  st->handle = LONGFROMMP(mp1);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return MRFROMLONG(st->handle);
}

MRESULT OnQueryHandle(const SM &m) {
  StaticState *st = m.st;
  return MRFROMLONG(st->handle);
}

MRESULT OnPresParamChanged(const SM &m) {
  StaticState *st = m.st;
  HWND hwnd = m.hwnd;
  UpdateGroupBoxCover(hwnd, st, true);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnEnable(const SM &m) {
  HWND hwnd = m.hwnd;
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return 0;
}

MRESULT OnMatchMnemonic(const SM &m) {
  StaticState *st = m.st;
  HWND hwnd = m.hwnd;
  MPARAM mp1 = m.mp1;
  if (!(Style(hwnd) & DT_MNEMONIC) && (Style(hwnd) & 0x3f) != SS_GROUPBOX) return 0;
  char mn = MnemonicOf(st->text);
  char c = (char)SHORT1FROMMP(mp1);
  if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return (MRESULT)(uintptr_t)(mn && mn == c);
}

MRESULT Dispatch(const SM &m) {
  StaticState *st = m.st;
  HWND hwnd = m.hwnd;
  ULONG msg = m.msg;
  MPARAM mp1 = m.mp1;
  MRESULT mr;
  if (HandleTextParams(msg, mp1, &st->text, 65535, &mr)) {
    if (msg == WM_SETWINDOWPARAMS) {
      UpdateGroupBoxCover(hwnd, st, true);
      WinInvalidateRect(hwnd, nullptr, FALSE);
    }
    return mr;
  }
  switch (m.msg) {
    case WM_PAINT: return OnPaint(m);
    case WM_SIZE: return OnSize(m);
    case WM_HITTEST: return OnHitTest(m);
    case WM_QUERYDLGCODE: return MRFROMLONG(DLGC_STATIC);
    case SM_SETHANDLE: return OnSetHandle(m);
    case SM_QUERYHANDLE: return OnQueryHandle(m);
    case WM_PRESPARAMCHANGED: return OnPresParamChanged(m);
    case WM_ENABLE: return OnEnable(m);
    case WM_MATCHMNEMONIC: return OnMatchMnemonic(m);
    default: return m.Default();
  }
}

const ControlClass<StaticState> kStatic = {Get<StaticState>, OnCreate, nullptr, Dispatch};

}  // namespace

MRESULT EXPENTRY StaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return RunControl(kStatic, hwnd, msg, mp1, mp2);
}

}  // namespace pmctl
