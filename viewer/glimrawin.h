// The Glimra program: its private messages, window and dialog identifiers, and GlimraMain, the whole
// program (main() calls it; tests run it as an emulated process of a headless workstation). The parts:
// start-up, connect flow and network thread (glimramain), the window (glimrawin), the title-bar
// indicators (glimrakeyind), the dialogs (glimradlg) and the clipboard (glimraclip).
#ifndef GLIMRAWIN_H
#define GLIMRAWIN_H

#include <os2.h>

namespace glimra {

// Private messages of the client window.
enum {
  UM_FATAL = WM_USER + 1,
  UM_AUTH = WM_USER + 2,
  UM_SETUP = WM_USER + 3,
  UM_BELL = WM_USER + 4,
  UM_CUTTEXT = WM_USER + 5,
  UM_INVALIDATE = WM_USER + 6,
  UM_CURSOR = WM_USER + 7,
  UM_CHANGED = WM_USER + 8,  // the rectangles of an update (a ChangedRects the handler takes over)
  // Messages of the CTL and ALT indicator windows.
  KS_DOWN = WM_USER + 20,
  KS_UP = WM_USER + 21,
  KS_REPAINT = WM_USER + 22
};

// Window and dialog identifiers.
enum {
  ID_CONNECT_DLG = 100,
  ID_HOSTS = 101,
  ID_OPTIONS_BUTTON = 102,
  ID_OPTIONS_DLG = 110,
  ID_OPTIONS_SESSION_DLG = 111,
  ID_PIXEL_BOX = 112,
  ID_ENCODING_BOX = 113,
  ID_SHARED = 114,
  ID_VIEWONLY = 115,
  ID_DEICONIFY = 116,
  ID_QUALITY_BOX = 117,
  ID_COMPRESS_BOX = 118,
  ID_SECURITY_BOX = 125,
  ID_CA_FILE = 126,
  ID_AUTH_DLG = 120,
  ID_PASSWORD = 121,
  ID_INFO_DLG = 130,
  ID_INFO_TEXT = 131,
  ID_CTL_INDICATOR = 190,
  ID_ALT_INDICATOR = 191,
  ID_KEY_MENU = 192,
  ID_SYSMENU_ITEMS = 200,
  CMD_OPTIONS = 201,
  CMD_INFO = 202,
  CMD_REFRESH = 203,
  CMD_ABOUT = 204,
  CMD_COPY = 211,
  CMD_PASTE = 212,
  ID_ABOUT_DLG = 300
};

extern const char *const kCaption;  // "Glimra, Version 1.03 OW"

int GlimraMain(int argc, char **argv);

// The windows of a running viewer, found on the desktop: the viewer of process pid, or with 0 the first
// one found (0 while there is none).
HWND GlimraFrame(PID pid = 0);
HWND GlimraClient(PID pid = 0);

}  // namespace glimra

#endif
