// Screenshots on request: when OS2_SCREENSHOT names a file, SIGUSR2 makes the running workstation save its
// screen (with the pointer) there as a PNG. The os2shot tool sends the signal; only processes of the same
// user may signal, and the file name comes from this process's own environment.
#include "display.h"

#include <os2emugfx.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace pmgpi {
namespace {
int g_pipe[2] = {-1, -1};
std::thread g_thread;
struct sigaction g_old;
bool g_installed = false;
std::string g_path;

void OnSignal(int) {
  int saved = errno;
  char c = 's';
  if (g_pipe[1] >= 0) {
    ssize_t r = write(g_pipe[1], &c, 1);
    (void)r;
  }
  errno = saved;
}

void Run() {
  char c;
  while (read(g_pipe[0], &c, 1) == 1) {
    if (c == 'q') break;
    // Written beside the target and renamed, so a reader never sees half a file.
    std::string tmp = g_path + ".tmp";
    if (Os2GfxSaveScreenPNG(tmp.c_str(), TRUE)) std::rename(tmp.c_str(), g_path.c_str());
    else std::remove(tmp.c_str());
  }
}
}  // namespace

void StartScreenshotSignal() {
  const char *p = std::getenv("OS2_SCREENSHOT");
  if (g_installed || !p || !*p || std::strlen(p) > 4000) return;
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
  g_path = p;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGUSR2, &sa, &g_old) != 0) {
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  g_installed = true;
  g_thread = std::thread(Run);
}

void StopScreenshotSignal() {
  if (!g_installed) return;
  sigaction(SIGUSR2, &g_old, nullptr);
  char q = 'q';
  ssize_t r = write(g_pipe[1], &q, 1);
  (void)r;
  if (g_thread.joinable()) g_thread.join();
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  g_installed = false;
}

}  // namespace pmgpi
