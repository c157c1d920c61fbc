// The ZRLE output streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "streams.h"

namespace {

std::vector<uint8_t> Inflate(const uint8_t *data, size_t length) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  std::vector<uint8_t> out;
  uint8_t chunk[1000];
  zs.next_in = const_cast<uint8_t *>(data);
  zs.avail_in = (uInt)length;
  do {
    zs.next_out = chunk;
    zs.avail_out = sizeof(chunk);
    int rc = inflate(&zs, Z_SYNC_FLUSH);
    EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << rc;
    out.insert(out.end(), chunk, chunk + sizeof(chunk) - zs.avail_out);
    if (rc == Z_BUF_ERROR) break;
  } while (zs.avail_in > 0 || zs.avail_out == 0);
  inflateEnd(&zs);
  return out;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245 + 12345;
    v[i] = (i % 300 < 200) ? (uint8_t)(i / 7) : (uint8_t)(x >> 16);
  }
  return v;
}

}  // namespace

TEST(StreamException, TextHasPrefixAndIsCutAt255) {
  EXPECT_STREQ(stream::Exception("ZlibOutStream: deflate failed").Text(),
               "stream::Exception: ZlibOutStream: deflate failed");
  std::string longMessage(400, 'x');
  std::string text = stream::Exception(longMessage.c_str()).Text();
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(0, 19), "stream::Exception: ");
}

TEST(MemOutStream, GrowsKeepsBytesAndRewinds) {
  stream::MemOutStream m(4);
  std::vector<uint8_t> data = Pattern(5000);
  for (size_t i = 0; i < 10; i++) m.PutU8(data[i]);
  m.PutBytes(data.data() + 10, data.size() - 10);  // one block far larger than the capacity
  ASSERT_EQ(m.ByteCount(), data.size());
  EXPECT_EQ(0, memcmp(m.Data(), data.data(), data.size()));
  m.Rewind();
  EXPECT_EQ(m.ByteCount(), 0u);
  m.PutU8(7);
  EXPECT_EQ(m.Data()[0], 7);
}

TEST(OutStream, ReserveGivesWholeItemsThatFit) {
  stream::MemOutStream m(10);
  EXPECT_EQ(m.Reserve(2, 5), 5u);
  EXPECT_EQ(m.Reserve(3, 5), 3u);  // 9 of the 10 bytes
  m.Advance(9);
  EXPECT_GE(m.Reserve(4, 2), 1u);  // no room for one item: the stream makes room
  EXPECT_EQ(m.ByteCount(), 9u);
}

// A tiny buffer forces many compression passes inside MakeRoom; the result must still inflate to the input.
TEST(ZlibOutStream, RoundTripsThroughManyPassesAndCountsBytes) {
  for (size_t bufferSize : {size_t(16), size_t(0)}) {
    SCOPED_TRACE(bufferSize);
    stream::MemOutStream target(8);
    stream::ZlibOutStream z(&target, bufferSize);
    std::vector<uint8_t> data = Pattern(100000);
    for (size_t i = 0; i < 1000; i++) z.PutU8(data[i]);
    z.PutBytes(data.data() + 1000, data.size() - 1000);
    EXPECT_EQ(z.ByteCount(), data.size());
    z.Flush();
    EXPECT_EQ(z.ByteCount(), data.size());
    std::vector<uint8_t> back = Inflate(target.Data(), target.ByteCount());
    EXPECT_EQ(back, data);
    // Every flush ends on a sync-flush point.
    ASSERT_GE(target.ByteCount(), 4u);
    EXPECT_EQ(0, memcmp(target.Data() + target.ByteCount() - 4, "\x00\x00\xff\xff", 4));
  }
}

TEST(ZlibOutStream, FlushWithNothingBufferedWritesNothing) {
  stream::MemOutStream target;
  stream::ZlibOutStream z(&target);
  z.Flush();
  EXPECT_EQ(target.ByteCount(), 0u);
  z.PutU8(1);
  z.Flush();
  size_t after = target.ByteCount();
  z.Flush();
  EXPECT_EQ(target.ByteCount(), after);
}

TEST(ZlibOutStream, TargetCanChangeBetweenFlushes) {
  stream::MemOutStream a, b;
  stream::ZlibOutStream z;
  z.SetTarget(&a);
  z.PutBytes("hello ", 6);
  z.Flush();
  z.SetTarget(&b);
  z.PutBytes("world", 5);
  z.Flush();
  // One continuous zlib stream, split at the flush point.
  std::vector<uint8_t> joined(a.Data(), a.Data() + a.ByteCount());
  joined.insert(joined.end(), b.Data(), b.Data() + b.ByteCount());
  std::vector<uint8_t> back = Inflate(joined.data(), joined.size());
  EXPECT_EQ(std::string(back.begin(), back.end()), "hello world");
  EXPECT_EQ(a.Data()[0], 0x78);  // the zlib header, once at the start
}

TEST(ZlibOutStream, ErrorsAreStreamExceptions) {
  stream::MemOutStream target;
  stream::ZlibOutStream z(&target, 16);
  try {
    z.Reserve(17);
    FAIL() << "no exception";
  } catch (const stream::Exception &e) {
    EXPECT_STREQ(e.Text(), "stream::Exception: ZlibOutStream overrun: max itemSize exceeded");
  }
  stream::ZlibOutStream noTarget;
  noTarget.PutU8(1);
  EXPECT_THROW(noTarget.Flush(), stream::Exception);
}

TEST(ZlibOutStream, DestructorFlushesWhatIsBuffered) {
  stream::MemOutStream target;
  {
    stream::ZlibOutStream z(&target);
    z.PutBytes("pending", 7);
    EXPECT_EQ(target.ByteCount(), 0u);
  }
  std::vector<uint8_t> back = Inflate(target.Data(), target.ByteCount());
  EXPECT_EQ(std::string(back.begin(), back.end()), "pending");
}
