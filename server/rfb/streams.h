// Output streams of the ZRLE encoder: a buffered byte sink, a growing memory buffer and a deflate filter.
// They report every failure by throwing stream::Exception; nothing else leaves them.
#ifndef STREAMS_H
#define STREAMS_H

#include <stddef.h>
#include <stdint.h>

struct z_stream_s;

namespace stream {

class Exception {
public:
  // The text is "stream::Exception: " followed by the message, cut off at 255 characters.
  explicit Exception(const char *message);
  virtual ~Exception() {}
  const char *Text() const { return text; }

private:
  char text[256];
};

class OutStream {
public:
  OutStream() : ptr(0), end(0) {}
  virtual ~OutStream() {}

  virtual void PutBytes(const void *data, size_t length);
  virtual size_t ByteCount() = 0;
  virtual void Flush() {}

  // Room for itemCount items of itemSize bytes, or as many whole items as fit (at least one).
  size_t Reserve(size_t itemSize, size_t itemCount = 1) {
    size_t free = (size_t)(end - ptr);
    if (itemSize * itemCount <= free) return itemCount;
    if (itemSize > free) return MakeRoom(itemSize, itemCount);
    return free / itemSize;
  }
  void PutU8(uint8_t value) {
    Reserve(1);
    *ptr++ = value;
  }
  // Direct access for writers that reserved room first.
  uint8_t *WritePos() const { return ptr; }
  void Advance(size_t n) { ptr += n; }

protected:
  virtual size_t MakeRoom(size_t itemSize, size_t itemCount) = 0;

  uint8_t *ptr;
  uint8_t *end;

  friend class ZlibOutStream;
};

class MemOutStream : public OutStream {
public:
  explicit MemOutStream(size_t capacity = 1024);
  ~MemOutStream() override;

  void PutBytes(const void *data, size_t length) override;
  size_t ByteCount() override { return (size_t)(ptr - start); }
  void Rewind() { ptr = start; }
  const uint8_t *Data() const { return start; }

protected:
  size_t MakeRoom(size_t itemSize, size_t itemCount) override;

private:
  MemOutStream(const MemOutStream &) = delete;
  MemOutStream &operator=(const MemOutStream &) = delete;

  uint8_t *start;
};

class ZlibOutStream : public OutStream {
public:
  // bufferSize 0 means 16384. Throws when zlib cannot be initialised.
  explicit ZlibOutStream(OutStream *target = 0, size_t bufferSize = 0);
  ~ZlibOutStream() override;

  void SetTarget(OutStream *stream) { target = stream; }
  size_t ByteCount() override { return offset + (size_t)(ptr - start); }
  // Compresses everything buffered and ends with a sync-flush point; nothing happens when the buffer is empty.
  void Flush() override;

protected:
  size_t MakeRoom(size_t itemSize, size_t itemCount) override;

private:
  ZlibOutStream(const ZlibOutStream &) = delete;
  ZlibOutStream &operator=(const ZlibOutStream &) = delete;

  void Deflate(int flush);

  OutStream *target;
  size_t bufferSize;
  size_t offset;
  struct z_stream_s *zs;
  uint8_t *start;
};

}  // namespace stream

#endif
