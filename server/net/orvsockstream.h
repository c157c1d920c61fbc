// OrvSocketStream: a plain TCP connection (an OrvSocket) as the byte stream of an RFB connection.
#ifndef ORVSOCKSTREAM_H
#define ORVSOCKSTREAM_H

#include "orvstream.h"

class OrvSocket;

// A plain TCP connection as a stream; owns the socket.
class OrvSocketStream : public OrvStream {
public:
  explicit OrvSocketStream(OrvSocket *socket);
  ~OrvSocketStream() override;

  BOOL ReadAll(char *buffer, int length) override;
  int ReadSome(char *buffer, int length) override;
  BOOL SendAll(const char *buffer, int length) override;
  BOOL SendAll2(const char *first, int firstLength, const char *second, int secondLength) override;
  // As many pieces per system call as it takes.
  BOOL SendGather(const OrvPiece *pieces, int count) override;
  BOOL SetTimeout(ULONG milliseconds) override;
  BOOL Shutdown() override;
  BOOL Close() override;
  const char *GetPeerName() override;
  const char *GetSockName() override;
  int Descriptor() override;
  OrvSocket *Socket() { return sock; }

private:
  OrvSocketStream(const OrvSocketStream &) = delete;
  OrvSocketStream &operator=(const OrvSocketStream &) = delete;

  OrvSocket *sock;
};

#endif
