// ORVEX: the remote-desktop server of the PM workstation. With ORVEX_DEMO_DESKTOP set to 1 the program
// first starts the demo desktop (background, tray, small applications) on its workstation.
#include <stdlib.h>
#include <string.h>

#include "orvex.h"
#include "workstation.h"

int main(int argc, char **argv) {
  const char *demo = getenv("ORVEX_DEMO_DESKTOP");
  if (argc <= 1 && demo != nullptr && strcmp(demo, "1") == 0) {
    if (!workstation::StartDemoDesktop()) return 1;
  }
  return OrvexMain(argc, argv);
}
