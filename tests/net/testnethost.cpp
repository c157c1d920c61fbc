#include "testnethost.h"

#include "orvsocket.h"
#include "orvstream.h"

short TestNetHost::AddClient(OrvSocket *socket, BOOL authenticated, BOOL shared) {
  std::lock_guard<std::mutex> guard(lock);
  clients.push_back(Added{std::unique_ptr<OrvSocket>(socket), nullptr, authenticated, shared});
  added.notify_all();
  return static_cast<short>(clients.size());
}

short TestNetHost::AddClient(OrvStream *stream, BOOL authenticated, BOOL shared) {
  std::lock_guard<std::mutex> guard(lock);
  clients.push_back(Added{nullptr, std::unique_ptr<OrvStream>(stream), authenticated, shared});
  added.notify_all();
  return static_cast<short>(clients.size());
}

BOOL TestNetHost::WebSocketsEnabled() { return webSockets; }

BOOL TestNetHost::LoopbackOnly() { return loopbackOnly; }

BOOL TestNetHost::IsListening() { return listening; }

void TestNetHost::GetScreenInfo(int &w, int &h, int &d) {
  w = width;
  h = height;
  d = depth;
}

int TestNetHost::GetPort() { return port; }

TestNetHost::Added TestNetHost::WaitForClient(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> guard(lock);
  added.wait_for(guard, wait, [this] { return !clients.empty(); });
  if (clients.empty()) return Added{nullptr, nullptr, FALSE, FALSE};
  Added a = std::move(clients.front());
  clients.pop_front();
  return a;
}
