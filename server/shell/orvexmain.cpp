// ORVEX: the remote-desktop server of the PM workstation. With ORVEX_DEMO_DESKTOP set to 1 the program
// first starts the demo desktop (background, tray, small applications) on its workstation.
#include <os2emu.h>
#include <stdlib.h>
#include <string.h>

#include "orvex.h"
#include "orvmemory.h"
#include "workstation.h"

int main(int argc, char **argv) {
  orvConfigureAllocator();
  const char *demo = getenv("ORVEX_DEMO_DESKTOP");
  // A start that only commands the running copy (or finds one running) brings no desktop of its own.
  const bool command = DecideCommandProcess(argc);
  const bool withDemo = !command && demo != nullptr && strcmp(demo, "1") == 0;
  if (withDemo && !workstation::StartDemoDesktop()) return 1;
  const int rc = OrvexMain(argc, argv);
  // The workstation of this process ends in order, with every thread of its own joined.
  if (withDemo) workstation::StopDemoDesktop();
  Os2EmuStop();
  return rc;
}
