// Waiting for a condition in the tests: polled until it holds or a generous time-out passes, never a
// bare sleep that hopes the other thread has got there.
#ifndef TESTS_COMMON_WAIT_H
#define TESTS_COMMON_WAIT_H

#include <chrono>
#include <functional>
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

}  // namespace orvtest

#endif
