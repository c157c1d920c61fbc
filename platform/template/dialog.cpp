// Dialog templates: the DIALOG statement, its controls (CONTROL and the shorthands) and their
// presentation parameters.
#include "template.h"

namespace pmctl {

namespace {

const size_t kMaxControls = 512;

bool Num(Lexer &lx, LONG *v) {
  Token t = lx.Next();
  long long x = 0;
  if (t.kind == Token::Number) x = t.value;
  else if (t.kind == Token::Word && ConstantValue(t.text, &x)) {
  } else return false;
  if (x < -100000 || x > 100000) return false;
  *v = (LONG)x;
  return true;
}

bool Comma(Lexer &lx) { return lx.Next().kind == Token::Comma; }

// PRESPARAMS PP_FONTNAMESIZE, "8.Helv" (only the font is kept; colours are given as numbers)
bool PresParams(Lexer &lx, CtlDesc *c) {
  Token id = lx.Next();
  long long v = 0;
  if (id.kind == Token::Word) {
    if (!ConstantValue(id.text, &v)) return false;
  } else if (id.kind == Token::Number) {
    v = id.value;
  } else {
    return false;
  }
  if (!Comma(lx)) return false;
  Token val = lx.Next();
  if (v == PP_FONTNAMESIZE) {
    if (val.kind != Token::String) return false;
    c->font = val.text;
  } else if (val.kind == Token::Number) {
    c->colors.push_back({(ULONG)v, (LONG)val.value});
  } else {
    return false;
  }
  return true;
}

struct Shorthand {
  const char *word;
  PSZ cls;
  ULONG style;
  bool hasText;
};

const Shorthand kShort[] = {
    {"LTEXT", WC_STATIC, SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK | DT_MNEMONIC | WS_GROUP | WS_VISIBLE, true},
    {"RTEXT", WC_STATIC, SS_TEXT | DT_RIGHT | DT_TOP | DT_WORDBREAK | DT_MNEMONIC | WS_GROUP | WS_VISIBLE, true},
    {"CTEXT", WC_STATIC, SS_TEXT | DT_CENTER | DT_TOP | DT_WORDBREAK | DT_MNEMONIC | WS_GROUP | WS_VISIBLE, true},
    {"PUSHBUTTON", WC_BUTTON, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, true},
    {"DEFPUSHBUTTON", WC_BUTTON, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, true},
    {"CHECKBOX", WC_BUTTON, BS_CHECKBOX | WS_TABSTOP | WS_VISIBLE, true},
    {"AUTOCHECKBOX", WC_BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, true},
    {"RADIOBUTTON", WC_BUTTON, BS_RADIOBUTTON | WS_TABSTOP | WS_VISIBLE, true},
    {"AUTORADIOBUTTON", WC_BUTTON, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE, true},
    {"GROUPBOX", WC_STATIC, SS_GROUPBOX | DT_MNEMONIC | WS_GROUP | WS_VISIBLE, true},
    {"ENTRYFIELD", WC_ENTRYFIELD, ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP | WS_VISIBLE, true},
    {"COMBOBOX", WC_COMBOBOX, CBS_DROPDOWN | WS_TABSTOP | WS_GROUP | WS_VISIBLE, true},
    {"LISTBOX", WC_LISTBOX, WS_TABSTOP | WS_GROUP | WS_VISIBLE, false},
    {"MLE", WC_MLE, MLS_BORDER | WS_TABSTOP | WS_VISIBLE, true},
    {"NOTEBOOK", WC_NOTEBOOK, WS_TABSTOP | WS_VISIBLE, false},
    {"ICON", WC_STATIC, SS_ICON | WS_VISIBLE, false},
};

// A class name of a CONTROL statement: WC_ names or a quoted registered class.
bool ClassOf(const Token &t, CtlDesc *c) {
  static const std::pair<const char *, ULONG> named[] = {
      {"WC_FRAME", 1},    {"WC_COMBOBOX", 2},   {"WC_BUTTON", 3},   {"WC_MENU", 4},
      {"WC_STATIC", 5},   {"WC_ENTRYFIELD", 6}, {"WC_LISTBOX", 7},  {"WC_SCROLLBAR", 8},
      {"WC_TITLEBAR", 9}, {"WC_MLE", 10},       {"WC_NOTEBOOK", 40}};
  if (t.kind == Token::String) {
    if (t.text.empty() || t.text.size() > 63) return false;
    c->className = t.text;
    c->cls = nullptr;
    return true;
  }
  if (t.kind != Token::Word) return false;
  for (auto &n : named)
    if (t.text == n.first) {
      c->cls = WC_CLASSNUMBER(n.second);
      return true;
    }
  return false;
}

bool Control(Lexer &lx, const Token &kw, CtlDesc *c) {
  if (kw.text == "CONTROL") {
    Token t = lx.Next();
    if (t.kind != Token::String || !Comma(lx)) return false;
    c->text = t.text;
    if (!Num(lx, &c->id) || !Comma(lx) || !Num(lx, &c->x) || !Comma(lx) || !Num(lx, &c->y) || !Comma(lx) ||
        !Num(lx, &c->cx) || !Comma(lx) || !Num(lx, &c->cy) || !Comma(lx))
      return false;
    if (!ClassOf(lx.Next(), c)) return false;
    if (lx.Peek().kind == Token::Comma) {
      lx.Next();
      if (!ParseStyleExpr(lx, &c->style)) return false;
    }
    return true;
  }
  for (const Shorthand &s : kShort) {
    if (kw.text != s.word) continue;
    c->cls = s.cls;
    c->style = s.style;
    if (s.hasText) {
      Token t = lx.Next();
      if (t.kind != Token::String || !Comma(lx)) return false;
      c->text = t.text;
    } else if (kw.text == "ICON") {
      LONG res = 0;
      if (!Num(lx, &res) || !Comma(lx)) return false;
      c->text = "#" + std::to_string(res);
    }
    if (!Num(lx, &c->id) || !Comma(lx) || !Num(lx, &c->x) || !Comma(lx) || !Num(lx, &c->y) || !Comma(lx) ||
        !Num(lx, &c->cx) || !Comma(lx) || !Num(lx, &c->cy))
      return false;
    if (lx.Peek().kind == Token::Comma) {
      lx.Next();
      ULONG extra = 0;
      if (!ParseStyleExpr(lx, &extra)) return false;
      // the shorthand keeps its kind; the extra bits add to it
      c->style |= extra;
      if (kw.text == "COMBOBOX" && (extra & (CBS_SIMPLE | CBS_DROPDOWNLIST)))
        c->style &= ~(ULONG)(CBS_DROPDOWN & ~extra);
    }
    return true;
  }
  return false;
}

}  // namespace

bool ParseDialog(const char *text, size_t len, DlgDesc *d) {
  Lexer lx(text, len);
  Token t = lx.Next();
  if (t.kind == Token::Word && t.text == "DLGTEMPLATE") {  // optional wrapper: DLGTEMPLATE id BEGIN ... END
    if (lx.Next().kind != Token::Number) return false;
    Token b = lx.Next();
    if (b.kind != Token::Word || (b.text != "BEGIN" && b.text != "{")) return false;
    d->wrapped = true;
    t = lx.Next();
  }
  if (t.kind != Token::Word || t.text != "DIALOG") return false;
  Token title = lx.Next();
  if (title.kind != Token::String || !Comma(lx)) return false;
  d->title = title.text;
  if (!Num(lx, &d->id) || !Comma(lx) || !Num(lx, &d->x) || !Comma(lx) || !Num(lx, &d->y) || !Comma(lx) ||
      !Num(lx, &d->cx) || !Comma(lx) || !Num(lx, &d->cy))
    return false;
  if (lx.Peek().kind == Token::Comma) {
    lx.Next();
    if (!ParseStyleExpr(lx, &d->style)) return false;
    d->styleGiven = true;
    if (lx.Peek().kind == Token::Comma) {
      lx.Next();
      if (!ParseStyleExpr(lx, &d->fcf)) return false;
      d->fcfGiven = true;
    }
  }
  t = lx.Next();
  while (t.kind == Token::Word && t.text == "PRESPARAMS") {
    CtlDesc tmp;
    if (!PresParams(lx, &tmp)) return false;
    if (!tmp.font.empty()) d->font = tmp.font;
    t = lx.Next();
  }
  if (t.kind != Token::Word || (t.text != "BEGIN" && t.text != "{")) return false;
  for (;;) {
    t = lx.Next();
    if (t.kind != Token::Word) return false;
    if (t.text == "END" || t.text == "}") break;
    if (t.text == "PRESPARAMS") {
      if (d->controls.empty() || !PresParams(lx, &d->controls.back())) return false;
      continue;
    }
    if (d->controls.size() >= kMaxControls) return false;
    CtlDesc c;
    if (!Control(lx, t, &c)) return false;
    d->controls.push_back(c);
  }
  if (d->wrapped) {
    Token e = lx.Next();
    if (e.kind != Token::Word || (e.text != "END" && e.text != "}")) return false;
  }
  return lx.Next().kind == Token::End;
}

}  // namespace pmctl
