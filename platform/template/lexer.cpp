// The tokenizer of the template texts and the constant names they may use.
#include "template.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <unordered_map>

namespace pmctl {

Token Lexer::Peek() {
  if (!havePeek_) {
    peek_ = Next();
    havePeek_ = true;
  }
  return peek_;
}

Token Lexer::Next() {
  if (havePeek_) {
    havePeek_ = false;
    return peek_;
  }
  Token t;
  // skip blanks and comments ("//" anywhere, "#" at the start of a line)
  for (;;) {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) {
      if (*p_ == '\n') ++line_;
      ++p_;
    }
    if (p_ + 1 < end_ && p_[0] == '/' && p_[1] == '/') {
      while (p_ < end_ && *p_ != '\n') ++p_;
      continue;
    }
    if (p_ < end_ && *p_ == '#') {
      while (p_ < end_ && *p_ != '\n') ++p_;
      continue;
    }
    break;
  }
  t.line = line_;
  if (p_ >= end_ || *p_ == 0) {
    t.kind = Token::End;
    return t;
  }
  char c = *p_;
  if (c == ',') {
    ++p_;
    t.kind = Token::Comma;
    return t;
  }
  if (c == '|') {
    ++p_;
    t.kind = Token::Bar;
    return t;
  }
  if (c == '{' || c == '}') {
    ++p_;
    t.kind = Token::Word;
    t.text = std::string(1, c);
    return t;
  }
  if (c == '"') {
    ++p_;
    while (p_ < end_ && *p_ != '"') {
      char ch = *p_++;
      if (ch == '\n') {
        t.kind = Token::Error;
        return t;
      }
      if (ch == '\\' && p_ < end_) {
        char e = *p_++;
        switch (e) {
          case 'n': ch = '\n'; break;
          case 't': ch = '\t'; break;
          case 'r': ch = '\r'; break;
          case '\\': ch = '\\'; break;
          case '"': ch = '"'; break;
          default: ch = e; break;
        }
      }
      if (t.text.size() >= 4096) {
        t.kind = Token::Error;
        return t;
      }
      t.text += ch;
    }
    if (p_ >= end_) {
      t.kind = Token::Error;
      return t;
    }
    ++p_;
    t.kind = Token::String;
    return t;
  }
  if (std::isdigit((unsigned char)c) ||
      ((c == '-' || c == '+') && p_ + 1 < end_ && std::isdigit((unsigned char)p_[1]))) {
    bool neg = c == '-';
    if (c == '-' || c == '+') ++p_;
    unsigned long long v = 0;
    int base = 10;
    if (p_ + 1 < end_ && p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) {
      base = 16;
      p_ += 2;
    }
    int digits = 0;
    while (p_ < end_ && std::isxdigit((unsigned char)*p_)) {
      int d = std::isdigit((unsigned char)*p_) ? *p_ - '0' : (std::tolower((unsigned char)*p_) - 'a' + 10);
      if (d >= base) break;
      if (++digits > 16) {
        t.kind = Token::Error;
        return t;
      }
      v = v * (unsigned)base + (unsigned)d;
      ++p_;
    }
    while (p_ < end_ && (*p_ == 'L' || *p_ == 'l' || *p_ == 'U' || *p_ == 'u')) ++p_;
    // Sixteen hexadecimal digits can exceed what a number may hold: refused, not wrapped.
    if (v > (unsigned long long)LLONG_MAX + (neg ? 1u : 0u)) {
      t.kind = Token::Error;
      return t;
    }
    t.kind = Token::Number;
    t.value = neg ? (long long)(0 - v) : (long long)v;
    return t;
  }
  if (std::isalpha((unsigned char)c) || c == '_') {
    while (p_ < end_ && (std::isalnum((unsigned char)*p_) || *p_ == '_')) {
      if (t.text.size() >= 64) {
        t.kind = Token::Error;
        return t;
      }
      t.text += *p_++;
    }
    t.kind = Token::Word;
    return t;
  }
  ++p_;
  t.kind = Token::Error;
  return t;
}

namespace {
const std::unordered_map<std::string, long long> &Constants() {
  static const auto *m = new std::unordered_map<std::string, long long>{
#define C(x) {#x, (long long)(x)}
      C(WS_VISIBLE),
      C(WS_DISABLED),
      C(WS_CLIPCHILDREN),
      C(WS_CLIPSIBLINGS),
      C(WS_PARENTCLIP),
      C(WS_SAVEBITS),
      C(WS_SYNCPAINT),
      C(WS_MINIMIZED),
      C(WS_MAXIMIZED),
      C(WS_ANIMATE),
      C(WS_GROUP),
      C(WS_TABSTOP),
      C(WS_MULTISELECT),
      C(FS_ICON),
      C(FS_ACCELTABLE),
      C(FS_SHELLPOSITION),
      C(FS_TASKLIST),
      C(FS_NOBYTEALIGN),
      C(FS_NOMOVEWITHOWNER),
      C(FS_SYSMODAL),
      C(FS_DLGBORDER),
      C(FS_BORDER),
      C(FS_SCREENALIGN),
      C(FS_MOUSEALIGN),
      C(FS_SIZEBORDER),
      C(FS_AUTOICON),
      C(FS_STANDARD),
      C(FCF_TITLEBAR),
      C(FCF_SYSMENU),
      C(FCF_MENU),
      C(FCF_SIZEBORDER),
      C(FCF_MINBUTTON),
      C(FCF_MAXBUTTON),
      C(FCF_MINMAX),
      C(FCF_VERTSCROLL),
      C(FCF_HORZSCROLL),
      C(FCF_DLGBORDER),
      C(FCF_BORDER),
      C(FCF_SHELLPOSITION),
      C(FCF_TASKLIST),
      C(FCF_NOBYTEALIGN),
      C(FCF_NOMOVEWITHOWNER),
      C(FCF_ICON),
      C(FCF_ACCELTABLE),
      C(FCF_SYSMODAL),
      C(FCF_SCREENALIGN),
      C(FCF_MOUSEALIGN),
      C(FCF_HIDEBUTTON),
      C(FCF_HIDEMAX),
      C(FCF_AUTOICON),
      C(FCF_STANDARD),
      C(SS_TEXT),
      C(SS_GROUPBOX),
      C(SS_ICON),
      C(SS_BITMAP),
      C(SS_FGNDRECT),
      C(SS_HALFTONERECT),
      C(SS_BKGNDRECT),
      C(SS_FGNDFRAME),
      C(SS_HALFTONEFRAME),
      C(SS_BKGNDFRAME),
      C(SS_SYSICON),
      C(SS_AUTOSIZE),
      C(DT_LEFT),
      C(DT_QUERYEXTENT),
      C(DT_UNDERSCORE),
      C(DT_STRIKEOUT),
      C(DT_TEXTATTRS),
      C(DT_EXTERNALLEADING),
      C(DT_CENTER),
      C(DT_RIGHT),
      C(DT_TOP),
      C(DT_VCENTER),
      C(DT_BOTTOM),
      C(DT_HALFTONE),
      C(DT_MNEMONIC),
      C(DT_WORDBREAK),
      C(DT_ERASERECT),
      C(BS_PUSHBUTTON),
      C(BS_CHECKBOX),
      C(BS_AUTOCHECKBOX),
      C(BS_RADIOBUTTON),
      C(BS_AUTORADIOBUTTON),
      C(BS_3STATE),
      C(BS_AUTO3STATE),
      C(BS_USERBUTTON),
      C(BS_BITMAP),
      C(BS_ICON),
      C(BS_HELP),
      C(BS_SYSCOMMAND),
      C(BS_DEFAULT),
      C(BS_NOPOINTERFOCUS),
      C(BS_NOBORDER),
      C(BS_NOCURSORSELECT),
      C(BS_AUTOSIZE),
      C(ES_LEFT),
      C(ES_CENTER),
      C(ES_RIGHT),
      C(ES_AUTOSCROLL),
      C(ES_MARGIN),
      C(ES_AUTOTAB),
      C(ES_READONLY),
      C(ES_COMMAND),
      C(ES_UNREADABLE),
      C(ES_AUTOSIZE),
      C(ES_ANY),
      C(LS_MULTIPLESEL),
      C(LS_OWNERDRAW),
      C(LS_NOADJUSTPOS),
      C(LS_HORZSCROLL),
      C(LS_EXTENDEDSEL),
      C(CBS_SIMPLE),
      C(CBS_DROPDOWN),
      C(CBS_DROPDOWNLIST),
      C(SBS_HORZ),
      C(SBS_VERT),
      C(SBS_THUMBSIZE),
      C(SBS_AUTOTRACK),
      C(SBS_AUTOSIZE),
      C(MLS_WORDWRAP),
      C(MLS_BORDER),
      C(MLS_VSCROLL),
      C(MLS_HSCROLL),
      C(MLS_READONLY),
      C(MLS_IGNORETAB),
      C(MLS_DISABLEUNDO),
      C(BKS_BACKPAGESBR),
      C(BKS_BACKPAGESBL),
      C(BKS_BACKPAGESTR),
      C(BKS_BACKPAGESTL),
      C(BKS_MAJORTABRIGHT),
      C(BKS_MAJORTABLEFT),
      C(BKS_MAJORTABTOP),
      C(BKS_MAJORTABBOTTOM),
      C(BKS_SQUARETABS),
      C(BKS_ROUNDEDTABS),
      C(BKS_POLYGONTABS),
      C(BKS_SOLIDBIND),
      C(BKS_SPIRALBIND),
      C(BKS_STATUSTEXTLEFT),
      C(BKS_STATUSTEXTRIGHT),
      C(BKS_STATUSTEXTCENTER),
      C(BKS_TABTEXTLEFT),
      C(BKS_TABTEXTRIGHT),
      C(BKS_TABTEXTCENTER),
      C(MS_ACTIONBAR),
      C(MS_TITLEBUTTON),
      C(MS_VERTICALFLIP),
      C(MS_CONDITIONALCASCADE),
      C(MIS_TEXT),
      C(MIS_BITMAP),
      C(MIS_SEPARATOR),
      C(MIS_OWNERDRAW),
      C(MIS_SUBMENU),
      C(MIS_MULTMENU),
      C(MIS_SYSCOMMAND),
      C(MIS_HELP),
      C(MIS_STATIC),
      C(MIS_BUTTONSEPARATOR),
      C(MIS_BREAK),
      C(MIS_BREAKSEPARATOR),
      C(MIA_NODISMISS),
      C(MIA_FRAMED),
      C(MIA_CHECKED),
      C(MIA_DISABLED),
      C(MIA_HILITED),
      C(DID_OK),
      C(DID_CANCEL),
      C(SC_SIZE),
      C(SC_MOVE),
      C(SC_MINIMIZE),
      C(SC_MAXIMIZE),
      C(SC_CLOSE),
      C(SC_RESTORE),
      C(SC_TASKMANAGER),
      C(VK_BREAK),
      C(VK_BACKSPACE),
      C(VK_TAB),
      C(VK_BACKTAB),
      C(VK_NEWLINE),
      C(VK_SHIFT),
      C(VK_CTRL),
      C(VK_ALT),
      C(VK_PAUSE),
      C(VK_CAPSLOCK),
      C(VK_ESC),
      C(VK_SPACE),
      C(VK_PAGEUP),
      C(VK_PAGEDOWN),
      C(VK_END),
      C(VK_HOME),
      C(VK_LEFT),
      C(VK_UP),
      C(VK_RIGHT),
      C(VK_DOWN),
      C(VK_PRINTSCRN),
      C(VK_INSERT),
      C(VK_DELETE),
      C(VK_ENTER),
      C(VK_F1),
      C(VK_F2),
      C(VK_F3),
      C(VK_F4),
      C(VK_F5),
      C(VK_F6),
      C(VK_F7),
      C(VK_F8),
      C(VK_F9),
      C(VK_F10),
      C(VK_F11),
      C(VK_F12),
      C(PP_FONTNAMESIZE),
      C(PP_FOREGROUNDCOLOR),
      C(PP_BACKGROUNDCOLOR),
      C(PP_FOREGROUNDCOLORINDEX),
      C(PP_BACKGROUNDCOLORINDEX),
      C(SYSCLR_DIALOGBACKGROUND),
      C(SYSCLR_WINDOW),
      C(SYSCLR_WINDOWTEXT),
      C(CLR_BLUE),
      C(CLR_PALEGRAY),
      C(CLR_WHITE),
      C(CLR_BLACK),
#undef C
  };
  return *m;
}
}  // namespace

bool ConstantValue(const std::string &name, long long *value) {
  auto it = Constants().find(name);
  if (it == Constants().end()) return false;
  *value = it->second;
  return true;
}

bool ParseStyleExpr(Lexer &lx, ULONG *out) {
  ULONG v = 0;
  for (;;) {
    Token t = lx.Next();
    long long x = 0;
    if (t.kind == Token::Number) x = t.value;
    else if (t.kind == Token::Word && ConstantValue(t.text, &x)) {
    } else return false;
    v |= (ULONG)x;
    if (lx.Peek().kind != Token::Bar) break;
    lx.Next();
  }
  *out = v;
  return true;
}

}  // namespace pmctl
