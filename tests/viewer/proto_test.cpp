// Glimra's RFB client against scripted servers: address rules, version exchange, authentication, the
// messages it sends, the failure texts and hostile servers.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "des.h"
#include "password.h"
#include "scripted.h"

using namespace glimra;

namespace {

uint32_t Be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t Be16(const uint8_t *p) { return (uint32_t(p[0]) << 8) | p[1]; }

TEST(ServerAddress, DisplayOrPort) {
  struct Case {
    const char *text;
    bool ok;
    const char *host;
    int port;
  } cases[] = {
      {"example:1", true, "example", 5901},
      {"example:0", true, "example", 5900},
      {"example:99", true, "example", 5999},
      {"example:100", true, "example", 100},
      {"example:5900", true, "example", 5900},
      {"10.0.0.1:2:x", false, "", 0},
      {"example:", false, "", 0},
      {":1", false, "", 0},
      {"example", false, "", 0},
      {"example:1x", false, "", 0},
      {"example:65536", false, "", 0},
      {"example:-1", false, "", 0},
      {"example::5", true, "example", 5},
      {"example::5901", true, "example", 5901},
      {"10.0.0.1::99", true, "10.0.0.1", 99},
      {"[::1]:1", true, "::1", 5901},
      {"[::1]::1", true, "::1", 1},
      {"[fd00::2]:5999", true, "fd00::2", 5999},
      {"[::ffff:10.0.0.1]:0", true, "::ffff:10.0.0.1", 5900},
      {"example::0", false, "", 0},
      {"example::", false, "", 0},
      {"example:::1", false, "", 0},
      {"[::1]", false, "", 0},
      {"[::1]:", false, "", 0},
      {"[::1]x:1", false, "", 0},
      {"[::1:1", false, "", 0},
      {"[example]:1", false, "", 0},
      {"::1:1", false, "", 0},
      {"fd00::2:1", false, "", 0},
  };
  for (const Case &c : cases) {
    ServerAddress a;
    EXPECT_EQ(ParseServerAddress(c.text, a), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a.host, c.host) << c.text;
      EXPECT_EQ(a.port, c.port) << c.text;
    }
  }
}

// Runs a connection to a scripted server on a thread of its own.
class Session : public ::testing::Test {
protected:
  void Start(ConnectionOptions opts = ConnectionOptions()) {
    opts.host = server_.HostText();
    conn_.reset(new RfbConnection(opts, events_));
    conn_->SetDisplayColours(256);
    thread_ = std::thread([this] { result_ = conn_->Run(); });
    ASSERT_TRUE(server_.Accept());
  }
  void TearDown() override {
    if (conn_) conn_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  // The client's part of the handshake after the ServerInit: SetPixelFormat, SetEncodings, first request.
  void ExpectSetupMessages(int w, int h, int32_t preferred) {
    std::vector<uint8_t> spf = server_.Read(20);
    ASSERT_EQ(spf.size(), 20u);
    EXPECT_EQ(spf[0], 0);
    EXPECT_EQ(spf[4], 32);  // bits per pixel of True Color
    std::vector<uint8_t> se = server_.Read(36);
    ASSERT_EQ(se.size(), 36u);
    EXPECT_EQ(se[0], 2);
    EXPECT_EQ(Be16(&se[2]), 8u);
    // The pixel encodings, then the rich cursor (Glimra draws the server's pointer itself) and the desktop
    // size (it follows a new framebuffer size).
    const int32_t want[8] = {1, preferred, 5, 4, 2, 0, -239, -223};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(int32_t(Be32(&se[4 + 4 * i])), want[i]) << i;
    ExpectRequest(false, w, h);
  }
  void ExpectRequest(bool incremental, int w, int h) {
    std::vector<uint8_t> r = server_.Read(10);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], incremental ? 1 : 0);
    EXPECT_EQ(Be16(&r[2]), 0u);
    EXPECT_EQ(Be16(&r[4]), 0u);
    EXPECT_EQ(Be16(&r[6]), uint32_t(w));
    EXPECT_EQ(Be16(&r[8]), uint32_t(h));
  }
  void Handshake(int w, int h, ConnectionOptions opts = ConnectionOptions()) {
    Start(opts);
    ASSERT_TRUE(server_.Write(ServerHello(w, h)));
    ASSERT_EQ(server_.Read(12).size(), 12u);
    ASSERT_EQ(server_.Read(1).size(), 1u);
    ExpectSetupMessages(w, h, opts.encoding);
  }

  ScriptedServer server_{4096};
  Recorder events_;
  std::unique_ptr<RfbConnection> conn_;
  std::thread thread_;
  std::atomic<bool> result_{false};
};

TEST_F(Session, AuthenticatesAndFollowsEachUpdateWithARequest) {
  const char *password = "secret12345";
  events_.onAuth = [&](uint8_t *challenge) {
    orvdes::EncryptChallenge(challenge, password);
    conn_->SendAuthResponse(challenge);
  };
  ConnectionOptions opts;
  opts.encoding = EncRRE;
  opts.shared = true;
  Start(opts);
  // A 3.6 server is answered with 3.3.
  ASSERT_TRUE(server_.Write(Wire().Text("RFB 003.006\n").U32(2)));
  std::vector<uint8_t> version = server_.Read(12);
  EXPECT_EQ(std::string(version.begin(), version.end()), "RFB 003.003\n");
  uint8_t challenge[16], expect[16];
  for (int i = 0; i < 16; ++i) challenge[i] = expect[i] = uint8_t(i * 17 + 3);
  ASSERT_TRUE(server_.Write(std::vector<uint8_t>(challenge, challenge + 16)));
  orvdes::EncryptChallenge(expect, "secret12");  // the key is the first 8 characters
  std::vector<uint8_t> response = server_.Read(16);
  ASSERT_EQ(response.size(), 16u);
  EXPECT_EQ(memcmp(response.data(), expect, 16), 0);
  ASSERT_TRUE(server_.Write(Wire().U32(0)));
  std::vector<uint8_t> init = server_.Read(1);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0], 1) << "shared flag";
  Wire hello = ServerHello(64, 48, "The Desk");
  hello.b.erase(hello.b.begin(), hello.b.begin() + 16);  // version and scheme were sent already
  ASSERT_TRUE(server_.Write(hello));
  ExpectSetupMessages(64, 48, EncRRE);
  EXPECT_TRUE(events_.WaitFor("setup:64x48:The Desk"));
  EXPECT_EQ(conn_->Major(), 3);
  EXPECT_EQ(conn_->Minor(), 3);

  // An update with no rectangles still leads to the next incremental request.
  ASSERT_TRUE(server_.Write(Wire().Update(0)));
  ExpectRequest(true, 64, 48);
  // A rectangle ending exactly at the right and bottom edges is accepted; the area is reported with y
  // counted from the bottom.
  Wire up;
  up.Update(1).Rect(60, 40, 4, 8, EncRRE).U32(0).Px(0x123456);
  ASSERT_TRUE(server_.Write(up));
  ExpectRequest(true, 64, 48);
  EXPECT_TRUE(events_.WaitFor("inv:60,0,4,8"));
  ASSERT_TRUE(server_.Write(Wire().U8(2).U8(3).U8(0).U8(0).U8(0).U32(5).Text("hello")));
  EXPECT_TRUE(events_.WaitFor("bell"));
  EXPECT_TRUE(events_.WaitFor("cut:hello"));

  // While minimized an update brings no request.
  events_.minimized = true;
  ASSERT_TRUE(server_.Write(Wire().Update(0).U8(3).U8(0).U8(0).U8(0).U32(1).Text("m")));
  ASSERT_TRUE(events_.WaitFor("cut:m"));
  EXPECT_FALSE(server_.Pending());
  events_.minimized = false;

  conn_->Stop();
  thread_.join();
  EXPECT_TRUE(result_);
  EXPECT_EQ(events_.FatalText(), "");
}

// The rich cursor that Glimra asked for becomes its pointer shape: hot spot, size, the colours of the
// pixels under the mask. A pseudo-rectangle it did not ask for (pointer position) is passed over, and the
// rectangles after it are still read in step.
TEST_F(Session, RichCursorIsTakenAndUnaskedPseudoRectanglesPassedOver) {
  Handshake(32, 32);
  Wire up;
  up.Update(4).Rect(1, 2, 3, 2, -239);
  for (uint32_t c : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu, 0x000000u, 0x123456u}) up.Px(c);
  up.U8(0xA0).U8(0x60);  // row 0: pixels 0 and 2; row 1: pixels 1 and 2
  up.Rect(5, 6, 0, 0, -232);
  up.Rect(0, 0, 0, 0, -239);  // a hidden pointer
  up.Rect(3, 4, 1, 1, EncRaw).Px(0x445566);
  ASSERT_TRUE(server_.Write(up));
  ExpectRequest(true, 32, 32);
  EXPECT_TRUE(events_.WaitFor("cursor:3x2@1,2:ff0000 - 0000ff - 000000 123456 "));
  EXPECT_TRUE(events_.WaitFor("cursor:0x0@0,0:"));
  EXPECT_TRUE(events_.WaitFor("inv:3,27,1,1"));
  EXPECT_EQ(events_.FatalText(), "");
}

// A desktop size makes the framebuffer the new size: the rectangles after it and the next requests refer
// to it; a size beyond the framebuffer limit ends the connection.
TEST_F(Session, DesktopSizeResizesTheFramebuffer) {
  Handshake(32, 32);
  Wire up;
  up.Update(2).Rect(0, 0, 48, 40, -223).Rect(40, 30, 8, 10, EncRRE).U32(0).Px(0x123456);
  ASSERT_TRUE(server_.Write(up));
  ExpectRequest(true, 48, 40);
  EXPECT_TRUE(events_.WaitFor("resized:48x40"));
  EXPECT_TRUE(events_.WaitFor("inv:40,0,8,10"));
  EXPECT_EQ(conn_->Width(), 48);
  EXPECT_EQ(conn_->Height(), 40);
  ASSERT_TRUE(server_.Write(Wire().Update(1).Rect(0, 0, 60000, 60000, -223)));
  EXPECT_TRUE(events_.WaitFor("fatal:failed to resize frame buffer"));
}

// Every failure ends the connection with its text; hostile lengths and rectangles among them.
TEST_F(Session, FailureTexts) {
  struct Case {
    const char *name;
    Wire script;
    const char *text;
  };
  auto hello = [] { return ServerHello(64, 48); };
  auto auth = [](uint32_t result) {
    Wire w;
    w.Text("RFB 003.003\n").U32(2);
    for (int i = 0; i < 16; ++i) w.U8(i);
    return w.U32(result);
  };
  std::vector<Case> cases = {
      {"major 4", Wire().Text("RFB 004.000\n"), "RFB Major Version Unmatch"},
      {"3.2 with scheme 2", Wire().Text("RFB 003.002\n").U32(2), "Server uses old Auth. scheme"},
      {"not a version", Wire().Text("HTTP/1.0 200"), "failed to get Protocol Version"},
      {"short version", Wire().Text("RFB 00"), "failed to recv RFB Version"},
      {"no scheme", Wire().Text("RFB 003.003\n"), "failed to recv Auth. Scheme"},
      {"reason", Wire().Text("RFB 003.003\n").U32(0).U32(9).Text("go away!!"), "go away!!"},
      {"no reason length", Wire().Text("RFB 003.003\n").U32(0), "failed to recv reason length"},
      {"short reason", Wire().Text("RFB 003.003\n").U32(0).U32(9).Text("go"), "failed to recv reason"},
      {"huge reason", Wire().Text("RFB 003.003\n").U32(0).U32(0xFFFFFFFF), "failed to alloc reason buffer"},
      {"scheme 7", Wire().Text("RFB 003.003\n").U32(7), "unknown authenticaion scheme"},
      {"short challenge", Wire().Text("RFB 003.003\n").U32(2).U32(1), "failed to recv auth. challenge"},
      {"auth failed", auth(1), "rfbAuthFailed"},
      {"too many", auth(2), "rfbAuthTooMany"},
      {"auth 9", auth(9), "unknown auth. result"},
      {"no result", Wire(auth(0)).U8(0), "failed to recv ServerInit"},
      {"short init", Wire().Text("RFB 003.003\n").U32(1).U32(0), "failed to recv ServerInit"},
      {"zero width", ServerHello(0, 48), "failed to initialize frame buffer"},
      // 3.7 and 3.8: the type list, SecurityResult and its reason.
      {"3.8 refusal", Wire().Text("RFB 003.008\n").U8(0).U32(9).Text("go away!!"), "go away!!"},
      {"3.7 refusal", Wire().Text("RFB 003.007\n").U8(0).U32(4).Text("busy"), "busy"},
      {"3.8 short refusal", Wire().Text("RFB 003.008\n").U8(0).U32(9).Text("go"), "failed to recv reason"},
      {"3.8 huge refusal", Wire().Text("RFB 003.008\n").U8(0).U32(0xFFFFFFFF), "failed to alloc reason buffer"},
      {"3.8 no list", Wire().Text("RFB 003.008\n"), "failed to recv security types"},
      {"3.8 short list", Wire().Text("RFB 003.008\n").U8(3).U8(1), "failed to recv security types"},
      {"3.8 nothing known", Wire().Text("RFB 003.008\n").U8(2).U8(5).U8(99), "no supported security type"},
      {"3.8 none refused", Wire().Text("RFB 003.008\n").U8(1).U8(1).U32(1).U32(6).Text("no way"), "no way"},
      {"3.8 none, no result", Wire().Text("RFB 003.008\n").U8(1).U8(1), "failed to recv auth. result"},
      {"3.8 challenge failed",
       Wire()
           .Text("RFB 003.008\n")
           .U8(1)
           .U8(2)
           .Bytes(std::vector<uint8_t>(16))
           .U32(1)
           .U32(22)
           .Text("Authentication failed."),
       "Authentication failed."},
      {"3.8 failed, no reason", Wire().Text("RFB 003.008\n").U8(1).U8(2).Bytes(std::vector<uint8_t>(16)).U32(1),
       "failed to recv reason length"},
      {"3.7 challenge failed", Wire().Text("RFB 003.007\n").U8(1).U8(2).Bytes(std::vector<uint8_t>(16)).U32(1),
       "rfbAuthFailed"},
  };
  // Hostile desktop-name lengths: length + 2 would wrap, or is simply too large to allocate.
  for (uint32_t len : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x01000000u}) {
    Wire w = ServerHello(64, 48, "");
    w.b.resize(w.b.size() - 4);
    cases.push_back({"name length", w.U32(len), "failed to alloc desktop name"});
  }
  {
    Wire w = ServerHello(64, 48, "");
    w.b.resize(w.b.size() - 4);
    cases.push_back({"short name", w.U32(5).Text("ab"), "failed to recv desktop name"});
  }
  cases.push_back({"unknown message", hello().U8(9), "unknown message from Server"});
  cases.push_back({"closed", hello(), "failed to recv Server -> Client Msg"});
  for (uint32_t len : {0xFFFFFFFFu, 0xFFFFFFFEu, uint32_t(MaxCutTextLength) + 1})
    cases.push_back(
        {"cut length", hello().U8(3).U8(0).U8(0).U8(0).U32(len), "failed to alloc for rfbServerCutText"});
  cases.push_back({"short cut header", hello().U8(3).U8(0), "failed to recv rfbServerCutTextMsg"});
  cases.push_back(
      {"short cut", hello().U8(3).U8(0).U8(0).U8(0).U32(4).Text("ab"), "failed to recv rfbServerCutText, text"});
  cases.push_back({"short colour map", hello().U8(1).U8(0), "failed to recv rfbSetColourMapEntires"});
  cases.push_back(
      {"short colours", hello().U8(1).U8(0).U16(0).U16(2).U32(0), "failed to recv rfbSetColourMapEntires, RGB"});
  // The colour map is read and ignored: the next message is taken from the right place.
  cases.push_back(
      {"colour map", hello().U8(1).U8(0).U16(0).U16(2).U32(0).U32(0).U32(0).U8(9), "unknown message from Server"});
  cases.push_back({"short update", hello().U8(0).U8(0), "failed to recv rfbFramebufferUpdateMsg"});
  cases.push_back({"short rect", hello().Update(1).U16(0), "failed to recv rfbFramebufferUpdateRectHeader"});
  cases.push_back({"one pixel wide", hello().Update(1).Rect(60, 0, 5, 1, EncRaw), "rect too large (width)"});
  cases.push_back({"one pixel high", hello().Update(1).Rect(0, 40, 1, 9, EncRaw), "rect too large (height)"});
  cases.push_back(
      {"far away", hello().Update(1).Rect(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, EncRaw), "rect too large (width)"});
  cases.push_back({"encoding 16", hello().Update(1).Rect(0, 0, 1, 1, 16), "unknown rect encoding"});
  cases.push_back({"decoder", hello().Update(1).Rect(0, 0, 2, 2, EncRaw).U32(0), "failed to recv Raw Scanline"});
  cases.push_back({"copy source", hello().Update(1).Rect(0, 0, 8, 8, EncCopyRect).U16(60).U16(0),
                   "CopyRect source outside the framebuffer"});
  // Sub-rectangles inside the framebuffer but outside their rectangle or tile.
  cases.push_back({"RRE subrect right of its rect",
                   hello().Update(1).Rect(8, 8, 8, 8, EncRRE).U32(1).Px(0).Px(0xFF).U16(8).U16(0).U16(1).U16(1),
                   "subrect outside the rectangle"});
  cases.push_back({"CoRRE subrect below its rect",
                   hello()
                       .Update(1)
                       .Rect(8, 8, 8, 8, EncCoRRE)
                       .U32(2)
                       .Px(0)
                       .Px(1)
                       .U8(7)
                       .U8(7)
                       .U8(1)
                       .U8(1)
                       .Px(2)
                       .U8(0)
                       .U8(7)
                       .U8(1)
                       .U8(2),
                   "subrect outside the rectangle"});
  // Hextile: into the next tile of the same rectangle, across and down, and beyond the 1-pixel last column
  // of a 17 x 17 rectangle.
  cases.push_back({"hextile subrect into the next tile across",
                   hello().Update(1).Rect(0, 0, 32, 16, EncHextile).U8(8).U8(1).U8(0xF0).U8(0x10),
                   "hextile subrect outside the tile"});
  cases.push_back({"hextile coloured subrect into the tile below",
                   hello().Update(1).Rect(0, 0, 16, 32, EncHextile).U8(8 | 16).U8(1).Px(0xFF).U8(0x0F).U8(0x01),
                   "hextile subrect outside the tile"});
  cases.push_back({"hextile subrect beyond a narrow last tile",
                   hello().Update(1).Rect(0, 0, 17, 17, EncHextile).U8(2).Px(0).U8(8).U8(1).U8(0x10).U8(0x00),
                   "hextile subrect outside the tile"});
  // Sub-rectangles that end exactly at their rectangle's or tile's edges are drawn.
  cases.push_back({"subrects at the edges",
                   hello()
                       .Update(3)
                       .Rect(8, 8, 8, 8, EncRRE)
                       .U32(1)
                       .Px(0)
                       .Px(1)
                       .U16(7)
                       .U16(7)
                       .U16(1)
                       .U16(1)
                       .Rect(8, 8, 8, 8, EncCoRRE)
                       .U32(1)
                       .Px(0)
                       .Px(1)
                       .U8(0)
                       .U8(0)
                       .U8(8)
                       .U8(8)
                       .Rect(0, 0, 17, 17, EncHextile)
                       .U8(8 | 2)
                       .Px(0)
                       .U8(1)
                       .U8(0xFF)
                       .U8(0x00)
                       .U8(8)
                       .U8(1)
                       .U8(0x00)
                       .U8(0x0F)
                       .U8(0)
                       .U8(0)
                       .U8(9),
                   "unknown message from Server"});
  // Empty rectangles: nothing to read for an unknown encoding; a known one still carries its data.
  cases.push_back({"empty rects",
                   hello()
                       .Update(4)
                       .Rect(0, 0, 0, 5, 77)
                       .Rect(3, 3, 0, 0, EncCopyRect)
                       .U16(1)
                       .U16(1)
                       .Rect(1, 1, 5, 0, EncRRE)
                       .U32(0)
                       .Px(0)
                       .Rect(2, 2, 0, 4, EncTight)
                       .U8(0x80)
                       .U8(1)
                       .U8(2)
                       .U8(3)
                       .U8(9),
                   "unknown message from Server"});
  // A Tight fault ends the connection with the decoder's text.
  cases.push_back(
      {"tight type", hello().Update(1).Rect(0, 0, 8, 8, EncTight).U8(0xB0), "unknown Tight compression type"});

  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    Recorder events;
    ConnectionOptions opts;
    opts.host = server.HostText();
    RfbConnection conn(opts, events);
    conn.SetDisplayColours(256);
    events.onAuth = [&](uint8_t *ch) { conn.SendAuthResponse(ch); };
    bool result = true;
    std::thread t([&] { result = conn.Run(); });
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(server.Write(c.script));
    server.ShutdownWrite();
    EXPECT_TRUE(events.WaitFor("fatal:*"));
    t.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(events.FatalText(), c.text);
  }
}

// Tight preferred: it follows CopyRect, and the JPEG quality and zlib levels follow the pixel encodings
// (each only when set); a change during the session sends the list again. Tight rectangles are counted.
TEST_F(Session, TightIsAskedForWithItsLevels) {
  auto encodings = [&](size_t n) {
    std::vector<int32_t> out;
    std::vector<uint8_t> se = server_.Read(4 + 4 * n);
    EXPECT_EQ(se.size(), 4 + 4 * n);
    if (se.size() != 4 + 4 * n) return out;
    EXPECT_EQ(se[0], 2);
    EXPECT_EQ(Be16(&se[2]), n);
    for (size_t i = 0; i < n; ++i) out.push_back(int32_t(Be32(&se[4 + 4 * i])));
    return out;
  };
  ConnectionOptions opts;
  opts.encoding = EncTight;
  opts.jpegQuality = 6;
  opts.compressLevel = 2;
  Start(opts);
  ASSERT_TRUE(server_.Write(ServerHello(16, 16)));
  ASSERT_EQ(server_.Read(12).size(), 12u);
  ASSERT_EQ(server_.Read(1).size(), 1u);
  ASSERT_EQ(server_.Read(20).size(), 20u);
  EXPECT_EQ(encodings(10), (std::vector<int32_t>{1, 7, 5, 4, 2, 0, -32 + 6, -256 + 2, -239, -223}));
  ExpectRequest(false, 16, 16);
  ASSERT_TRUE(server_.Write(Wire().Update(1).Rect(4, 4, 8, 8, EncTight).U8(0x80).U8(0x12).U8(0x34).U8(0x56)));
  EXPECT_TRUE(events_.WaitFor("inv:4,4,8,8"));
  EXPECT_EQ(conn_->RectsDecoded(EncTight), 1);
  EXPECT_EQ(conn_->Family()->ReadPixels()[5 * 16 + 5], 0x123456u);
  ExpectRequest(true, 16, 16);
  // Lossless with the server's zlib level: no level in the list.
  conn_->SetTightOptions(-1, -1);
  ASSERT_TRUE(conn_->SendFormatAndEncodings());
  ASSERT_EQ(server_.Read(20).size(), 20u);
  EXPECT_EQ(encodings(8), (std::vector<int32_t>{1, 7, 5, 4, 2, 0, -239, -223}));
  EXPECT_EQ(events_.FatalText(), "");
}

// The version Glimra answers, the type it picks from the server's list, and the SecurityResult it expects.
TEST_F(Session, NewerVersionsAndTheirSecurityTypes) {
  struct Case {
    const char *server, *answer;
    std::vector<uint8_t> types;
    uint8_t pick;  // 0: a 3.3 u32 scheme instead of a list
    bool result;   // a SecurityResult follows
  };
  const Case cases[] = {
      {"RFB 003.003\n", "RFB 003.003\n", {}, 0, false},    {"RFB 003.005\n", "RFB 003.003\n", {}, 0, false},
      {"RFB 003.007\n", "RFB 003.007\n", {1}, 1, false},   {"RFB 003.008\n", "RFB 003.008\n", {1}, 1, true},
      {"RFB 003.009\n", "RFB 003.008\n", {1}, 1, true},    {"RFB 003.008\n", "RFB 003.008\n", {7, 1, 2}, 2, true},
      {"RFB 003.007\n", "RFB 003.007\n", {2, 1}, 2, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.server, 11) + " pick " + std::to_string(k.pick));
    ScriptedServer server;
    Recorder events;
    ConnectionOptions opts;
    opts.host = server.HostText();
    RfbConnection conn(opts, events);
    conn.SetDisplayColours(256);
    events.onAuth = [&](uint8_t *ch) {
      orvdes::EncryptChallenge(ch, "pw");
      conn.SendAuthResponse(ch);
    };
    std::thread t([&] { conn.Run(); });
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(server.Write(Wire().Text(k.server)));
    std::vector<uint8_t> answer = server.Read(12);
    EXPECT_EQ(std::string(answer.begin(), answer.end()), k.answer);
    if (k.pick == 0) {
      ASSERT_TRUE(server.Write(Wire().U32(1)));
    } else {
      Wire list;
      list.U8(uint8_t(k.types.size()));
      for (uint8_t type : k.types) list.U8(type);
      ASSERT_TRUE(server.Write(list));
      std::vector<uint8_t> pick = server.Read(1);
      ASSERT_EQ(pick.size(), 1u);
      EXPECT_EQ(pick[0], k.pick);
      if (k.pick == 2) {
        uint8_t challenge[16] = {1, 2, 3}, expect[16] = {1, 2, 3};
        ASSERT_TRUE(server.Write(std::vector<uint8_t>(challenge, challenge + 16)));
        orvdes::EncryptChallenge(expect, "pw");
        std::vector<uint8_t> response = server.Read(16);
        ASSERT_EQ(response.size(), 16u);
        EXPECT_EQ(memcmp(response.data(), expect, 16), 0);
      }
      if (k.result) {
        ASSERT_TRUE(server.Write(Wire().U32(0)));
      }
    }
    ASSERT_EQ(server.Read(1).size(), 1u);  // ClientInit
    Wire hello = ServerHello(32, 16, "d");
    hello.b.erase(hello.b.begin(), hello.b.begin() + 16);
    ASSERT_TRUE(server.Write(hello));
    EXPECT_TRUE(events.WaitFor("setup:32x16:d"));
    EXPECT_EQ(server.Read(20 + 28 + 10).size(), 58u);  // SetPixelFormat, SetEncodings, the first request
    conn.Stop();
    t.join();
    EXPECT_EQ(events.FatalText(), "");
  }
}

TEST_F(Session, BadAddressAndRefusedConnection) {
  struct Case {
    std::string host;
    const char *text;
  } cases[] = {{"127.0.0.1:", "bad server spec."},
               {":5", "bad server spec."},
               {"127.0.0.1", "bad server spec."},
               {"999.1.1.1:1", "no such host"},
               {"no-such-host.invalid:1", "no such host"}};
  for (const Case &c : cases) {
    Recorder events;
    ConnectionOptions opts;
    opts.host = c.host;
    RfbConnection conn(opts, events);
    EXPECT_FALSE(conn.Run());
    EXPECT_EQ(events.FatalText(), c.text) << c.host;
  }
  // A closed port: the error number of the failed connect (SOCECONNREFUSED).
  int port;
  {
    ScriptedServer gone;
    port = gone.Port();
  }
  Recorder events;
  ConnectionOptions opts;
  opts.host = "127.0.0.1:" + std::to_string(port);
  RfbConnection conn(opts, events);
  EXPECT_FALSE(conn.Run());
  EXPECT_EQ(events.FatalText(), "failed to connect (61)");
}

TEST_F(Session, ViewOnlySendsOnlyClipboardText) {
  ConnectionOptions opts;
  opts.viewOnly = true;
  Handshake(32, 32, opts);
  EXPECT_TRUE(conn_->SendKeyEvent(true, 'a'));
  EXPECT_TRUE(conn_->SendPointerEvent(1, 3, 4));
  EXPECT_TRUE(conn_->SendClientCutText("a\nb", 3));
  std::vector<uint8_t> m = server_.Read(11);
  ASSERT_EQ(m.size(), 11u);
  EXPECT_EQ(m[0], 6);
  EXPECT_EQ(Be32(&m[4]), 3u);
  EXPECT_EQ(std::string(m.begin() + 8, m.end()), "a\nb");
  EXPECT_FALSE(server_.Pending());
  // Switched off, input flows again.
  conn_->SetViewOnly(false);
  EXPECT_TRUE(conn_->SendKeyEvent(true, 0xFF0D));
  EXPECT_TRUE(conn_->SendPointerEvent(4, 300, 2));
  std::vector<uint8_t> k = server_.Read(8), p = server_.Read(6);
  ASSERT_EQ(k.size(), 8u);
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(k[0], 4);
  EXPECT_EQ(k[1], 1);
  EXPECT_EQ(Be32(&k[4]), 0xFF0Du);
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(p[1], 4);
  EXPECT_EQ(Be16(&p[2]), 300u);
  EXPECT_EQ(Be16(&p[4]), 2u);
}

TEST_F(Session, ResentFormatAndEncodingsCarryTheNewPreference) {
  Handshake(16, 16);
  conn_->SetEncoding(EncCoRRE);
  ASSERT_TRUE(conn_->SendFormatAndEncodings());
  ASSERT_EQ(server_.Read(20).size(), 20u);
  std::vector<uint8_t> se = server_.Read(36);
  ASSERT_EQ(se.size(), 36u);
  EXPECT_EQ(Be32(&se[4]), 1u);
  EXPECT_EQ(Be32(&se[8]), 4u);
  ASSERT_TRUE(conn_->RequestUpdate(false));
  ExpectRequest(false, 16, 16);
}

// The main thread's messages and the network thread's requests never interleave inside a message.
TEST_F(Session, WritesOfBothThreadsStayWhole) {
  Handshake(16, 16);
  const int keys = 20000, texts = 8;
  std::string big(1000000, 'x');
  std::thread a([&] {
    for (int i = 0; i < keys; ++i) conn_->SendKeyEvent(i & 1, 0x61);
  });
  std::thread b([&] {
    for (int i = 0; i < texts; ++i) conn_->SendClientCutText(big.data(), big.size());
  });
  std::thread c([&] {
    for (int i = 0; i < 200; ++i) server_.Write(Wire().Update(0));
  });
  int gotKeys = 0, gotTexts = 0, gotRequests = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the writers fill the socket buffers
  while (gotKeys < keys || gotTexts < texts || gotRequests < 200) {
    uint8_t type;
    ASSERT_TRUE(server_.Read(&type, 1));
    if (type == 4) {
      ASSERT_EQ(server_.Read(7).size(), 7u);
      ++gotKeys;
    } else if (type == 3) {
      std::vector<uint8_t> r = server_.Read(9);
      ASSERT_EQ(r.size(), 9u);
      ASSERT_EQ(r[0], 1) << "incremental";
      ++gotRequests;
    } else if (type == 6) {
      std::vector<uint8_t> h = server_.Read(7);
      ASSERT_EQ(h.size(), 7u);
      ASSERT_EQ(Be32(&h[3]), big.size());
      std::vector<uint8_t> t = server_.Read(big.size());
      ASSERT_EQ(std::string(t.begin(), t.end()), big);
      ++gotTexts;
    } else {
      FAIL() << "message type " << int(type) << " inside another message";
    }
  }
  a.join();
  b.join();
  c.join();
}

// Updates reach the connection's buffer in pieces that split fields and sub-rectangles, or in one write
// larger than the buffer (sub-rectangles that straddle its refills, a raw rectangle read past it): the
// picture is the one the same bytes give when decoded from memory.
TEST_F(Session, UpdatesSplitAcrossReadsDecodeAsFromMemory) {
  const int W = 256, H = 256;
  Handshake(W, H);
  std::mt19937 rng(11);
  Wire small;
  small.Update(3).Rect(0, 0, 32, 32, EncHextile);
  small.U8(2 | 8 | 16).Px(0x102030).U8(3);
  for (int i = 0; i < 3; ++i) small.Px(rng() & 0xFFFFFF).U8(uint8_t(i * 0x35)).U8(0x21);
  small.U8(1);  // a raw tile
  for (int i = 0; i < 256; ++i) small.Px(rng() & 0xFFFFFF);
  small.U8(2).Px(0x00FF00).U8(0);
  small.Rect(40, 8, 30, 20, EncRRE).U32(5).Px(0x445566);
  for (int i = 0; i < 5; ++i) small.Px(rng() & 0xFFFFFF).U16(i * 5).U16(i * 3).U16(4).U16(2);
  small.Rect(80, 0, 16, 16, EncCoRRE).U32(4).Px(0x778899);
  for (int i = 0; i < 4; ++i) small.Px(rng() & 0xFFFFFF).U8(i * 3).U8(i).U8(3).U8(5);
  Wire large;
  const uint32_t many = 40000;  // 480 000 bytes of sub-rectangles: more than the buffer holds
  large.Update(2).Rect(0, 0, W, H, EncRRE).U32(many).Px(0x000000);
  for (uint32_t i = 0; i < many; ++i) large.Px(rng() & 0xFFFFFF).U16(rng() % W).U16(rng() % H).U16(1).U16(1);
  large.Rect(0, 128, W, 128, EncRaw);
  for (int i = 0; i < W * 128; ++i) large.Px(rng() & 0xFFFFFF);

  auto reference = DecoderFamily::Create(PixTrueColor, 256);
  ASSERT_TRUE(reference->Initialise(W, H));
  for (const Wire *w : {&small, &large}) {
    // The reference decodes each rectangle after its 12-byte header, from the 4-byte update header on.
    MemoryReader in(w->b.data() + 4, w->b.size() - 4);
    while (in.Remaining() > 0) {
      uint8_t h[12];
      ASSERT_TRUE(in.ReadExact(h, 12));
      const RectHeader r = {int(Be16(h)), int(Be16(h + 2)), int(Be16(h + 4)), int(Be16(h + 6))};
      const int32_t e = int32_t(Be32(h + 8));
      const bool ok = e == EncHextile ? reference->DecodeHextile(in, r)
                      : e == EncRRE   ? reference->DecodeRRE(in, r)
                      : e == EncCoRRE ? reference->DecodeCoRRE(in, r)
                                      : reference->DecodeRaw(in, r);
      ASSERT_TRUE(ok) << reference->LastError();
    }
  }
  // The small update in pieces of 5 bytes, each sent on its own.
  for (size_t at = 0; at < small.b.size(); at += 5) {
    const size_t n = std::min<size_t>(5, small.b.size() - at);
    ASSERT_TRUE(server_.Write(std::vector<uint8_t>(small.b.begin() + at, small.b.begin() + at + n)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ExpectRequest(true, W, H);
  ASSERT_TRUE(server_.Write(large));
  ExpectRequest(true, W, H);
  EXPECT_EQ(events_.FatalText(), "");
  EXPECT_TRUE(conn_->Family()->ReadPixels() == reference->ReadPixels());
}

}  // namespace
