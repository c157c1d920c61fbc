// The network tests' host: what the listener and the HTTP server ask of a server, with settings the
// tests choose and a queue of the sockets handed over by AddClient.
#ifndef TESTS_NET_TESTNETHOST_H
#define TESTS_NET_TESTNETHOST_H

#include <os2def.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "orvnethost.h"
#include "orvsocket.h"
#include "orvstream.h"

class TestNetHost : public orvNetHost {
public:
  short AddClient(OrvSocket *socket, BOOL authenticated, BOOL shared) override;
  short AddClient(OrvStream *stream, BOOL authenticated, BOOL shared) override;
  BOOL WebSocketsEnabled() override;
  BOOL LoopbackOnly() override;
  BOOL IsListening() override;
  void GetScreenInfo(int &width, int &height, int &depth) override;
  int GetPort() override;

  // Test side.
  struct Added {
    std::unique_ptr<OrvSocket> socket;
    std::unique_ptr<OrvStream> stream;  // instead of a socket, for an upgraded connection
    BOOL authenticated;
    BOOL shared;
  };
  // The next socket handed to AddClient, or an empty record after the wait.
  Added WaitForClient(std::chrono::milliseconds wait);

  BOOL loopbackOnly = FALSE;
  BOOL listening = TRUE;
  BOOL webSockets = TRUE;
  int width = 1024, height = 768, depth = 32;
  int port = 5900;

private:
  std::mutex lock;
  std::condition_variable added;
  std::deque<Added> clients;
};

#endif
