// orvex_probe: the ORVEX program with an observer. It runs the program's entry exactly as orvex does and
// meanwhile reports every message box the program shows on standard output ("box CAPTION|TEXT"),
// answering it with its first button; at the end it prints "exit N".
#include <os2emu.h>
#include <stdio.h>

#include <atomic>
#include <thread>

#include "orvex.h"
#include "shell/shelltest.h"

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::atomic<bool> stop{false};
  std::thread watcher([&stop] {
    HAB hab = WinInitialize(0);
    std::vector<HWND> seen;
    while (!stop) {
      HWND box = WinWindowFromID(HWND_DESKTOP, 10001);
      if (box && WinIsWindowVisible(box)) {
        bool known = false;
        for (HWND h : seen) known = known || h == box;
        if (!known) {
          seen.push_back(box);
          std::string text = shelltest::Flat(shelltest::WindowText(WinWindowFromID(box, 0xfffe)));
          printf("box %s|%s\n", shelltest::WindowText(box).c_str(), text.c_str());
        }
        WinPostMsg(box, WM_COMMAND, MPFROMSHORT(MBID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WinTerminate(hab);
  });
  int rc = OrvexMain(argc, argv);
  stop = true;
  watcher.join();
  Os2EmuStop();
  printf("exit %d\n", rc);
  return rc;
}
