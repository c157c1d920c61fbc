// lockpw: sets the lockup password of the workstation, which unlocks a lock made by WinLockupSystem.
//
//   lockpw        on a terminal: asks twice without echo; otherwise reads one line from standard input
//   lockpw -check exit code 0 when a lockup password is set, 1 when none is
//
// The user profile (OS2_INI) keeps only a salted hash of it; the clear text never reaches the command
// line, the environment or a file. 4 to 63 characters.
#include <os2.h>
#include <os2emu.h>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void Wipe(char *p, size_t n) {
  volatile char *v = p;
  while (n--)
    *v++ = 0;
}

// One line without its line end; false at the end of input.
bool ReadLine(const char *prompt, bool quiet, char *out, size_t size) {
  termios saved{};
  const bool restore = quiet && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (restore) {
    termios q = saved;
    q.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &q);
  }
  if (quiet)
    std::fprintf(stderr, "%s", prompt);
  const bool got = std::fgets(out, static_cast<int>(size), stdin) != nullptr;
  if (restore) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  if (got)
    out[std::strcspn(out, "\r\n")] = '\0';
  return got;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "-check") == 0)
    return Os2EmuLockupPasswordSet() ? 0 : 1;
  if (argc != 1) {
    std::fprintf(stderr, "usage: lockpw [-check]   (the password is read from the terminal or standard input)\n");
    return 2;
  }
  const bool terminal = isatty(STDIN_FILENO) != 0;
  char first[128], second[128];
  bool ok = ReadLine("New lockup password (4 to 63 characters): ", terminal, first, sizeof first);
  if (ok && terminal)
    ok = ReadLine("Once more: ", true, second, sizeof second) && std::strcmp(first, second) == 0;
  int rc = 0;
  if (!ok) {
    std::fprintf(stderr,
                 terminal ? "lockpw: the two passwords differ; nothing stored\n" : "lockpw: no password given\n");
    rc = 1;
  } else if (!Os2EmuSetLockupPassword(first)) {
    std::fprintf(stderr, "lockpw: not stored (it needs 4 to 63 characters, and the profile must be writable)\n");
    rc = 1;
  }
  Wipe(first, sizeof first);
  Wipe(second, sizeof second);
  return rc;
}
