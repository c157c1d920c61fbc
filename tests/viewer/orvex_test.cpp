// Glimra's protocol and decoders against ORVEX on the emulated demo desktop, on one machine: every local
// pixel format in every encoding; in True Color the bitmap must equal the screen pixel for pixel, in the
// 8-bit formats every pixel must have the colour of the screen's pixel in BGR233.
#include <gtest/gtest.h>

#include <os2.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/demoserver.h"
#include "glimraproto.h"
#include "orvtls.h"
#include "password.h"
#include "scripted.h"

using namespace glimra;

namespace {

const char kPassword[] = "glimra42";

// The BGR233 pixel of a screen colour, with the rounding of the RFB scaling rule.
unsigned To233(uint32_t rgb) {
  auto s = [](uint32_t v, uint32_t max) { return (v * max + 127) / 255; };
  return s((rgb >> 16) & 255, 7) | s((rgb >> 8) & 255, 7) << 3 | s(rgb & 255, 3) << 6;
}

// One Glimra session with the server, answering the challenge with the test's password; stopped and joined
// by End or when it goes out of scope.
struct Session {
  Recorder events;
  RfbConnection conn;
  std::thread net;
  explicit Session(const ConnectionOptions &opts) : conn(opts, events) {
    conn.SetDisplayColours(256);
    events.onAuth = [this](uint8_t *challenge) {
      orvdes::EncryptChallenge(challenge, kPassword);
      conn.SendAuthResponse(challenge);
    };
    net = std::thread([this] { conn.Run(); });
  }
  ~Session() { End(); }
  void End() {
    if (!net.joinable()) return;
    conn.Stop();
    net.join();
  }
};

// ORVEX's engine on the demo desktop, asking for the password.
class AgainstOrvex : public orvtest::DemoServerTest {
protected:
  AgainstOrvex() : DemoServerTest(kPassword) {}

  // Colours the family gives each of the 256 BGR233 pixels.
  static std::vector<uint32_t> FamilyColours(int choice) {
    auto fam = DecoderFamily::Create(choice, 256);
    std::vector<uint32_t> out;
    if (!fam->Initialise(256, 1)) return out;
    std::vector<uint8_t> px(256);
    for (int i = 0; i < 256; ++i) px[i] = uint8_t(i);
    MemoryReader in(px.data(), px.size());
    if (!fam->DecodeRaw(in, RectHeader{0, 0, 256, 1})) return out;
    return fam->ReadPixels();
  }

  // Pixels of the bitmap that differ from what the screen shows (see the fixture); in the 8-bit formats
  // each screen pixel is expected in the family's colour of its BGR233 pixel.
  long Differences(DecoderFamily &fam, const std::vector<uint32_t> &colours) {
    return DemoServerTest::Differences(
        fam.ReadPixels(), [&colours](uint32_t s) { return colours.empty() ? s : colours[To233(s)]; }, &firstDiff);
  }

  // A shared session's options in a format and encoding.
  ConnectionOptions Options(int choice, int32_t encoding) {
    ConnectionOptions opts;
    opts.host = "127.0.0.1:" + std::to_string(port);
    opts.pixelFormat = choice;
    opts.encoding = encoding;
    opts.shared = true;
    return opts;
  }

  // Pixels of the bitmap that still differ once the updates have come (or 20 s are up).
  long Settled(RfbConnection &conn, const std::vector<uint32_t> &colours) {
    long diff = -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      Os2EmuWaitIdle(2000, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      diff = Differences(*conn.Family(), colours);
      if (diff == 0) break;
    }
    return diff;
  }

  void Check(int choice, int32_t encoding) {
    SCOPED_TRACE(testing::Message() << "format " << choice << " encoding " << encoding);
    std::vector<uint32_t> colours;
    if (choice != PixTrueColor) {
      colours = FamilyColours(choice);
      ASSERT_EQ(colours.size(), 256u);
    }
    Session s(Options(choice, encoding));
    Recorder &events = s.events;
    ASSERT_TRUE(events.WaitFor("setup:*"));
    EXPECT_TRUE(events.WaitFor("inv:0,0,1024,768")) << "the first update is the whole desktop";
    // A window moved on the desktop: its new place reaches the bitmap (as copies only when it was active,
    // which AMovedActiveWindowArrivesAsCopyRect checks).
    SWP drag;
    WinQueryWindowPos(demo.dragFrame, &drag);
    WinSetWindowPos(demo.dragFrame, HWND_TOP, drag.x + 37, drag.y - 23, 0, 0, SWP_MOVE | SWP_ZORDER);
    EXPECT_EQ(Settled(s.conn, colours), 0) << firstDiff;
    EXPECT_EQ(events.FatalText(), "");
    s.End();
    WinSetWindowPos(demo.dragFrame, HWND_TOP, drag.x, drag.y, 0, 0, SWP_MOVE);
  }

  std::string firstDiff;
};

TEST_F(AgainstOrvex, TrueColorEqualsTheScreenInEveryEncoding) {
  for (int32_t e : {EncRaw, EncRRE, EncCoRRE, EncHextile}) Check(PixTrueColor, e);
}

TEST_F(AgainstOrvex, EightBitFormatsGiveTheirColoursInEveryEncoding) {
  for (int choice : {PixBgr233, PixTinyColor, PixGrayScale})
    for (int32_t e : {EncRaw, EncRRE, EncCoRRE, EncHextile}) Check(choice, e);
}

// ORVEX turns a move of the window it saw active into CopyRect rectangles; the viewer copies within its
// bitmap, which must still equal the screen afterwards. In True Color and in an 8-bit bitmap.
TEST_F(AgainstOrvex, AMovedActiveWindowArrivesAsCopyRect) {
  struct Case {
    int choice;
    int32_t encoding;
  } cases[] = {{PixTrueColor, EncHextile}, {PixBgr233, EncRaw}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.choice << " encoding " << c.encoding);
    std::vector<uint32_t> colours;
    if (c.choice != PixTrueColor) {
      colours = FamilyColours(c.choice);
      ASSERT_EQ(colours.size(), 256u);
    }
    Session s(Options(c.choice, c.encoding));
    Recorder &events = s.events;
    RfbConnection &conn = s.conn;
    ASSERT_TRUE(events.WaitFor("setup:*"));
    ASSERT_TRUE(events.WaitFor("inv:0,0,1024,768"));
    auto settled = [&] { return Settled(conn, colours); };
    SWP home;
    ASSERT_TRUE(WinQueryWindowPos(demo.dragFrame, &home));
    ASSERT_TRUE(WinSetActiveWindow(HWND_DESKTOP, demo.dragFrame));
    EXPECT_EQ(settled(), 0) << firstDiff;
    const long before = conn.RectsDecoded(EncCopyRect);
    // The desktop notes the active window where it is in a pass (the timer gives one a second); a move
    // before that is sent as changed pixels, so the move is repeated, to and fro, until copies come.
    long diff = -1;
    bool away = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (conn.RectsDecoded(EncCopyRect) == before && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      away = !away;
      ASSERT_TRUE(WinSetWindowPos(demo.dragFrame, HWND_TOP, home.x + (away ? 37 : 0), home.y - (away ? 23 : 0), 0,
                                  0, SWP_MOVE));
      diff = settled();
    }
    EXPECT_GT(conn.RectsDecoded(EncCopyRect), before);
    EXPECT_EQ(diff, 0) << firstDiff;
    EXPECT_EQ(events.FatalText(), "");
    WinSetWindowPos(demo.dragFrame, HWND_TOP, home.x, home.y, 0, 0, SWP_MOVE);
  }
}

// Glimra to ORVEX over IPv6 loopback by a bracketed host text: the whole desktop arrives equal to the
// screen, Glimra reports the address it reached, and the server lists the client under "::1".
TEST_F(AgainstOrvex, GlimraOverIPv6LoopbackGetsTheDesktop) {
  ORVTEST_NEED_IPV6();
  ConnectionOptions opts = Options(PixTrueColor, EncHextile);
  opts.host = "[::1]::" + std::to_string(port);
  Session s(opts);
  Recorder &events = s.events;
  RfbConnection &conn = s.conn;
  ASSERT_TRUE(events.WaitFor("setup:*"));
  EXPECT_TRUE(events.WaitFor("inv:0,0,1024,768"));
  EXPECT_EQ(conn.PeerAddress(), "[::1]:" + std::to_string(port));
  bool listed = false;
  for (short id = 1; id < 128 && !listed; ++id) listed = server->ClientName(id) == "::1";
  EXPECT_TRUE(listed);
  EXPECT_EQ(Settled(conn, {}), 0) << firstDiff;
  EXPECT_EQ(events.FatalText(), "");
}

}  // namespace

namespace {

// Glimra on ORVEX's new paths: it gets the pointer's shape with the first update (and draws it itself, so
// the picture has no pointer in it), and it follows a change of the screen mode to a new size.
TEST_F(AgainstOrvex, GlimraGetsThePointerShapeAndFollowsANewScreenSize) {
  const ConnectionOptions opts = Options(PixTrueColor, EncHextile);
  Session s(opts);
  Recorder &events = s.events;
  RfbConnection &conn = s.conn;
  ASSERT_TRUE(events.WaitFor("setup:*"));
  const int cx = WinQuerySysValue(HWND_DESKTOP, SV_CXPOINTER), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYPOINTER);
  EXPECT_TRUE(events.WaitFor("cursor:" + std::to_string(cx) + "x" + std::to_string(cy) + "@*"));
  EXPECT_TRUE(events.WaitFor("inv:0,0,1024,768"));

  ASSERT_TRUE(Os2EmuSetScreenMode(800, 600, 16));
  EXPECT_TRUE(events.WaitFor("resized:800x600"));
  EXPECT_TRUE(events.WaitFor("inv:0,0,800,600"));
  EXPECT_EQ(conn.Width(), 800);
  EXPECT_EQ(conn.Height(), 600);
  ASSERT_NE(conn.Family(), nullptr);
  EXPECT_EQ(conn.Family()->Width(), 800);
  EXPECT_EQ(conn.Family()->Height(), 600);
  EXPECT_EQ(events.FatalText(), "");
  s.End();
  ASSERT_TRUE(Os2EmuSetScreenMode(1024, 768, 32));
  Os2EmuWaitIdle(3000, 20);

  // The mode went back while no client was connected: the next client's picture is the new screen.
  Session next(opts);
  ASSERT_TRUE(next.events.WaitFor("setup:*"));
  EXPECT_TRUE(next.events.WaitFor("inv:0,0,1024,768"));
  EXPECT_EQ(Settled(next.conn, {}), 0) << firstDiff;
}

}  // namespace

namespace {

// Glimra on ORVEX over TLS: anonymous TLS with the challenge inside (258) and an X.509 certificate made
// for the test with the challenge inside (261); the picture still equals the screen, the connection
// information says how it is protected, and a certificate that does not verify or a server without an
// encrypted type ends the connection with a text naming the reason.
TEST_F(AgainstOrvex, GlimraOverTlsWithTheChallengeInside) {
  char dir[] = "/tmp/glimra-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cert = std::string(dir) + "/cert.pem", key = std::string(dir) + "/key.pem";
  std::string error;
  ASSERT_TRUE(orvtls::MakeSelfSigned("127.0.0.1", cert.c_str(), key.c_str(), 1, error)) << error;
  server->SetRfbVersion(8);
  server->SetTlsCertFile(cert.c_str());
  server->SetTlsKeyFile(key.c_str());
  struct Case {
    const char *label;
    const char *securityTypes;  // the server's list
    bool encryptedOnly;
    bool withCaFile;
    const char *security;  // part of the connection information; nullptr: the connection fails
    const char *fatal;     // part of the failure text
  };
  const Case cases[] = {
      {"261 verified", "", false, true, "server certificate verified", nullptr},
      {"258 anonymous", "258,2", true, false, "unauthenticated encryption", nullptr},
      {"261 against the system store", "", false, false, nullptr, "did not verify: self-signed certificate"},
      {"only plain types offered", "2", true, true, nullptr, "offers no encrypted connection"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    server->SetSecurityTypes(k.securityTypes);
    ConnectionOptions opts = Options(PixTrueColor, EncHextile);
    opts.encryptedOnly = k.encryptedOnly;
    if (k.withCaFile) opts.caFile = cert;
    Session s(opts);
    Recorder &events = s.events;
    if (!k.security) {
      EXPECT_TRUE(events.WaitFor("fatal:*"));
      EXPECT_NE(events.FatalText().find(k.fatal), std::string::npos) << events.FatalText();
      continue;
    }
    ASSERT_TRUE(events.WaitFor("setup:*")) << events.FatalText();
    EXPECT_NE(s.conn.SecurityText().find(k.security), std::string::npos) << s.conn.SecurityText();
    EXPECT_TRUE(events.WaitFor("inv:0,0,1024,768"));
    EXPECT_EQ(Settled(s.conn, {}), 0) << firstDiff;
    EXPECT_EQ(events.FatalText(), "");
  }
  server->SetRfbVersion(3);
  system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
