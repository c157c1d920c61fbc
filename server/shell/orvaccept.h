// The accept-connection query: asks the local user whether a connection from an address may go on, with
// a countdown after which it is rejected.
#ifndef ORVACCEPT_H
#define ORVACCEPT_H

#define INCL_WIN
#include <os2.h>

#include "orvclienthost.h"

class orvAcceptDialog {
public:
  static const ULONG kDialogId = 28;
  static const ULONG kAccept = 128;
  static const ULONG kReject = 129;
  static const ULONG kAddressText = 130;
  static const ULONG kCountdownText = 131;
  static const ULONG kTimerId = 1;

  orvAcceptDialog(int timeoutSeconds, const char *address);
  virtual ~orvAcceptDialog();

  // Runs the dialog modally on the calling thread (which has a PM message queue) and deletes the object.
  // True when the user accepted.
  BOOL DoDialog();

  // The dialog window while it is shown (for tests), else 0.
  static HWND OpenDialog();

private:
  static MRESULT EXPENTRY DialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

  int timeout;
  int countdown;
  char *address;
};

// The clients' accept query in ORVEX: the dialog, shown on the asking client's protocol thread.
class orvAcceptDialogQuery : public orvAcceptQuery {
public:
  BOOL Ask(const char *address, int timeoutSeconds) override;
};

#endif
