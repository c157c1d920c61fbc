// orvDesktopHost: what the desktop asks of and tells the server it serves (the server object implements
// it; tests implement their own).
//
// The update lock (orvDesktop::UpdateLock) is a plain mutex, taken once: the fan-out operations below,
// marked "update lock held", are called by a thread that already holds it and never take it again, so
// the lock order desktop lock, update lock, clients lock holds without counting nested requests.
#ifndef ORVDESKTOPHOST_H
#define ORVDESKTOPHOST_H

#include <os2def.h>

#include "updatetracker.h"

class orvDesktopHost {
public:
  virtual ~orvDesktopHost() = default;

  // Settings read by the desktop thread.
  virtual BOOL PollUnderCursor() = 0;
  virtual BOOL PollForeground() = 0;
  virtual BOOL PollFullScreen() = 0;
  virtual BOOL PollConsoleOnly() = 0;
  virtual BOOL PollOnEventOnly() = 0;
  virtual BOOL UseTimer() = 0;
  virtual BOOL UseDeferred() = 0;
  virtual BOOL Colordepth15bit() = 0;

  // Fan-out to the clients, update lock held.
  // Whether a client waits for an update; whether one had remote input since the last question.
  virtual BOOL WantsUpdate() = 0;
  virtual BOOL HadRemoteInput() = 0;
  // Receives the changed and copied regions of every pass.
  virtual rfb::UpdateTracker &ServerTracker() = 0;
  virtual void PointerChanged() = 0;
  // Text of the PM clipboard for the clients.
  virtual void ClipTextChanged(const char *text) = 0;
  virtual void PaletteChanged() = 0;
  virtual void LocalFormatChanged() = 0;
  // Ends every authenticated connection (the screen cannot be served any longer).
  virtual void KillAuthClients() = 0;
  // The screen has a new size (the framebuffer copy already has it): clients that take a new size go
  // on, the others end.
  virtual void ScreenSizeChanged() { KillAuthClients(); }
};

#endif
