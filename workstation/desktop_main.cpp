// vantrel-desktop: runs the emulated workstation with the demo desktop until interrupted. With
// OS2_DISPLAY=x11 it shows on the X display; with -png FILE it saves one screenshot and ends.
#include "workstation.h"

#include <os2emu.h>
#include <os2emugfx.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
} // namespace

int main(int argc, char **argv) {
  const char *png = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "-png") == 0)
    png = argv[2];
  else if (argc != 1) {
    std::fprintf(stderr, "usage: vantrel-desktop [-png FILE]\n");
    return 2;
  }
  workstation::DemoDesktop desk;
  if (!workstation::StartDemoDesktop(&desk)) {
    std::fprintf(stderr, "vantrel-desktop: the demo desktop did not start\n");
    return 1;
  }
  if (png) {
    Os2EmuWaitIdle(5000, 100);
    bool ok = Os2GfxSaveScreenPNG(png, TRUE);
    workstation::StopDemoDesktop();
    Os2EmuStop();
    return ok ? 0 : 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop)
    pause();
  workstation::StopDemoDesktop();
  Os2EmuStop();
  return 0;
}
