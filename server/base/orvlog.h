// The server's diagnostic log: one global object, written from every thread.
#ifndef ORVLOG_H
#define ORVLOG_H

#include <stdarg.h>
#include <stdint.h>
#include <atomic>
#include <mutex>

class OrvLog {
public:
  enum { ModeStderr = 1, ModeFile = 2, ModeConsole = 4 };

  OrvLog();
  virtual ~OrvLog();

  // Writes one line when level is at or below the threshold.
  void Print(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
  void SetLevel(int level);
  void SetFile(const char *name, bool append);
  void SetMode(int mode);

  int GetLevel() const { return level.load(std::memory_order_relaxed); }
  const char *GetFile() const { return fileName; }
  bool GetAppend() const { return append != 0; }
  bool GetToFile() const { return toFile != 0; }
  bool GetToStderr() const { return toStderr != 0; }
  bool GetToConsole() const { return toConsole != 0; }

private:
  void OpenFile();
  void CloseFile();
  void WriteLine(const char *format, va_list args);
  void WriteAll(const char *text, size_t length);

  uint8_t toFile;
  uint8_t toStderr;
  uint8_t toConsole;
  std::atomic<int32_t> level;  // read by every thread without the lock
  int32_t fileHandle;          // descriptor + 1, so that 0 means no file open
  char *fileName;
  uint8_t append;
  int64_t lastTime;
  // Serialises lines, the shared last-time field and a change of file made by another thread.
  std::recursive_mutex lock;
};

extern OrvLog orvlog;

#endif
