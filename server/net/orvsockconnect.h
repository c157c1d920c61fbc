// The RFB listener: the listening sockets of the port (both address families) and, for each, a thread
// that accepts connections and hands each one to the server object.
#ifndef ORVSOCKCONNECT_H
#define ORVSOCKCONNECT_H

#include <omnithread.h>

#include <atomic>

#include "orvsocket.h"

class orvNetHost;

class orvSockConnectThread : public omni_thread {
public:
  orvSockConnectThread();
  virtual BOOL Init(OrvSocket *socket, orvNetHost *server);

  std::atomic<int> shutdown;

protected:
  virtual ~orvSockConnectThread();  // reclaimed by join
  void *run_undetached(void *arg) override;

private:
  OrvSocket *sock;     // not owned
  orvNetHost *server;  // not owned
};

class orvSockConnect {
public:
  orvSockConnect();
  virtual ~orvSockConnect();
  virtual BOOL Init(orvNetHost *server, int port);
  // The system's error number of the step that made Init fail, 0 when none did.
  int Error() const { return error; }

private:
  OrvListenSockets socks;
  int port;
  orvSockConnectThread *threads[OrvListenSockets::kMax];
  int error;
};

#endif
