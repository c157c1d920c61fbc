// The HTTP/1.0 applet server: a page that embeds the viewer applet and the applet's own files,
// served one connection after another on one thread for each listening socket (one per address family
// where the system has no dual stack).
#ifndef ORVHTTPCONNECT_H
#define ORVHTTPCONNECT_H

#include <omnithread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>

#include "orvsocket.h"

class orvNetHost;

class orvHTTPConnectThread : public omni_thread {
public:
  // Bounds of one request: the request line, the header bytes after it, and the time to receive both.
  static constexpr int kMaxRequestLine = 1024;
  static constexpr int kMaxHeaderBytes = 8192;
  static constexpr ULONG kRequestMillis = 15000;
  static constexpr ULONG kTimeoutMillis = 15000;

  orvHTTPConnectThread();

  void run(void *arg) override;
  void *run_undetached(void *arg) override;
  virtual BOOL Init(OrvSocket *socket, orvNetHost *server);
  // Answers one request; TRUE when the connection was upgraded to a WebSocket and handed to the server as
  // a client, which then owns the socket.
  virtual BOOL ServeRequest(OrvSocket *socket);
  virtual char *ReadLine(OrvSocket *socket, char terminator, int maximum);

  std::atomic<int> shutdown;

  // Asks the thread to end and shuts down the connection it is serving, so that a read waiting on a
  // silent peer ends at once instead of at its time-out. The listening socket is its owner's to wake.
  virtual void Stop();

protected:
  virtual ~orvHTTPConnectThread();  // reclaimed by join

  orvNetHost *server;  // not owned
  OrvSocket *sock;     // not owned

private:
  void SendMainPage(OrvSocket *socket);
  // Answers a WebSocket opening handshake on "/" or "/websocket" and hands the connection to the server.
  BOOL Upgrade(OrvSocket *socket, const char *head, size_t length);
  // One byte of the request, within what is left of the request's time.
  BOOL ReadRequestByte(OrvSocket *socket, char *byte);
  void StartRequestClock();

  std::chrono::steady_clock::time_point deadline;
  ULONG currentTimeout;
  std::mutex servingLock;        // guards serving against Stop
  OrvSocket *serving = nullptr;  // the connection being served, or none
};

class orvHTTPConnect {
public:
  orvHTTPConnect();
  virtual ~orvHTTPConnect();
  virtual BOOL Init(orvNetHost *server, int port);
  // The system's error number of the step that made Init fail, 0 when none did.
  int Error() const { return error; }

private:
  OrvListenSockets socks;
  int port;
  orvHTTPConnectThread *threads[OrvListenSockets::kMax];
  int error;
};

#endif
