// OrvSocket: one TCP stream socket with exact-length reads and writes, time-outs and the peer address.
// Every network user of the server goes through it.
#ifndef ORVSOCKET_H
#define ORVSOCKET_H

#include <os2def.h>

class OrvSocket {
public:
  OrvSocket();
  explicit OrvSocket(int descriptor);  // takes ownership of an open descriptor
  virtual ~OrvSocket();

  BOOL Create();
  BOOL Close();
  // Wakes every call blocked on the socket (another thread may be inside one) and shuts both directions;
  // the descriptor stays open until Close or destruction, so the blocked thread never sees it reused.
  BOOL Shutdown();
  BOOL Bind(int port, BOOL loopbackOnly);
  BOOL Connect(const char *host, int port);
  BOOL Listen();
  OrvSocket *Accept();

  const char *GetPeerName();
  const char *GetSockName();
  static ULONG Resolve(const char *name);

  BOOL SetTimeout(ULONG milliseconds);

  int Send(const char *buffer, int length);
  BOOL SendAll(const char *buffer, int length);
  int Read(char *buffer, int length);
  BOOL ReadAll(char *buffer, int length);

  int Descriptor() const { return sock; }

private:
  OrvSocket(const OrvSocket &) = delete;
  OrvSocket &operator=(const OrvSocket &) = delete;

  int sock;
};

// The machine's host name; false when it cannot be read or is exactly "localhost".
BOOL GetHostName(char *buffer, int size);

#endif
