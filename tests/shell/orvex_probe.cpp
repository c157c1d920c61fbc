// orvex_probe: the ORVEX program with an observer. It runs the program's entry exactly as orvex does and
// meanwhile reports every message box the program shows on standard output ("box CAPTION|TEXT"): a box on
// the workstation's screen is answered with its first button; the box of a command process, which the
// layer writes to standard error and answers itself, is read back from there (and still reaches the
// real standard error). At the end it prints "exit N".
#include <os2emu.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "orvex.h"
#include "shell/shelltest.h"

namespace {

// Standard error through a pipe: every byte is passed on to the original and kept.
class StderrTap {
public:
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    original_ = dup(2);
    if (original_ < 0 || dup2(fds[1], 2) < 0) return false;
    close(fds[1]);
    read_ = fds[0];
    thread_ = std::thread([this] {
      char chunk[512];
      for (;;) {
        struct pollfd p = {read_, POLLIN, 0};
        const bool stopping = stopping_;  // read before the poll: a final empty poll then ends the loop
        if (poll(&p, 1, 50) <= 0) {
          if (stopping) break;
          continue;
        }
        ssize_t n = read(read_, chunk, sizeof(chunk));
        if (n <= 0) break;
        kept_.append(chunk, (size_t)n);
        if (write(original_, chunk, (size_t)n) < 0) {
        }
      }
    });
    return true;
  }
  // Puts the original back and returns what was written meanwhile.
  std::string Stop() {
    fflush(stderr);
    dup2(original_, 2);
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    close(read_);
    close(original_);
    return kept_;
  }

private:
  int original_ = -1, read_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::string kept_;
};

// "box CAPTION|TEXT" for each "Caption: text [OK]" block (continuation lines indented by two blanks).
std::vector<std::string> BoxesIn(const std::string &err) {
  std::vector<std::string> blocks;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t nl = err.find('\n', pos);
    std::string line = err.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? err.size() : nl + 1;
    if (line.compare(0, 2, "  ") == 0 && !blocks.empty())
      blocks.back() += "\n" + line;
    else
      blocks.push_back(line);
  }
  std::vector<std::string> boxes;
  const std::string ok = " [OK]";
  for (const std::string &b : blocks) {
    size_t sep = b.find(": ");
    if (sep == std::string::npos || b.size() < ok.size() || b.compare(b.size() - ok.size(), ok.size(), ok) != 0)
      continue;
    boxes.push_back("box " + b.substr(0, sep) + "|" +
                    shelltest::Flat(b.substr(sep + 2, b.size() - ok.size() - sep - 2)));
  }
  return boxes;
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  StderrTap tap;
  const bool tapped = tap.Start();
  std::atomic<bool> stop{false};
  std::thread watcher([&stop] {
    // The program's entry starts the workstation, after it has decided what kind of process this is.
    while (!stop && !Os2EmuIsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stop) return;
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
  if (tapped)
    for (const std::string &box : BoxesIn(tap.Stop())) printf("%s\n", box.c_str());
  printf("exit %d\n", rc);
  return rc;
}
