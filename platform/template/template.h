// The text form of resource templates: dialogs, menus and accelerator tables, and the tokenizer they share.
// Parsing only turns text into descriptions; the dialog manager, the menu control and the accelerator
// tables build windows and tables from them. Nothing here needs the workstation, so the parsers can be
// exercised on their own (fuzz/template). Every parser refuses what it cannot read whole (false, the
// description then half filled) and bounds what it keeps: counts, nesting, string and number lengths.
#ifndef PLATFORM_TEMPLATE_H
#define PLATFORM_TEMPLATE_H

#include <os2.h>

#include <string>
#include <utility>
#include <vector>

namespace pmctl {

// ---- tokens ----------------------------------------------------------------------------------------------
struct Token {
  enum Kind { End, Word, Number, String, Comma, Bar, Error } kind = End;
  std::string text;
  long long value = 0;
  int line = 0;
};
class Lexer {
public:
  Lexer(const char *p, size_t n) : p_(p), end_(p + n) {}
  Token Next();
  Token Peek();

private:
  const char *p_;
  const char *end_;
  int line_ = 1;
  bool havePeek_ = false;
  Token peek_;
};
// The value of a constant name of the layer (WS_VISIBLE, BS_DEFAULT, ...); false when unknown.
bool ConstantValue(const std::string &name, long long *value);
// Parses "expr [| expr ...]" of constants and numbers; false on an unknown name.
bool ParseStyleExpr(Lexer &lx, ULONG *out);

// ---- dialogs ---------------------------------------------------------------------------------------------
struct CtlDesc {
  std::string text;
  LONG id = 0, x = 0, y = 0, cx = 0, cy = 0;
  PSZ cls = nullptr;  // a public class, or null with className
  std::string className;
  ULONG style = 0;
  std::string font;
  std::vector<std::pair<ULONG, LONG>> colors;  // presentation parameters with numbers
};

struct DlgDesc {
  std::string title;
  LONG id = 0, x = 0, y = 0, cx = 0, cy = 0;
  ULONG style = 0, fcf = 0;
  bool styleGiven = false, fcfGiven = false, wrapped = false;
  bool pixels = false;  // positions already in pixels (message boxes)
  std::string font;
  HMODULE hmod = 0;
  std::vector<CtlDesc> controls;
};

// "[DLGTEMPLATE id BEGIN] DIALOG "title", id, x, y, cx, cy[, style[, fcf]] [PRESPARAMS ...] BEGIN controls
// END [END]", at most 512 controls.
bool ParseDialog(const char *text, size_t len, DlgDesc *d);

// ---- menus -----------------------------------------------------------------------------------------------
constexpr LONG kMaxMenuItems = 512;  // items of one menu
constexpr int kMaxMenuDepth = 8;     // nesting of submenus

struct MenuItemDesc {
  std::string text;
  long long id = 0;
  ULONG style = 0, attr = 0;  // MIS_* and MIA_*
  bool separator = false;     // MENUITEM SEPARATOR
  bool submenu = false;       // SUBMENU: the items of its own menu follow
  std::vector<MenuItemDesc> sub;
};
struct MenuDesc {
  ULONG id = 0;
  ULONG style = 0;  // MS_* given after the id
  std::vector<MenuItemDesc> items;
};
// "MENU id[, style] BEGIN MENUITEM "text", id[, style[, attr]] | MENUITEM SEPARATOR | SUBMENU "text", id
// [, style[, attr]] BEGIN ... END ... END".
bool ParseMenu(const char *text, size_t len, MenuDesc *m);

// ---- accelerator tables ----------------------------------------------------------------------------------
// "ACCELTABLE id BEGIN key, cmd[, flag ...] ... END" with keys "a", "^a" (control), numbers or VK_ names;
// at most PMCTL_MAXACCEL entries.
bool ParseAccelTable(const char *text, size_t len, std::vector<ACCEL> *out);

}  // namespace pmctl

#endif
