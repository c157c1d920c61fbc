// Output streams of the ZRLE encoder.
#include "streams.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include <zlib.h>

namespace stream {

Exception::Exception(const char *message) {
  snprintf(text, sizeof(text), "stream::Exception: %s", message ? message : "");
}

void OutStream::PutBytes(const void *data, size_t length) {
  const uint8_t *p = (const uint8_t *)data;
  while (length > 0) {
    size_t n = Reserve(1, length);
    memcpy(ptr, p, n);
    ptr += n;
    p += n;
    length -= n;
  }
}

// ---------------------------------------------------------------------------------------------------------
// MemOutStream

MemOutStream::MemOutStream(size_t capacity) {
  if (capacity == 0) capacity = 1;
  start = (uint8_t *)malloc(capacity);
  if (!start) throw Exception("MemOutStream: out of memory");
  ptr = start;
  end = start + capacity;
}

MemOutStream::~MemOutStream() { free(start); }

void MemOutStream::PutBytes(const void *data, size_t length) {
  if (length > (size_t)(end - ptr)) MakeRoom(length, 1);
  memcpy(ptr, data, length);
  ptr += length;
}

size_t MemOutStream::MakeRoom(size_t itemSize, size_t itemCount) {
  size_t used = (size_t)(ptr - start);
  size_t capacity = (size_t)(end - start);
  if (itemCount != 0 && itemSize > (SIZE_MAX - used) / itemCount) throw Exception("MemOutStream: size overflow");
  size_t need = used + itemSize * itemCount;
  size_t grown = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
  size_t newCapacity = need > grown ? need : grown;
  uint8_t *block = (uint8_t *)malloc(newCapacity);
  if (!block) throw Exception("MemOutStream: out of memory");
  memcpy(block, start, used);
  free(start);
  start = block;
  ptr = block + used;
  end = block + newCapacity;
  return itemCount;
}

// ---------------------------------------------------------------------------------------------------------
// ZlibOutStream

ZlibOutStream::ZlibOutStream(OutStream *target_, size_t bufferSize_)
    : target(target_), bufferSize(bufferSize_ ? bufferSize_ : 16384), offset(0), zs(0), start(0) {
  zs = new (std::nothrow) z_stream;
  if (!zs) throw Exception("ZlibOutStream: deflateInit failed");
  memset(zs, 0, sizeof(*zs));
  zs->zalloc = Z_NULL;
  zs->zfree = Z_NULL;
  zs->opaque = Z_NULL;
  if (deflateInit(zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
    delete zs;
    zs = 0;
    throw Exception("ZlibOutStream: deflateInit failed");
  }
  start = (uint8_t *)malloc(bufferSize);
  if (!start) {
    deflateEnd(zs);
    delete zs;
    zs = 0;
    throw Exception("ZlibOutStream: out of memory");
  }
  ptr = start;
  end = start + bufferSize;
}

ZlibOutStream::~ZlibOutStream() {
  try {
    Flush();
  } catch (const Exception &) {
  }
  free(start);
  deflateEnd(zs);
  delete zs;
}

// Compresses the buffered bytes into the target. With Z_SYNC_FLUSH it runs until all input is consumed and
// zlib has room to spare, so the sync-flush point is complete; otherwise it stops as soon as zlib leaves
// output space unused.
void ZlibOutStream::Deflate(int flush) {
  if (!target) throw Exception("ZlibOutStream: no target");
  zs->next_in = start;
  zs->avail_in = (uInt)(ptr - start);
  for (;;) {
    target->Reserve(1);
    size_t room = (size_t)(target->end - target->ptr);
    if (room > 0x7FFFFFFF) room = 0x7FFFFFFF;
    zs->next_out = target->ptr;
    zs->avail_out = (uInt)room;
    int rc = deflate(zs, flush);
    if (rc != Z_OK) throw Exception("ZlibOutStream: deflate failed");
    target->ptr = zs->next_out;
    if (zs->avail_out > 0 && (flush == Z_NO_FLUSH || zs->avail_in == 0)) break;
  }
}

void ZlibOutStream::Flush() {
  if (ptr == start) return;
  Deflate(Z_SYNC_FLUSH);
  offset += (size_t)(ptr - start);
  ptr = start;
}

size_t ZlibOutStream::MakeRoom(size_t itemSize, size_t itemCount) {
  if (itemSize > bufferSize) throw Exception("ZlibOutStream overrun: max itemSize exceeded");
  while ((size_t)(end - ptr) < itemSize) {
    Deflate(Z_NO_FLUSH);
    if (zs->avail_in == 0) {
      offset += (size_t)(ptr - start);
      ptr = start;
    } else {
      fprintf(stderr, "z out buf not full, but in data not consumed\n");
      size_t consumed = (size_t)(zs->next_in - start);
      size_t left = (size_t)(ptr - zs->next_in);
      memmove(start, zs->next_in, left);
      offset += consumed;
      ptr = start + left;
    }
  }
  size_t fit = (size_t)(end - ptr) / itemSize;
  return itemCount < fit ? itemCount : fit;
}

}  // namespace stream
