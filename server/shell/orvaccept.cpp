#include "orvaccept.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "orvhooks.h"
#include "orvlog.h"

namespace {

// Dialog 28. Held as text and built in memory, so that every program that makes connections can show it.
const char kTemplate[] =
    "DIALOG \"Accept ORVEX Connection?\", 28, 60, 60, 200, 80, 0, FCF_TITLEBAR | FCF_DLGBORDER\n"
    "PRESPARAMS PP_FONTNAMESIZE, \"8.Helv\"\n"
    "BEGIN\n"
    "  LTEXT \"ORVEX has received an incoming connection from\", -1, 6, 64, 188, 8\n"
    "  CTEXT \"<unknown host>\", 130, 6, 52, 188, 8\n"
    "  LTEXT \"Do you wish to Accept or Reject the connection?\", -1, 6, 38, 188, 8\n"
    "  DEFPUSHBUTTON \"~Accept\", 128, 6, 6, 50, 14\n"
    "  PUSHBUTTON \"~Reject\", 129, 62, 6, 50, 14\n"
    "  RTEXT \"AutoReject:\", 131, 120, 9, 74, 8\n"
    "END\n";

std::atomic<HWND> openDialog{0};

}  // namespace

orvAcceptDialog::orvAcceptDialog(int timeoutSeconds, const char *peer)
    : timeout(timeoutSeconds), countdown(timeoutSeconds), address(nullptr) {
  const char *text = peer ? peer : "<unknown host>";
  size_t n = strlen(text);
  address = new char[n + 1];
  memcpy(address, text, n + 1);
}

orvAcceptDialog::~orvAcceptDialog() { delete[] address; }

HWND orvAcceptDialog::OpenDialog() { return openDialog.load(); }

BOOL orvAcceptDialog::DoDialog() {
  ULONG result = DID_ERROR;
  PDLGTEMPLATE dlgTemplate = PmctlMakeDlgTemplate(kTemplate, sizeof(kTemplate) - 1);
  if (dlgTemplate != nullptr) {
    HWND dialog = WinCreateDlg(HWND_DESKTOP, HWND_DESKTOP, DialogProc, dlgTemplate, this);
    free(dlgTemplate);
    if (dialog != NULLHANDLE) {
      openDialog = dialog;
      result = WinProcessDlg(dialog);
      openDialog = 0;
      WinDestroyWindow(dialog);
    }
  }
  if (result == DID_ERROR) orvlog.Print(0, "orvaccept : unable to show the accept dialog\n");
  delete this;
  return result == kAccept;
}

BOOL orvAcceptDialogQuery::Ask(const char *address, int timeoutSeconds) {
  return (new orvAcceptDialog(timeoutSeconds, address))->DoDialog();
}

MRESULT EXPENTRY orvAcceptDialog::DialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  orvAcceptDialog *self = static_cast<orvAcceptDialog *>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG:
      self = static_cast<orvAcceptDialog *>(mp2);
      WinSetWindowPtr(hwnd, QWL_USER, self);
      WinSetDlgItemText(hwnd, kAddressText, self->address);
      WinStartTimer(MainAnchorBlock() ? MainAnchorBlock() : WinQueryAnchorBlock(hwnd), hwnd, kTimerId, 1000);
      self->countdown = self->timeout;
      WinFlashWindow(hwnd, TRUE);
      return (MRESULT)FALSE;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
        case kAccept:
          WinDismissDlg(hwnd, kAccept);
          return 0;
        case DID_CANCEL:
        case kReject:
          WinDismissDlg(hwnd, kReject);
          return 0;
      }
      break;
    case WM_TIMER:
      if (self != nullptr && SHORT1FROMMP(mp1) == kTimerId) {
        if (self->countdown <= 0) {
          WinDismissDlg(hwnd, kReject);
          return 0;
        }
        self->countdown--;
        char text[32];
        snprintf(text, sizeof(text), "AutoReject:%u", (unsigned)self->countdown);
        WinSetDlgItemText(hwnd, kCountdownText, text);
      }
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
