// Inner interface of the dialog manager: parsed templates and dialog creation (also used by message boxes).
#ifndef PMCTL_DIALOG_H
#define PMCTL_DIALOG_H

#include "../controls/ctlint.h"

#include <string>
#include <utility>
#include <vector>

namespace pmctl {

struct CtlDesc {
  std::string text;
  LONG id = 0, x = 0, y = 0, cx = 0, cy = 0;
  PSZ cls = nullptr;        // a public class, or null with className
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

bool ParseDialog(const char *text, size_t len, DlgDesc *d);
HWND CreateDialog(HWND parent, HWND owner, PFNWP proc, const DlgDesc &d, PVOID createParams);

}  // namespace pmctl

#endif
