// Menu templates: MENU with its items, separators and nested submenus.
#include "template.h"

namespace pmctl {

namespace {

// Parses "BEGIN items END" into `items`.
bool ParseItems(Lexer &lx, std::vector<MenuItemDesc> *items, int depth) {
  Token t = lx.Next();
  if (t.kind != Token::Word || (t.text != "BEGIN" && t.text != "{")) return false;
  for (int guard = 0; guard < kMaxMenuItems; ++guard) {
    t = lx.Next();
    if (t.kind == Token::Word && (t.text == "END" || t.text == "}")) return true;
    if (t.kind != Token::Word) return false;
    bool sub = t.text == "SUBMENU";
    if (!sub && t.text != "MENUITEM") return false;
    Token a = lx.Next();
    if (!sub && a.kind == Token::Word && a.text == "SEPARATOR") {
      MenuItemDesc sep;
      sep.style = MIS_SEPARATOR;
      sep.separator = true;
      items->push_back(std::move(sep));
      continue;
    }
    if (a.kind != Token::String) return false;
    if (lx.Next().kind != Token::Comma) return false;
    MenuItemDesc it;
    it.text = a.text;
    it.submenu = sub;
    Token idt = lx.Next();
    if (idt.kind == Token::Number) it.id = idt.value;
    else if (idt.kind != Token::Word || !ConstantValue(idt.text, &it.id)) return false;
    it.style = sub ? MIS_SUBMENU | MIS_TEXT : MIS_TEXT;
    if (lx.Peek().kind == Token::Comma) {
      lx.Next();
      ULONG s2 = 0;
      if (!ParseStyleExpr(lx, &s2)) return false;
      it.style |= s2;
      if (lx.Peek().kind == Token::Comma) {
        lx.Next();
        if (!ParseStyleExpr(lx, &it.attr)) return false;
      }
    }
    if (sub) {
      if (depth >= kMaxMenuDepth) return false;
      if (!ParseItems(lx, &it.sub, depth + 1)) return false;
    }
    items->push_back(std::move(it));
  }
  return false;
}

}  // namespace

bool ParseMenu(const char *text, size_t len, MenuDesc *m) {
  Lexer lx(text, len);
  Token t = lx.Next();
  if (t.kind != Token::Word || t.text != "MENU") return false;
  Token idt = lx.Next();
  m->id = idt.kind == Token::Number ? (ULONG)idt.value : 0;
  if (lx.Peek().kind == Token::Comma) {
    lx.Next();
    if (!ParseStyleExpr(lx, &m->style)) return false;
  }
  return ParseItems(lx, &m->items, 0) && lx.Next().kind == Token::End;
}

}  // namespace pmctl
