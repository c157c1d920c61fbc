// Glimra, the Vantrel viewer.
#include <os2emu.h>

#include "glimrawin.h"

int main(int argc, char **argv) {
  int code = glimra::GlimraMain(argc, argv);
  // The program's workstation ends with it (its display driver's threads included).
  Os2EmuStop();
  return code;
}
