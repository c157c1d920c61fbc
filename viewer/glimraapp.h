// The state of one running viewer and what its parts offer each other: GlimraMain owns the App; the
// windows find it in their frame's window word, the dialogs get it as their creation parameter.
#ifndef GLIMRAAPP_H
#define GLIMRAAPP_H

#include <os2.h>

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "glimraproto.h"
#include "glimrainput.h"
#include "glimralayout.h"
#include "glimrasession.h"
#include "glimrawin.h"

namespace glimra {

// The network thread's reports become private messages of the client window.
class WindowEvents : public ConnectionEvents {
public:
  WindowEvents(HWND client, HEV started) : client_(client), started_(started) {}
  void Started() override { DosPostEventSem(started_); }
  void Fatal(const std::string &text) override;
  void AuthRequest(uint8_t challenge[16]) override { WinPostMsg(client_, UM_AUTH, MPFROMP(challenge), 0); }
  void Setup(int w, int h, const std::string &name) override {
    WinPostMsg(client_, UM_SETUP, MPFROM2SHORT(w, h), MPFROMP(new std::string(name)));
  }
  void Bell() override { WinPostMsg(client_, UM_BELL, 0, 0); }
  void CutText(std::string text) override {
    WinPostMsg(client_, UM_CUTTEXT, MPFROMP(new std::string(std::move(text))), 0);
  }
  void Invalidate(int x, int y, int w, int h) override {
    WinPostMsg(client_, UM_INVALIDATE, MPFROM2SHORT(x, y), MPFROM2SHORT(w, h));
  }
  // An update's rectangles go to the window in one message, which invalidates them together: one
  // repaint that copies only them.
  struct ChangedRects {
    int framebufferHeight;
    std::vector<RectHeader> rects;
  };
  void Changed(const std::vector<RectHeader> &rects, int framebufferHeight) override {
    if (rects.size() == 1) {
      const RectHeader &r = rects[0];
      Invalidate(r.x, framebufferHeight - r.y - r.h, r.w, r.h);
      return;
    }
    ChangedRects *c = new ChangedRects{framebufferHeight, rects};
    if (!WinPostMsg(client_, UM_CHANGED, MPFROMP(c), 0)) delete c;
  }
  bool Minimized() override { return minimized; }
  // A new framebuffer size sets the window up again for it.
  void Resized(int w, int h) override { WinPostMsg(client_, UM_SETUP, MPFROM2SHORT(w, h), MPFROMP(nullptr)); }
  // The server's pointer shape goes to the window (which takes over the record).
  struct Cursor {
    int w, h, hotX, hotY;
    std::vector<uint32_t> rgb;
    std::vector<uint8_t> mask;
  };
  void CursorShape(int w, int h, int hotX, int hotY, std::vector<uint32_t> rgb,
                   std::vector<uint8_t> mask) override {
    Cursor *c = new Cursor{w, h, hotX, hotY, std::move(rgb), std::move(mask)};
    if (!WinPostMsg(client_, UM_CURSOR, MPFROMP(c), 0)) delete c;
  }

  std::atomic<bool> minimized{false};
  std::atomic<bool> failed{false};

private:
  HWND client_;
  HEV started_;
};

// Posts an error text to the window, which shows it and closes (the window takes over the text).
void PostFatal(HWND client, const std::string &text);

// The CTL and ALT indicators in the title bar.
struct KeyIndicator {
  const char *label;
  bool down = false;
  HWND hwnd = 0;
  HWND menu = 0;
  USHORT toggle, downCmd, upCmd;
};

struct App : KeySink, PointerSink {
  HAB hab = 0;
  CommandLine cl;
  ProfileLocation profile;
  SessionOptions current;
  SessionStore sessions;
  HWND frame = 0, client = 0, hscroll = 0, vscroll = 0;
  PFNWP frameProc = nullptr;
  FrameMetrics metrics = {};
  ViewGeometry view;
  bool setupDone = false;
  bool minimized = false;
  SWP lastPos = {};
  std::string serverText;
  bool haveServerText = false;
  KeyIndicator ctl = {"CTL", false, 0, 0, 221, 222, 223};
  KeyIndicator alt = {"ALT", false, 0, 0, 231, 232, 233};
  Keyboard keyboard{*this};
  Pointer pointer{*this};
  bool captured = false;
  HPOINTER pointerShape = 0;
  // The server's pointer, drawn by Glimra over the client area instead of pointerShape once it came.
  HPOINTER remotePointer = 0;
  std::unique_ptr<WindowEvents> events;
  std::unique_ptr<RfbConnection> conn;

  void SendKey(bool down, uint32_t sym) override {
    if (conn) conn->SendKeyEvent(down, sym);
  }
  void Indicator(int which, bool down) override;
  void SendPointer(uint8_t mask, int x, int y) override {
    if (conn) conn->SendPointerEvent(mask, x, y);
  }
};

// The App of a viewer window: kept in the frame's window word, found from the frame and its children.
App *AppOfFrame(HWND frame);

// ---- the window (glimrawin.cpp) ------------------------------------------------------------------------
// Creates the frame (hidden) with its client, scroll bars, system menu additions and indicators.
bool CreateViewerWindow(App &a, const std::string &title);
void DestroyWindows(App &a);

// ---- the indicators (glimrakeyind.cpp) -----------------------------------------------------------------
bool RegisterIndicatorClass(HAB hab);
void CreateIndicators(App &a, HWND titleBar);
// Places the indicators at the right end of the title bar and repaints them.
void PlaceIndicators(App &a);

// ---- the dialogs (glimradlg.cpp) -----------------------------------------------------------------------
// The connect dialog, and the pre-connect options dialog it opens; true when the user connects.
bool RunConnectDialog(App &a);
// The in-session options dialog.
void RunSessionOptions(App &a);
// Answers the server's challenge with the password file's or a typed password.
void AnswerChallenge(App &a, uint8_t *challenge);
void ShowInfoDialog(App &a);
void ShowAboutDialog(App &a);

// ---- the clipboard (glimraclip.cpp) --------------------------------------------------------------------
void CopyToClipboard(App &a);
void PasteFromClipboard(App &a);

}  // namespace glimra

#endif
