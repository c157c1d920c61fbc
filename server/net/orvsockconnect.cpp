#include "orvsockconnect.h"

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

orvSockConnect::orvSockConnect() : port(0), threads{}, error(0) {}

orvSockConnect::~orvSockConnect() {
  socks.Shutdown();
  for (orvSockConnectThread *&thread : threads) {
    if (thread == nullptr) continue;
    thread->shutdown = 1;
    thread->join(nullptr);
    thread = nullptr;
  }
  socks.Close();
}

BOOL orvSockConnect::Init(orvNetHost *server, int portNumber) {
  port = portNumber;
  error = 0;
  if (!socks.Open(port, server->LoopbackOnly())) {
    error = socks.Error();
    return FALSE;
  }
  for (int i = 0; i < socks.Count(); ++i) {
    threads[i] = new orvSockConnectThread;
    threads[i]->Init(socks.At(i), server);
  }
  return TRUE;
}
