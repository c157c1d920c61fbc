// Private pieces of the demo desktop: the program entries and the shared published state.
#ifndef WSINT_H
#define WSINT_H

#include "workstation.h"

#include <condition_variable>
#include <mutex>

namespace workstation {

struct Published {
  std::mutex m;
  std::condition_variable cv;
  HMQ trayQueue = 0, clockQueue = 0, editorQueue = 0, dragQueue = 0, textQueue = 0;
  DemoDesktop desk;
  // Program state shown to tests.
  std::vector<HWND> trayIcons;
  std::string trayTitle;
  std::string clockText, editorText, textSessionText;
  std::string textSessionControls; // control characters the text session received, in order
};
Published &State();

int TrayMain(int argc, char **argv);
int ClockMain(int argc, char **argv);
int EditorMain(int argc, char **argv);
int DragMain(int argc, char **argv);
int TextSessionMain(int argc, char **argv);

// Runs the message loop of the calling program's thread until WM_QUIT.
void MessageLoop(HAB hab);
// A standard frame with the given client class at (x, y) with the client size (cx, cy); shown.
HWND CreateAppFrame(const char *title, const char *clientClass, LONG x, LONG y, LONG cx, LONG cy, HWND *client);

} // namespace workstation

#endif
