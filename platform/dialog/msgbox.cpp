// Message boxes (WinMessageBox): a modal dialog with the text, an icon and the buttons of the style.
#include "dialog.h"

#include <pmwinint.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace pmwin {
bool BoxesToTerminal();  // wmemu.cpp
}

using namespace pmctl;

namespace {

struct Btn {
  USHORT id;
  const char *text;
};

std::vector<Btn> BaseButtons(ULONG kind) {
  switch (kind) {
    case MB_OKCANCEL: return {{MBID_OK, "OK"}, {MBID_CANCEL, "Cancel"}};
    case MB_RETRYCANCEL: return {{MBID_RETRY, "~Retry"}, {MBID_CANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{MBID_ABORT, "~Abort"}, {MBID_RETRY, "~Retry"}, {MBID_IGNORE, "~Ignore"}};
    case MB_YESNO: return {{MBID_YES, "~Yes"}, {MBID_NO, "~No"}};
    case MB_YESNOCANCEL: return {{MBID_YES, "~Yes"}, {MBID_NO, "~No"}, {MBID_CANCEL, "Cancel"}};
    case MB_CANCEL: return {{MBID_CANCEL, "Cancel"}};
    case MB_ENTER: return {{MBID_ENTER, "~Enter"}};
    case MB_ENTERCANCEL: return {{MBID_ENTER, "~Enter"}, {MBID_CANCEL, "Cancel"}};
    default: return {{MBID_OK, "OK"}};
  }
}

std::vector<Btn> ButtonsOf(ULONG style) {
  std::vector<Btn> v = BaseButtons(style & 0x000f);
  if (style & MB_HELP) v.push_back({MBID_HELP, "Help"});
  return v;
}

struct BoxInfo {
  bool hasCancel = false;
  USHORT only = 0;  // the single button's id when there is one
};

MRESULT EXPENTRY MsgBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    WinSetWindowPtr(hwnd, QWL_USER, PVOIDFROMMP(mp2));
    return (MRESULT)FALSE;
  }
  if (msg == WM_COMMAND) {
    auto *bi = static_cast<BoxInfo *>(WinQueryWindowPtr(hwnd, QWL_USER));
    USHORT id = SHORT1FROMMP(mp1);
    if (id == MBID_HELP) {
      if (HWND owner = Owner(hwnd))
        WinSendMsg(owner, WM_HELP, MPFROMSHORT(MBID_HELP), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
      return 0;
    }
    if (SHORT1FROMMP(mp2) == CMDSRC_OTHER && id == DID_CANCEL && bi && !bi->hasCancel) {
      // Escape or closing: a box with one button answers with it; others need a button
      if (bi->only) WinDismissDlg(hwnd, bi->only);
      return 0;
    }
    WinDismissDlg(hwnd, id);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Splits text into lines that fit `width` pixels.
std::vector<std::string> Wrap(HPS hps, const std::string &text, LONG width) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size() && out.size() < 200) {
    size_t nl = text.find('\n', pos);
    std::string para = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!para.empty() && para.back() == '\r') para.pop_back();
    std::string line;
    size_t i = 0;
    while (i < para.size()) {
      size_t sp = para.find(' ', i);
      std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
      std::string cand = line.empty() ? word : line + " " + word;
      if (!line.empty() && TextWidth(hps, cand) > width) {
        out.push_back(line);
        line = word;
      } else {
        line = cand;
      }
      if (sp == std::string::npos) break;
      i = sp + 1;
    }
    out.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

// The default button's index: MB_DEFBUTTON2 or 3 when the box has that many buttons, else the first.
size_t DefaultIndex(ULONG style, const std::vector<Btn> &buttons) {
  size_t i = (style & MB_DEFBUTTON3) ? 2 : (style & MB_DEFBUTTON2) ? 1 : 0;
  return i < buttons.size() ? i : 0;
}

// A box of a command process on a headless screen, which nobody could answer: its caption, text and
// buttons go to standard error as one block ("Caption: text [OK]"; continuation lines indented by two
// blanks; with several buttons " -> X" names the one taken), and it is answered with its default button
// (the first when the default is Help, which closes no box). Control characters other than line breaks
// and tabs are shown as '?', so no text can drive the terminal.
ULONG TellTerminal(const std::string &caption, const std::string &text, const std::vector<Btn> &buttons,
                   size_t defIdx) {
  if (buttons[defIdx].id == MBID_HELP) defIdx = 0;
  auto clean = [](const std::string &in) {
    std::string out;
    for (size_t i = 0; i < in.size(); i++) {
      const unsigned char c = (unsigned char)in[i];
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
      if (c == '\n') out += "\n  ";
      else out += (c < 0x20 && c != '\t') || c == 0x7f ? '?' : (char)c;
    }
    return out;
  };
  std::string body = clean(text);
  while (body.size() >= 3 && body.compare(body.size() - 3, 3, "\n  ") == 0) body.resize(body.size() - 3);
  std::string block = caption.empty() ? body : clean(caption) + ": " + body;
  for (const Btn &b : buttons) block += " [" + WithoutMnemonic(b.text) + "]";
  if (buttons.size() > 1) block += " -> " + WithoutMnemonic(buttons[defIdx].text);
  block += "\n";
  // One write, so that the lines of other threads do not land inside the block.
  const char *p = block.data();
  size_t left = block.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= (size_t)n;
  }
  return buttons[defIdx].id;
}

}  // namespace

extern "C" ULONG APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                                        ULONG idWindow, ULONG flStyle) {
  EnsureRegistered();
  if (!pmwin::CurrentQueue()) return MBID_ERROR;
  std::string text(pszText ? pszText : "", pszText ? strnlen(pszText, 16384) : 0);
  std::string caption(pszCaption ? pszCaption : "", pszCaption ? strnlen(pszCaption, 512) : 0);
  std::vector<Btn> buttons = ButtonsOf(flStyle);
  USHORT defIdx = (USHORT)DefaultIndex(flStyle, buttons);
  if (pmwin::BoxesToTerminal()) return TellTerminal(caption, text, buttons, defIdx);
  const std::string font = "8.Helv";
  FontInfo fi = FontFor(font);
  LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  LONG maxText = std::max<LONG>(200, sw / 2);
  std::vector<std::string> lines;
  LONG textW = 0;
  HPS hps = WinGetScreenPS(HWND_DESKTOP);
  if (hps) {
    GpiSetFontNameSize(hps, font.c_str());
    lines = Wrap(hps, text, maxText);
    for (auto &l : lines) textW = std::max(textW, TextWidth(hps, l));
    WinReleasePS(hps);
  } else {
    lines = {text};
    textW = (LONG)text.size() * fi.avgWidth;
  }
  LONG iconId = 0;
  switch (flStyle & 0x00f0) {
    case MB_ICONQUESTION: iconId = SPTR_ICONQUESTION; break;
    case MB_ICONEXCLAMATION: iconId = SPTR_ICONWARNING; break;
    case MB_ICONASTERISK: iconId = SPTR_ICONINFORMATION; break;
    case MB_ICONHAND: iconId = SPTR_ICONERROR; break;
    default: break;
  }
  const LONG margin = 12, iconSize = iconId ? 40 : 0, btnH = fi.height + 12, gap = 8;
  LONG btnW = 0;
  for (auto &b : buttons) btnW = std::max<LONG>(btnW, (LONG)std::strlen(b.text) * fi.avgWidth + 24);
  btnW = std::max<LONG>(btnW, 72);
  LONG buttonsW = (LONG)buttons.size() * btnW + (LONG)(buttons.size() - 1) * gap;
  LONG textH = std::max<LONG>(1, (LONG)lines.size()) * fi.height;
  LONG contentW = std::max<LONG>(buttonsW, iconSize + (iconId ? margin : 0) + textW);
  LONG cw = std::min<LONG>(contentW + 2 * margin, sw);
  LONG ch = margin + btnH + margin + std::max(textH, iconSize) + margin;
  LONG b = PMCTL_CXDLGFRAME, title = PMCTL_CYTITLEBAR;
  LONG fw = cw + 2 * b, fh = ch + 2 * b + title;

  DlgDesc d;
  d.pixels = true;
  d.title = caption;
  d.id = (LONG)(idWindow & 0xffff);
  d.font = font;
  d.styleGiven = true;
  d.style = FS_DLGBORDER | WS_SAVEBITS;
  d.fcfGiven = true;
  d.fcf = FCF_TITLEBAR | FCF_DLGBORDER | ((flStyle & MB_MOVEABLE) ? FCF_SYSMENU : 0);
  d.cx = cw;
  d.cy = ch;
  // centred on the screen
  d.x = std::max<LONG>(0, (sw - fw) / 2);
  d.y = std::max<LONG>(0, (sh - fh) / 2);
  LONG top = ch - margin;
  if (iconId) {
    CtlDesc ic;
    ic.cls = WC_STATIC;
    ic.style = SS_SYSICON | WS_VISIBLE;
    ic.text = "#" + std::to_string(iconId);
    ic.id = 0xffff;
    ic.x = margin;
    ic.y = top - iconSize;
    ic.cx = iconSize;
    ic.cy = iconSize;
    d.controls.push_back(ic);
  }
  CtlDesc tx;
  tx.cls = WC_STATIC;
  tx.style = SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK | WS_VISIBLE;
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  tx.text = joined;
  tx.id = 0xfffe;
  tx.x = margin + (iconId ? iconSize + margin : 0);
  tx.y = top - textH;
  tx.cx = std::max<LONG>(1, cw - tx.x - margin);
  tx.cy = textH;
  d.controls.push_back(tx);
  LONG bx = (cw - buttonsW) / 2;
  BoxInfo info;
  for (size_t i = 0; i < buttons.size(); ++i) {
    CtlDesc bt;
    bt.cls = WC_BUTTON;
    bt.style = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE | (i == defIdx ? BS_DEFAULT : 0) | (i == 0 ? WS_GROUP : 0);
    bt.text = buttons[i].text;
    bt.id = buttons[i].id;
    bt.x = bx + (LONG)i * (btnW + gap);
    bt.y = margin;
    bt.cx = btnW;
    bt.cy = btnH;
    d.controls.push_back(bt);
    if (buttons[i].id == MBID_CANCEL) info.hasCancel = true;
  }
  if (buttons.size() == 1) info.only = buttons[0].id;
  HWND owner = hwndOwner;
  HWND dlg = CreateDialog(hwndParent ? hwndParent : HWND_DESKTOP, owner, MsgBoxProc, d, &info);
  if (!dlg) return MBID_ERROR;
  // the default button gets the focus
  if (FrameState *fs = FrameOf(dlg)) {
    HWND def = WinWindowFromID(dlg, buttons[defIdx].id);
    if (def) fs->savedFocus = def;
  }
  ULONG r = WinProcessDlg(dlg);
  WinDestroyWindow(dlg);
  if (r == DID_ERROR) return MBID_ERROR;
  return r;
}
