// Starting programs: emulated programs by their registered name, real ones run directly (never through a
// shell), and the notification when one ends.
#include "wm.h"

#include <os2emu.h>

#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

extern char **environ;

namespace pmwin {

namespace {

struct App {
  bool emulated = false;
  pid_t pid = 0;
  PID emuPid = 0;
  HWND notify = 0;
};
std::mutex g_appMu;
// Never destroyed: the thread that waits for a program is detached and may end while the process exits.
std::map<HAPP, App> &g_apps = *new std::map<HAPP, App>;
uint32_t g_nextApp = 1;

std::vector<std::string> SplitParams(const char *p) {
  std::vector<std::string> out;
  if (!p) return out;
  std::string cur;
  bool quoted = false, have = false;
  for (; *p; p++) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
    if (out.size() > 1024) break;
  }
  if (have) out.push_back(cur);
  return out;
}

}  // namespace

}  // namespace pmwin

using namespace pmwin;

extern "C" {

HAPP APIENTRY WinStartApp(HWND hwndNotify, PPROGDETAILS pDetails, PCSZ pszParams, PVOID, ULONG) {
  if (!pDetails || !pDetails->pszExecutable || !*pDetails->pszExecutable) {
    SetError(PMERR_INVALID_PARAMETER);
    return 0;
  }
  if (hwndNotify && !WinIsWindow(0, hwndNotify)) {
    SetError(PMERR_INVALID_HWND);
    return 0;
  }
  std::vector<std::string> args = SplitParams(pszParams ? pszParams : pDetails->pszParameters);
  HAPP happ;
  {
    std::lock_guard<std::mutex> l(g_appMu);
    happ = 0x48000000u | (g_nextApp++ & 0xffffff);
  }
  auto notify = [happ, hwndNotify](LONG rc) {
    if (hwndNotify) WinPostMsg(hwndNotify, WM_APPTERMINATENOTIFY, (MPARAM)(uintptr_t)happ, (MPARAM)(intptr_t)rc);
    std::lock_guard<std::mutex> l(g_appMu);
    g_apps.erase(happ);
  };
  ULONG type;
  PFNOS2EMUMAIN entry;
  if (FindProgram(pDetails->pszExecutable, &type, &entry)) {
    std::string name = pDetails->pszExecutable;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    {
      std::lock_guard<std::mutex> l(g_appMu);
      App a;
      a.emulated = true;
      a.notify = hwndNotify;
      g_apps[happ] = a;
    }
    PID pid = StartEmulated(name, type, entry, args, [notify](PID, LONG rc) { notify(rc); });
    if (!pid) {
      std::lock_guard<std::mutex> l(g_appMu);
      g_apps.erase(happ);
      SetError(PMERR_START_FAILED);
      return 0;
    }
    std::lock_guard<std::mutex> l(g_appMu);
    if (g_apps.count(happ)) g_apps[happ].emuPid = pid;
    return happ;
  }
  // A real program: run directly, never through a shell, so no parameter can change what runs.
  std::vector<std::string> argvStore;
  argvStore.push_back(pDetails->pszExecutable);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &s : argvStore) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pDetails->pszStartupDir && *pDetails->pszStartupDir)
    posix_spawn_file_actions_addchdir_np(&fa, pDetails->pszStartupDir);
  pid_t pid = 0;
  const char *exe = pDetails->pszExecutable;
  int rc = strchr(exe, '/') ? posix_spawn(&pid, exe, &fa, nullptr, argv.data(), environ)
                            : posix_spawnp(&pid, exe, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    SetError(PMERR_START_FAILED);
    return 0;
  }
  {
    std::lock_guard<std::mutex> l(g_appMu);
    App a;
    a.pid = pid;
    a.notify = hwndNotify;
    g_apps[happ] = a;
  }
  std::thread([pid, notify]() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    notify(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }).detach();
  return happ;
}

BOOL APIENTRY WinTerminateApp(HAPP happ) {
  std::lock_guard<std::mutex> l(g_appMu);
  auto it = g_apps.find(happ);
  if (it == g_apps.end() || it->second.emulated) return FALSE;
  return kill(it->second.pid, SIGTERM) == 0 ? TRUE : FALSE;
}

}  // extern "C"
