#include "orvlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

OrvLog orvlog;

OrvLog::OrvLog()
    : toFile(0), toStderr(0), toConsole(0), level(0), fileHandle(0), fileName(nullptr), append(0), lastTime(0) {}

OrvLog::~OrvLog() {
  CloseFile();
  free(fileName);
  fileName = nullptr;
}

void OrvLog::SetLevel(int newLevel) { level.store(newLevel, std::memory_order_relaxed); }

void OrvLog::SetFile(const char *name, bool appendFlag) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Copy before freeing: the caller may pass the name it got from GetFile.
  char *copy = name ? strdup(name) : nullptr;
  free(fileName);
  fileName = copy;
  append = appendFlag ? 1 : 0;
  if (toFile) OpenFile();
}

void OrvLog::SetMode(int mode) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  toStderr = (mode & ModeStderr) ? 1 : 0;
  if (mode & ModeFile) {
    if (!toFile) OpenFile();
  } else {
    CloseFile();
    toFile = 0;
  }
  toConsole = (mode & ModeConsole) ? 1 : 0;
}

void OrvLog::CloseFile() {
  if (fileHandle != 0) {
    close(fileHandle - 1);
    fileHandle = 0;
  }
}

void OrvLog::OpenFile() {
  if (fileName == nullptr) {
    toStderr = 1;
    toFile = 0;
    Print(0, "Error opening log file\n");
    return;
  }
  toFile = 1;
  if (!append) {
    size_t n = strlen(fileName);
    char *backup = static_cast<char *>(malloc(n + 5));
    if (backup != nullptr) {
      memcpy(backup, fileName, n);
      memcpy(backup + n, ".bak", 5);
      unlink(backup);
      rename(fileName, backup);
      free(backup);
    }
  }
  CloseFile();
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC);
  int fd = open(fileName, flags, 0644);
  if (fd < 0) {
    toStderr = 1;
    toFile = 0;
    Print(0, "Error opening log file %s\n", fileName);
    return;
  }
  fileHandle = fd + 1;
  if (append) lseek(fd, 0, SEEK_END);
}

void OrvLog::Print(int callLevel, const char *format, ...) {
  if (callLevel > level.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

void OrvLog::WriteAll(const char *text, size_t length) {
  if (toStderr) (void)!write(STDERR_FILENO, text, length);
  if (toConsole) {
    fwrite(text, 1, length, stdout);
    fflush(stdout);
  }
  if (toFile && fileHandle != 0) (void)!write(fileHandle - 1, text, length);
}

void OrvLog::WriteLine(const char *format, va_list args) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  time_t now = time(nullptr);
  if (static_cast<int64_t>(now) != lastTime) {
    lastTime = now;
    // English names whatever the process locale: "Mon Dec 21 07:59:35 2026\n".
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm local;
    char stamp[64];
    if (localtime_r(&now, &local) != nullptr) {
      int n = snprintf(stamp, sizeof stamp, "%s %s %2d %02d:%02d:%02d %04d\n", days[local.tm_wday % 7],
                       months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       local.tm_year + 1900);
      if (n > 0) WriteAll(stamp, static_cast<size_t>(n) < sizeof stamp ? static_cast<size_t>(n) : sizeof stamp - 1);
    }
  }
  char line[1024];
  int prefix = snprintf(line, sizeof line, "[%d] ", static_cast<int>(syscall(SYS_gettid)));
  if (prefix < 0) return;
  int body = vsnprintf(line + prefix, sizeof line - prefix, format, args);
  if (body < 0) return;
  size_t length = static_cast<size_t>(prefix) + static_cast<size_t>(body);
  if (length > sizeof line - 1) length = sizeof line - 1;
  WriteAll(line, length);
}
