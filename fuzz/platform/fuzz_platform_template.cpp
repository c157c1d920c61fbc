// libFuzzer target for the template parsers: the same text is read as a dialog, a menu and an accelerator
// table, as the dialog manager, WinLoadMenu and WinLoadAccelTable read resources.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "template.h"

namespace {

// Depth and count of parsed menu items, which the menu control relies on being bounded.
bool MenuBounded(const std::vector<pmctl::MenuItemDesc> &items, int depth) {
  if (depth > pmctl::kMaxMenuDepth || (LONG)items.size() > pmctl::kMaxMenuItems) return false;
  for (const auto &it : items)
    if (!MenuBounded(it.sub, depth + 1) || (!it.submenu && !it.sub.empty())) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > PMCTL_MAXTEMPLATE) return 0;  // what the loaders refuse before parsing
  const char *text = reinterpret_cast<const char *>(data);
  pmctl::DlgDesc d;
  if (pmctl::ParseDialog(text, size, &d) && d.controls.size() > 512) abort();
  pmctl::MenuDesc m;
  if (pmctl::ParseMenu(text, size, &m) && !MenuBounded(m.items, 0)) abort();
  std::vector<ACCEL> a;
  if (pmctl::ParseAccelTable(text, size, &a) && (LONG)a.size() > PMCTL_MAXACCEL) abort();
  return 0;
}
