// Inner interface of the dialog manager: dialog creation from a parsed template (also used by message boxes).
#ifndef PMCTL_DIALOG_H
#define PMCTL_DIALOG_H

#include "../controls/ctlint.h"
#include "../template/template.h"

#include <string>
#include <utility>
#include <vector>

namespace pmctl {

HWND CreateDialog(HWND parent, HWND owner, PFNWP proc, const DlgDesc &d, PVOID createParams);

}  // namespace pmctl

#endif
