// OrvStream: the byte stream one RFB connection reads and writes. A plain TCP socket is one (ORVEX's
// OrvSocketStream, Glimra's descriptor stream); the WebSocket framing and TLS (orvtls.h) are others, laid
// over a lower stream, so that the protocol code never knows which it runs on.
#ifndef ORVSTREAM_H
#define ORVSTREAM_H

#include <os2def.h>
#include <stddef.h>

#include <atomic>
#include <vector>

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

  // The descriptor of the TCP socket at the bottom of the stack (for waiting on it).
  virtual int Descriptor() = 0;
};

// A connection whose stream gains a layer part-way (TLS after the security handshake) while other threads
// may shut it down at any time: every call goes to the current top layer, and every layer lives until the
// stack is destroyed, so a thread that still holds the old top finds it valid.
class OrvStreamStack : public OrvStream {
public:
  explicit OrvStreamStack(OrvStream *bottom);  // owns bottom
  ~OrvStreamStack() override;

  // A lower stream for the next layer: forwards to the current top and does not own it.
  OrvStream *LowerForNextLayer();
  // Makes layer (built over LowerForNextLayer) the top; the stack owns it. Called by the one thread that
  // runs the handshake, while no other thread reads or writes.
  void Push(OrvStream *layer);
  OrvStream *Top() { return top.load(); }

  BOOL ReadAll(char *buffer, int length) override { return Top()->ReadAll(buffer, length); }
  int ReadSome(char *buffer, int length) override { return Top()->ReadSome(buffer, length); }
  BOOL SendAll(const char *buffer, int length) override { return Top()->SendAll(buffer, length); }
  BOOL SendAll2(const char *first, int firstLength, const char *second, int secondLength) override {
    return Top()->SendAll2(first, firstLength, second, secondLength);
  }
  BOOL SendGather(const OrvPiece *pieces, int count) override { return Top()->SendGather(pieces, count); }
  BOOL SetTimeout(ULONG milliseconds) override { return Top()->SetTimeout(milliseconds); }
  BOOL Shutdown() override { return Top()->Shutdown(); }
  BOOL Close() override { return Top()->Close(); }
  const char *GetPeerName() override { return Top()->GetPeerName(); }
  const char *GetSockName() override { return Top()->GetSockName(); }
  int Descriptor() override { return Top()->Descriptor(); }

private:
  OrvStreamStack(const OrvStreamStack &) = delete;
  OrvStreamStack &operator=(const OrvStreamStack &) = delete;

  std::vector<OrvStream *> layers;  // bottom first
  std::atomic<OrvStream *> top;
};

#endif
