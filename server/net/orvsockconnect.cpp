#include "orvsockconnect.h"

#include <cerrno>

#include "orvlog.h"
#include "orvnethost.h"

orvSockConnectThread::orvSockConnectThread() : shutdown(0), sock(nullptr), server(nullptr) {}

orvSockConnectThread::~orvSockConnectThread() {}

BOOL orvSockConnectThread::Init(OrvSocket *socket, orvNetHost *srv) {
  sock = socket;
  server = srv;
  shutdown = 0;
  start_undetached();
  return TRUE;
}

void *orvSockConnectThread::run_undetached(void *) {
  orvlog.Print(0, "orvsockconnect : started socket connection thread\n");
  while (!shutdown) {
    OrvSocket *client = sock->Accept();
    if (client == nullptr) break;
    orvlog.Print(1, "orvsockconnect : accepted connection from %s\n", client->GetPeerName());
    server->AddClient(client, FALSE, FALSE);
  }
  orvlog.Print(0, "orvsockconnect : quitting socket connection thread\n");
  return nullptr;
}

orvSockConnect::orvSockConnect() : port(0), thread(nullptr), error(0) {}

orvSockConnect::~orvSockConnect() {
  sock.Shutdown();
  if (thread != nullptr) {
    thread->shutdown = 1;
    thread->join(nullptr);
    thread = nullptr;
  }
  sock.Close();
}

BOOL orvSockConnect::Init(orvNetHost *server, int portNumber) {
  port = portNumber;
  error = 0;
  // The error number is kept at once: closing the socket later sets it anew.
  if (!sock.Create() || !sock.Bind(port, server->LoopbackOnly()) || !sock.Listen()) {
    error = errno;
    return FALSE;
  }
  thread = new orvSockConnectThread;
  return thread->Init(&sock, server);
}
