// The WebSocket layer: the opening handshake, the client frame parser over a table of frame sequences (each
// fed whole and byte by byte), and the byte stream over a socket pair (RFB bytes across frames, pings
// answered between writes, closes, one frame per write).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvsocket.h"
#include "orvsockstream.h"
#include "orvwebsocket.h"

namespace {

using orvws::FrameParser;
using orvws::Upgrade;
using Bytes = std::vector<uint8_t>;

// ---- Handshake ----

const char kRfcKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

std::string Request(const std::string &requestLine, const std::vector<std::string> &headers) {
  std::string r = requestLine + "\r\n";
  for (const auto &h : headers) r += h + "\r\n";
  return r;
}

std::vector<std::string> GoodHeaders() {
  return {"Host: desk:5800", "Upgrade: websocket", "Connection: Upgrade",
          std::string("Sec-WebSocket-Key: ") + kRfcKey, "Sec-WebSocket-Version: 13"};
}

TEST(WebSocketHandshake, AcceptKeyOfTheProtocolsOwnExample) {
  EXPECT_EQ(orvws::AcceptKey(kRfcKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshake, ValidRequestsAndTheirAnswer) {
  struct Case {
    std::string line;
    std::vector<std::string> headers;
    std::string path;
    bool binary;
  };
  auto h = GoodHeaders();
  auto withProtocol = h;
  withProtocol.push_back("Sec-WebSocket-Protocol: base64, binary");
  std::vector<std::string> mixedCase = {"host: x", "UPGRADE: WebSocket", "connection: keep-alive, upgrade",
                                        std::string("sec-websocket-key: ") + kRfcKey, "SEC-WEBSOCKET-VERSION:13"};
  const Case cases[] = {
      {"GET /websocket HTTP/1.1", h, "/websocket", false},
      {"GET / HTTP/1.1", withProtocol, "/", true},
      {"GET /websocket?token=1 HTTP/1.1", mixedCase, "/websocket", false},
  };
  for (const auto &c : cases) {
    std::string req = Request(c.line, c.headers);
    orvws::Handshake hs;
    ASSERT_EQ(orvws::ParseHandshake(req.data(), req.size(), &hs), Upgrade::kValid) << req;
    EXPECT_EQ(hs.path, c.path);
    EXPECT_EQ(hs.binary, c.binary);
    std::string answer = orvws::SwitchingProtocols(hs);
    EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    EXPECT_NE(answer.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
    EXPECT_EQ(answer.find("Sec-WebSocket-Protocol: binary\r\n") != std::string::npos, c.binary);
    EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n");
  }
}

TEST(WebSocketHandshake, PlainRequestsAreNoUpgrade) {
  for (const std::string &req :
       {Request("GET / HTTP/1.0", {}),
        Request("GET /web/index.html HTTP/1.1", {"Host: x", "Connection: keep-alive"}), std::string("GET /")}) {
    EXPECT_EQ(orvws::ParseHandshake(req.data(), req.size(), nullptr), Upgrade::kNone) << req;
  }
}

TEST(WebSocketHandshake, MalformedUpgradesAreRefused) {
  auto replace = [](size_t i, const std::string &line) {
    auto h = GoodHeaders();
    h[i] = line;
    return h;
  };
  auto without = [](size_t i) {
    auto h = GoodHeaders();
    h.erase(h.begin() + static_cast<long>(i));
    return h;
  };
  auto plus = [](const std::string &line) {
    auto h = GoodHeaders();
    h.push_back(line);
    return h;
  };
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"POST /websocket HTTP/1.1", GoodHeaders()},
      {"GET /websocket HTTP/1.0", GoodHeaders()},
      {"GET websocket HTTP/1.1", GoodHeaders()},
      {"GET  /websocket HTTP/1.1", GoodHeaders()},
      {"GET /websocket HTTP/1.1", without(0)},  // no Host
      {"GET /websocket HTTP/1.1", without(1)},  // no Upgrade
      {"GET /websocket HTTP/1.1", without(2)},  // no Connection
      {"GET /websocket HTTP/1.1", without(3)},  // no key
      {"GET /websocket HTTP/1.1", without(4)},  // no version
      {"GET /websocket HTTP/1.1", replace(1, "Upgrade: h2c")},
      {"GET /websocket HTTP/1.1", replace(2, "Connection: keep-alive")},
      {"GET /websocket HTTP/1.1", replace(3, "Sec-WebSocket-Key: c2hvcnQ=")},  // 5 bytes
      {"GET /websocket HTTP/1.1", replace(3, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ")},
      {"GET /websocket HTTP/1.1", replace(3, "Sec-WebSocket-Key: dGhlIHNhbXBsZS*ub25jZQ==")},
      {"GET /websocket HTTP/1.1", replace(4, "Sec-WebSocket-Version: 8")},
      {"GET /websocket HTTP/1.1", plus("Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==")},  // two keys
      {"GET /websocket HTTP/1.1", plus(" folded continuation")},
      {"GET /websocket HTTP/1.1", plus("no colon here")},
  };
  for (const auto &c : cases) {
    std::string req = Request(c.first, c.second);
    EXPECT_EQ(orvws::ParseHandshake(req.data(), req.size(), nullptr), Upgrade::kMalformed) << req;
  }
  EXPECT_EQ(std::string(orvws::kBadRequest).rfind("HTTP/1.1 400 ", 0), 0u);
}

// ---- Frames ----

// A client frame: masked unless said otherwise, the length in the shortest form unless forced.
Bytes Frame(uint8_t first, const std::string &payload, bool masked = true, int lengthForm = 0) {
  Bytes f{first};
  const uint64_t n = payload.size();
  const uint8_t maskBit = masked ? 0x80 : 0;
  if ((n < 126 && lengthForm == 0) || lengthForm == 7) {
    f.push_back(static_cast<uint8_t>(maskBit | n));
  } else if ((n <= 0xffff && lengthForm == 0) || lengthForm == 16) {
    f.push_back(maskBit | 126);
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
  } else {
    f.push_back(maskBit | 127);
    for (int i = 0; i < 8; ++i) f.push_back(static_cast<uint8_t>(n >> (56 - 8 * i)));
  }
  const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (masked) f.insert(f.end(), mask, mask + 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(payload[i]) ^ (masked ? mask[i % 4] : 0));
  return f;
}

// A header alone, declaring a length.
Bytes Header(uint8_t first, uint64_t length) {
  Bytes f{first, 0x80 | 127};
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<uint8_t>(length >> (56 - 8 * i)));
  f.insert(f.end(), {1, 2, 3, 4});
  return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string Status(uint16_t s) { return std::string{static_cast<char>(s >> 8), static_cast<char>(s & 0xff)}; }

// What a parser made of a byte sequence: the data bytes, the control events in order, and how it ended.
struct Outcome {
  std::string data;
  std::string controls;  // "ping:<payload>;" "pong:<payload>;"
  std::string end;       // "" still open, "close:<status>:<reason>" or "fail:<status>"
  bool operator==(const Outcome &o) const { return data == o.data && controls == o.controls && end == o.end; }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
  return os << "{data=" << o.data.size() << " bytes, controls=" << o.controls << ", end=" << o.end << "}";
}

Outcome Feed(Bytes bytes, size_t step) {
  FrameParser parser;
  Outcome out;
  size_t at = 0;
  while (at < bytes.size() && out.end.empty()) {
    size_t piece = std::min(step, bytes.size() - at);
    size_t used = 0;
    while (used < piece && out.end.empty()) {
      FrameParser::Event e;
      size_t n = parser.Parse(bytes.data() + at + used, piece - used, &e);
      used += n;
      const std::string payload(reinterpret_cast<const char *>(e.data), e.data ? e.size : 0);
      switch (e.kind) {
        case FrameParser::kNeedMore:
          EXPECT_EQ(used, piece);
          break;
        case FrameParser::kData:
          out.data += payload;
          break;
        case FrameParser::kPing:
          out.controls += "ping:" + payload + ";";
          break;
        case FrameParser::kPong:
          out.controls += "pong:" + payload + ";";
          break;
        case FrameParser::kClose:
          out.end = "close:" + std::to_string(e.status) + ":" + payload;
          break;
        case FrameParser::kFail:
          out.end = "fail:" + std::to_string(e.status);
          break;
      }
      if (e.kind == FrameParser::kNeedMore) break;
    }
    at += piece;
  }
  if (!out.end.empty()) {
    FrameParser::Event again;
    uint8_t more[1] = {0x82};
    EXPECT_EQ(parser.Parse(more, 1, &again), 0u) << "the parser took bytes after its end";
  }
  return out;
}

TEST(WebSocketFrames, TableOfFrameSequences) {
  const std::string big(70000, 'z');
  std::string mid(300, 'm');
  for (size_t i = 0; i < mid.size(); ++i) mid[i] = static_cast<char>(i);
  struct Case {
    const char *name;
    Bytes bytes;
    Outcome expected;
  };
  const Case cases[] = {
      {"one binary frame", Frame(0x82, "hello"), {"hello", "", ""}},
      {"16-bit length", Frame(0x82, mid), {mid, "", ""}},
      {"64-bit length", Frame(0x82, big), {big, "", ""}},
      {"64-bit form for a short length", Frame(0x82, "abc", true, 64), {"abc", "", ""}},
      {"empty frames between",
       Cat({Frame(0x82, ""), Frame(0x82, "ab"), Frame(0x82, ""), Frame(0x82, "c")}),
       {"abc", "", ""}},
      {"fragmented message", Cat({Frame(0x02, "he"), Frame(0x00, "ll"), Frame(0x80, "o")}), {"hello", "", ""}},
      {"control frames between fragments",
       Cat({Frame(0x02, "ab"), Frame(0x89, "p1"), Frame(0x00, ""), Frame(0x8a, "q"), Frame(0x80, "cd")}),
       {"abcd", "ping:p1;pong:q;", ""}},
      {"close with status and reason",
       Cat({Frame(0x82, "x"), Frame(0x88, Status(1000) + "bye")}),
       {"x", "", "close:1000:bye"}},
      {"close without status", Frame(0x88, ""), {"", "", "close:1005:"}},
      {"close between fragments", Cat({Frame(0x02, "ab"), Frame(0x88, Status(1001))}), {"ab", "", "close:1001:"}},
      {"nothing after a close is read",
       Cat({Frame(0x88, Status(1000)), Frame(0x82, "late")}),
       {"", "", "close:1000:"}},
      {"unmasked client frame", Frame(0x82, "hello", false), {"", "", "fail:1002"}},
      {"declared length above the bound", Header(0x82, orvws::kMaxPayload + 1), {"", "", "fail:1009"}},
      {"declared length with the top bit", Header(0x82, uint64_t{1} << 63), {"", "", "fail:1002"}},
      {"text message", Frame(0x81, "hi"), {"", "", "fail:1003"}},
      {"continuation without a message", Frame(0x80, "x"), {"", "", "fail:1002"}},
      {"new message inside a fragmented one", Cat({Frame(0x02, "a"), Frame(0x82, "b")}), {"a", "", "fail:1002"}},
      {"fragmented control frame", Frame(0x09, "p"), {"", "", "fail:1002"}},
      {"control frame above 125 bytes", Frame(0x89, std::string(126, 'p')), {"", "", "fail:1002"}},
      {"reserved bit", Frame(0xc2, "x"), {"", "", "fail:1002"}},
      {"unknown opcode", Frame(0x83, "x"), {"", "", "fail:1002"}},
      {"close with one byte", Frame(0x88, "\x03"), {"", "", "fail:1002"}},
      {"close with a status never sent", Frame(0x88, Status(1005)), {"", "", "fail:1002"}},
  };
  for (const auto &c : cases) {
    for (size_t step : {c.bytes.size(), size_t{1}, size_t{7}}) {
      EXPECT_EQ(Feed(c.bytes, step), c.expected) << c.name << ", fed " << step << " bytes at a time";
    }
  }
}

TEST(WebSocketFrames, LengthAtTheBoundIsTaken) {
  FrameParser parser;
  Bytes h = Header(0x82, orvws::kMaxPayload);
  FrameParser::Event e;
  EXPECT_EQ(parser.Parse(h.data(), h.size(), &e), h.size());
  EXPECT_EQ(e.kind, FrameParser::kNeedMore);
}

TEST(WebSocketFrames, ServerHeadersAreUnmaskedInTheShortestForm) {
  const std::pair<uint64_t, Bytes> cases[] = {
      {0, {0x82, 0}},
      {125, {0x82, 125}},
      {126, {0x82, 126, 0, 126}},
      {65535, {0x82, 126, 0xff, 0xff}},
      {65536, {0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
      {8294400, {0x82, 127, 0, 0, 0, 0, 0, 0x7e, 0x90, 0}},
  };
  for (const auto &c : cases) {
    uint8_t out[10];
    size_t n = orvws::ServerFrameHeader(out, orvws::kBinary, c.first);
    EXPECT_EQ(Bytes(out, out + n), c.second) << c.first;
  }
}

// ---- The stream over a socket pair ----

class WebSocketStream : public ::testing::Test {
protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    stream = new OrvWebSocketStream(new OrvSocketStream(new OrvSocket(fds[0])));
    stream->SetTimeout(5000);
    peer = fds[1];
    timeval tv{5, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  void TearDown() override {
    delete stream;
    close(peer);
  }
  void PeerSend(const Bytes &b) { ASSERT_EQ(send(peer, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  // One server frame as the peer reads it: opcode and payload.
  std::pair<int, std::string> PeerFrame() {
    uint8_t h[2];
    if (!PeerRead(h, 2)) return {-1, ""};
    EXPECT_EQ(h[0] & 0x70, 0);
    EXPECT_EQ(h[0] & 0x80, 0x80) << "every server frame is final";
    EXPECT_EQ(h[1] & 0x80, 0) << "server frames are not masked";
    uint64_t n = h[1] & 0x7f;
    if (n >= 126) {
      uint8_t ext[8];
      size_t k = n == 126 ? 2 : 8;
      if (!PeerRead(ext, k)) return {-1, ""};
      n = 0;
      for (size_t i = 0; i < k; ++i) n = (n << 8) | ext[i];
    }
    std::string payload(n, '\0');
    if (n > 0 && !PeerRead(reinterpret_cast<uint8_t *>(&payload[0]), n)) return {-1, ""};
    return {h[0] & 0x0f, payload};
  }
  bool PeerRead(uint8_t *p, size_t n) {
    while (n > 0) {
      ssize_t r = recv(peer, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  OrvWebSocketStream *stream = nullptr;
  int peer = -1;
};

TEST_F(WebSocketStream, RfbBytesSpanFramesOnTheWayIn) {
  // A 12-byte version and a 4-byte message cut across three frames, the middle one fragmented.
  PeerSend(Cat({Frame(0x82, "RFB 003"), Frame(0x02, ".003"), Frame(0x00, "\n\x03"),
                Frame(0x80, std::string("\x00\x01\x02", 3))}));
  char version[12], message[4];
  ASSERT_TRUE(stream->ReadAll(version, 12));
  EXPECT_EQ(std::string(version, 12), "RFB 003.003\n");
  ASSERT_TRUE(stream->ReadAll(message, 4));
  EXPECT_EQ(std::string(message, 4), std::string("\x03\x00\x01\x02", 4));
}

TEST_F(WebSocketStream, EveryWriteIsOneFrameAndPingsAreAnswered) {
  std::string update(100000, '\0');
  for (size_t i = 0; i < update.size(); ++i) update[i] = static_cast<char>(i * 7);
  PeerSend(Frame(0x89, "are you there"));
  std::thread reader([&] {
    char byte;
    EXPECT_TRUE(stream->ReadAll(&byte, 1));  // answers the ping on the way to this byte
  });
  ASSERT_TRUE(stream->SendAll("\x00\x00\x00\x01", 4));
  ASSERT_TRUE(stream->SendAll2("header-bytes", 12, update.data(), static_cast<int>(update.size())));
  ASSERT_TRUE(stream->SendAll2(update.data(), 1000, update.data() + 1000, 2000));
  PeerSend(Frame(0x82, "k"));
  reader.join();
  std::vector<std::pair<int, std::string>> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(PeerFrame());
  // The pong lands between two frames, never inside one.
  std::string data;
  int pongs = 0;
  for (const auto &f : frames) {
    if (f.first == orvws::kPong) {
      EXPECT_EQ(f.second, "are you there");
      ++pongs;
    } else {
      EXPECT_EQ(f.first, orvws::kBinary);
    }
  }
  EXPECT_EQ(pongs, 1);
  std::vector<std::string> binary;
  for (const auto &f : frames)
    if (f.first == orvws::kBinary) binary.push_back(f.second);
  ASSERT_EQ(binary.size(), 3u);
  EXPECT_EQ(binary[0], std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(binary[1], "header-bytes" + update);
  EXPECT_EQ(binary[2], update.substr(0, 3000));
  EXPECT_EQ(stream->FramesSent(), 4u);
}

// A gather write is one binary frame of all its pieces, short or long, and empty pieces add nothing.
TEST_F(WebSocketStream, AGatherWriteIsOneFrame) {
  const std::string big(70000, 'b');
  const OrvPiece shortPieces[] = {{"ab", 2}, {"", 0}, {"cde", 3}};
  const OrvPiece longPieces[] = {{"head", 4}, {big.data(), big.size()}, {"", 0}, {"tail", 4}};
  ASSERT_TRUE(stream->SendGather(shortPieces, 3));
  ASSERT_TRUE(stream->SendGather(longPieces, 4));
  auto a = PeerFrame(), b = PeerFrame();
  EXPECT_EQ(a.first, orvws::kBinary);
  EXPECT_EQ(a.second, "abcde");
  EXPECT_EQ(b.first, orvws::kBinary);
  EXPECT_EQ(b.second, "head" + big + "tail");
  EXPECT_EQ(stream->FramesSent(), 2u);
}

TEST_F(WebSocketStream, PeerCloseEndsReadsAndIsEchoed) {
  PeerSend(Cat({Frame(0x82, "ab"), Frame(0x88, Status(1001) + "tab closed")}));
  char buf[4];
  EXPECT_FALSE(stream->ReadAll(buf, 4));
  auto f = PeerFrame();
  EXPECT_EQ(f.first, orvws::kClose);
  EXPECT_EQ(f.second, Status(1001));
  EXPECT_FALSE(stream->SendAll("x", 1)) << "nothing is written after the close";
}

TEST_F(WebSocketStream, ProtocolErrorsCloseWithTheirStatus) {
  const std::pair<Bytes, uint16_t> cases[] = {
      {Header(0x82, orvws::kMaxPayload + 1), 1009},
      {Frame(0x82, "abc", false), 1002},
  };
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    PeerSend(c.first);
    char byte;
    EXPECT_FALSE(stream->ReadAll(&byte, 1));
    auto f = PeerFrame();
    EXPECT_EQ(f.first, orvws::kClose);
    EXPECT_EQ(f.second, Status(c.second));
  }
}

TEST_F(WebSocketStream, BytesBehindTheHandshakeAreRead) {
  Bytes early = Frame(0x82, "early");
  delete stream;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  close(peer);
  peer = fds[1];
  stream = new OrvWebSocketStream(new OrvSocketStream(new OrvSocket(fds[0])),
                                  reinterpret_cast<const char *>(early.data()), 3);
  PeerSend(Bytes(early.begin() + 3, early.end()));
  char buf[5];
  ASSERT_TRUE(stream->ReadAll(buf, 5));
  EXPECT_EQ(std::string(buf, 5), "early");
}

TEST_F(WebSocketStream, CloseSendsANormalClose) {
  stream->Close();
  auto f = PeerFrame();
  EXPECT_EQ(f.first, orvws::kClose);
  EXPECT_EQ(f.second, Status(1000));
}

}  // namespace
