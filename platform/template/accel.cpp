// Accelerator-table templates: ACCELTABLE with its keys, commands and flags.
#include "template.h"

namespace pmctl {

namespace {

bool AccelFlag(const std::string &w, USHORT *fs) {
  static const std::pair<const char *, USHORT> flags[] = {
      {"CHAR", AF_CHAR},       {"VIRTUALKEY", AF_VIRTUALKEY}, {"SCANCODE", AF_SCANCODE},
      {"SHIFT", AF_SHIFT},     {"CONTROL", AF_CONTROL},       {"ALT", AF_ALT},
      {"LONEKEY", AF_LONEKEY}, {"SYSCOMMAND", AF_SYSCOMMAND}, {"HELP", AF_HELP}};
  for (auto &f : flags)
    if (w == f.first) {
      *fs |= f.second;
      return true;
    }
  return false;
}

}  // namespace

bool ParseAccelTable(const char *text, size_t len, std::vector<ACCEL> *out) {
  Lexer lx(text, len);
  Token t = lx.Next();
  if (t.kind != Token::Word || t.text != "ACCELTABLE") return false;
  if (lx.Next().kind != Token::Number) return false;
  t = lx.Next();
  if (t.kind != Token::Word || (t.text != "BEGIN" && t.text != "{")) return false;
  std::vector<ACCEL> &v = *out;
  for (;;) {
    t = lx.Next();
    if (t.kind == Token::Word && (t.text == "END" || t.text == "}")) break;
    if ((LONG)v.size() >= PMCTL_MAXACCEL) return false;
    ACCEL a{};
    if (t.kind == Token::String) {
      if (t.text.size() == 2 && t.text[0] == '^') {
        a.key = (USHORT)(unsigned char)t.text[1];
        a.fs |= AF_CONTROL;
      } else if (t.text.size() == 1) {
        a.key = (USHORT)(unsigned char)t.text[0];
      } else {
        return false;
      }
      a.fs |= AF_CHAR;
    } else if (t.kind == Token::Number) {
      a.key = (USHORT)t.value;
    } else if (t.kind == Token::Word) {
      long long k = 0;
      if (!ConstantValue(t.text, &k)) return false;
      a.key = (USHORT)k;
    } else {
      return false;
    }
    if (lx.Next().kind != Token::Comma) return false;
    Token c = lx.Next();
    long long cmd = 0;
    if (c.kind == Token::Number) cmd = c.value;
    else if (c.kind != Token::Word || !ConstantValue(c.text, &cmd)) return false;
    a.cmd = (USHORT)cmd;
    while (lx.Peek().kind == Token::Comma) {
      lx.Next();
      Token f = lx.Next();
      if (f.kind != Token::Word || !AccelFlag(f.text, &a.fs)) return false;
    }
    if (a.fs & (AF_VIRTUALKEY | AF_SCANCODE)) a.fs &= (USHORT)~AF_CHAR;
    v.push_back(a);
  }
  return lx.Next().kind == Token::End;
}

}  // namespace pmctl
