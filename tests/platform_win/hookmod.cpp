// A module whose send-message hook takes its time, for the test that unloads a module while one of its
// hook procedures still runs.
#include <os2.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<std::atomic<int> *> g_probe{nullptr};
}

// The hook sets *probe to 1 on entry and to 2 just before it returns, once.
extern "C" __attribute__((visibility("default"))) void WHookModProbe(std::atomic<int> *probe) {
  g_probe.store(probe);
}

extern "C" __attribute__((visibility("default"))) VOID EXPENTRY WHookModSlowSendHook(HAB, PSMHSTRUCT, BOOL) {
  std::atomic<int> *p = g_probe.load();
  if (!p || p->load() != 0) return;
  p->store(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p->store(2);
}
