// A small server object for the network tests: the operations the listener and the HTTP server call,
// with settings the tests choose and a queue of the sockets handed over by AddClient.
#ifndef TESTS_NET_ORVSERVER_H
#define TESTS_NET_ORVSERVER_H

#include <os2def.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "orvsocket.h"
#include "orvstream.h"

class orvServer {
public:
  orvServer();
  virtual ~orvServer();

  virtual short AddClient(OrvSocket *socket, BOOL authenticated, BOOL shared);
  virtual short AddClient(OrvStream *stream, BOOL authenticated, BOOL shared);
  virtual BOOL WebSocketsEnabled();
  virtual BOOL LoopbackOnly();
  virtual BOOL IsListening();
  virtual void GetScreenInfo(int &width, int &height, int &depth);
  virtual int GetPort();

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
