// bench-workstation-capture: starts the emulated workstation headless at W x H x 32 with the demo desktop
// (background, tray, clock, editor, drag window, text session), waits until it has drawn itself, and
// writes the screen to standard output: width and height as two 32-bit little-endian words, then the
// pixels as 0x00RRGGBB words, rows top-down, without the pointer.
//   bench-workstation-capture W H
#include <os2emu.h>
#include <os2emugfx.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "workstation.h"

int main(int argc, char **argv) {
  const int w = argc == 3 ? atoi(argv[1]) : 0, h = argc == 3 ? atoi(argv[2]) : 0;
  if (w < 640 || h < 480 || w > 8192 || h > 8192) {
    fprintf(stderr, "usage: bench-workstation-capture W H (640 x 480 to 8192 x 8192)\n");
    return 2;
  }
  // A runtime directory and profile of its own: nothing of another workstation on this machine is touched.
  char dir[] = "/tmp/bench-capture-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string ini = std::string(dir) + "/os2.ini";
  Os2EmuSetConfig("OS2_RUNTIME", dir);
  Os2EmuSetConfig("OS2_INI", ini.c_str());
  if (!Os2GfxConfigure(w, h, 32, "headless") || !workstation::StartDemoDesktop()) {
    fprintf(stderr, "bench-workstation-capture: the demo desktop did not start\n");
    return 1;
  }
  Os2EmuWaitIdle(5000, 200);
  std::vector<ULONG> rgb((size_t)w * h);
  const bool ok = Os2GfxReadScreenRGB(rgb.data(), (ULONG)rgb.size(), FALSE);
  workstation::StopDemoDesktop();
  Os2EmuStop();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (!ok) {
    fprintf(stderr, "bench-workstation-capture: cannot read the screen\n");
    return 1;
  }
  std::vector<uint8_t> out(8 + rgb.size() * 4);
  const uint32_t words[2] = {(uint32_t)w, (uint32_t)h};
  for (int i = 0; i < 2; i++)
    for (int b = 0; b < 4; b++) out[(size_t)i * 4 + b] = (uint8_t)(words[i] >> (8 * b));
  for (size_t i = 0; i < rgb.size(); i++)
    for (int b = 0; b < 4; b++) out[8 + i * 4 + b] = (uint8_t)(rgb[i] >> (8 * b));
  return fwrite(out.data(), 1, out.size(), stdout) == out.size() && fflush(stdout) == 0 ? 0 : 1;
}
