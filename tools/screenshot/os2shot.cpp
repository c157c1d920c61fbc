// os2shot: asks a running workstation for a PNG of its screen.
//   os2shot PID FILE [TIMEOUT-MS]
// The workstation must have been started with OS2_SCREENSHOT=FILE; os2shot sends it SIGUSR2 and waits
// until FILE has been written anew. Exit status 0 on success.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool Stamp(const char *path, struct timespec *t, off_t *size) {
  struct stat st;
  if (stat(path, &st) != 0)
    return false;
  *t = st.st_mtim;
  *size = st.st_size;
  return true;
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr,
                 "usage: os2shot PID FILE [TIMEOUT-MS]\n"
                 "The workstation process must run with OS2_SCREENSHOT=FILE.\n");
    return 2;
  }
  char *end = nullptr;
  errno = 0;
  long pid = std::strtol(argv[1], &end, 10);
  if (errno || !end || *end || pid <= 1) {
    std::fprintf(stderr, "os2shot: \"%s\" is not a process id\n", argv[1]);
    return 2;
  }
  long timeout = 5000;
  if (argc == 4) {
    timeout = std::strtol(argv[3], &end, 10);
    if (!end || *end || timeout < 1 || timeout > 600000) {
      std::fprintf(stderr, "os2shot: bad timeout \"%s\"\n", argv[3]);
      return 2;
    }
  }
  struct timespec before {};
  off_t size = 0;
  bool existed = Stamp(argv[2], &before, &size);
  if (kill(static_cast<pid_t>(pid), SIGUSR2) != 0) {
    std::fprintf(stderr, "os2shot: cannot signal %ld: %s\n", pid, std::strerror(errno));
    return 1;
  }
  for (long waited = 0; waited < timeout; waited += 20) {
    struct timespec now {};
    if (Stamp(argv[2], &now, &size) && size > 0 &&
        (!existed || now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec))
      return 0;
    usleep(20000);
  }
  std::fprintf(stderr, "os2shot: no screenshot appeared in %s\n", argv[2]);
  return 1;
}
