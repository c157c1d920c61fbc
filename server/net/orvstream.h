// OrvStream: the byte stream one RFB connection reads and writes. A plain TCP socket is one; the WebSocket
// framing (orvwebsocket.h) is another, laid over a lower stream, so that a further layer (TLS) can slot in
// between without the protocol code knowing.
#ifndef ORVSTREAM_H
#define ORVSTREAM_H

#include <os2def.h>
#include <stddef.h>

class OrvSocket;

// One piece of a gather write: length bytes at data.
struct OrvPiece {
  const char *data;
  size_t length;
};

class OrvStream {
public:
  virtual ~OrvStream();

  // Exactly length bytes, or false (peer closed, error, time-out).
  virtual BOOL ReadAll(char *buffer, int length) = 0;
  // What one receive gives, at least 1 and at most length bytes; 0 when the peer closed, -1 on an error or
  // time-out.
  virtual int ReadSome(char *buffer, int length) = 0;
  // All length bytes, or false.
  virtual BOOL SendAll(const char *buffer, int length) = 0;
  // Two pieces written as one: the framing layers put their header in front of a payload without copying it.
  virtual BOOL SendAll2(const char *first, int firstLength, const char *second, int secondLength);
  // The pieces in order, written as one: a whole update goes out without being copied together first.
  // The default gathers short pieces into writes of some kilobytes and passes long ones to SendAll.
  virtual BOOL SendGather(const OrvPiece *pieces, int count);

  virtual BOOL SetTimeout(ULONG milliseconds) = 0;
  // Wakes a thread blocked in a read or write; the stream stays open until Close or destruction.
  virtual BOOL Shutdown() = 0;
  virtual BOOL Close() = 0;

  // Dotted addresses of the two ends; the text is valid until the next such call on this thread.
  virtual const char *GetPeerName() = 0;
  virtual const char *GetSockName() = 0;

  // The TCP socket at the bottom of the stack.
  virtual OrvSocket *Socket() = 0;
};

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
  OrvSocket *Socket() override { return sock; }

private:
  OrvSocketStream(const OrvSocketStream &) = delete;
  OrvSocketStream &operator=(const OrvSocketStream &) = delete;

  OrvSocket *sock;
};

#endif
