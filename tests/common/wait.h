// Waiting for a condition in the tests: polled until it holds or a generous time-out passes, never a
// bare sleep that hopes the other thread has got there.
#ifndef TESTS_COMMON_WAIT_H
#define TESTS_COMMON_WAIT_H

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

namespace orvtest {

// Polls pred every 'everyMs' milliseconds until it holds; false when it still does not after 'ms'
// milliseconds (it is asked once more at the end, so a slow last poll does not count as a failure).
inline bool WaitFor(const std::function<bool()> &pred, int ms = 5000, int everyMs = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
  }
  return true;
}

// The kernel's id of the calling thread, for ThreadIsAsleep.
inline long ThreadId() { return long(syscall(SYS_gettid)); }

// Whether thread 'tid' of this process sleeps in the kernel now (state S in /proc), as a thread blocked
// in a wait does: for a test that must act only once another thread waits.
inline bool ThreadIsAsleep(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');  // the state follows the command name, which may hold blanks
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

}  // namespace orvtest

#endif
