// Client messages and update sending: formats and encodings checked pixel for pixel against the screen,
// incremental and non-incremental requests, CopyRect order, clipboard both ways, input bookkeeping, and
// connections that misbehave.
#include <gtest/gtest.h>

#include "client/serverfixture.h"
#include "orvclient.h"
#include "orvclientinput.h"
#include "pixel/logcapture.h"
#include "refpixels.h"

using namespace srvtest;

static ::testing::Environment *const workstation = ::testing::AddGlobalTestEnvironment(new Workstation);

namespace {

// The local format the memory desktop reports.
PixelFormat Local() {
  ServerInitRecord info{};
  MemoryDesktop d(1, 1);
  d.DescribeScreen(info);
  return info.format;
}

// Compares the client's frame with the screen converted to the client's format; returns the mismatches.
int Mismatches(const RfbTestClient &c, MemoryDesktop &d, const rfb::Rect &area) {
  static const uint32_t palette[256] = {0};
  const int bpp = c.format.bitsPerPixel / 8;
  int bad = 0;
  for (int y = area.top; y < area.bottom; y++)
    for (int x = area.left; x < area.right; x++) {
      uint8_t want[4] = {0};
      ReferencePixel(Local(), palette, c.format, d.Pixel(x, y), want);
      if (memcmp(want, &c.decoder->frame[((size_t)y * c.width + x) * bpp], bpp) != 0) bad++;
    }
  return bad;
}

}  // namespace

class MessagesTest : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    server->desktopWidth = 100;
    server->desktopHeight = 70;
  }
  MemoryDesktop &Desk() { return *server->Memory(); }
  rfb::Rect Screen() const { return rfb::Rect(0, 0, server->desktopWidth, server->desktopHeight); }
};

TEST_F(MessagesTest, EveryEncodingAndFormatMatchesTheScreen) {
  const PixelFormat formats[] = {kClient8True, kClient16LE,     kClient16BE,  kClient32LE,
                                 kClient32BE,  kClient32HighLE, kClient32Wide};
  const int32_t encodings[] = {0, 2, 4, 5, 7, 16};
  uint32_t colour = 0x102030;
  for (const PixelFormat &f : formats) {
    RfbTestClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(c.SetPixelFormat(f));
    for (int32_t e : encodings) {
      ASSERT_TRUE(c.SetEncodings({e}));
      ASSERT_TRUE(c.RequestFull(false));
      ASSERT_TRUE(c.ReadUpdate()) << "bpp " << (int)f.bitsPerPixel << " encoding " << e;
      // RRE and CoRRE send a rectangle raw when that is shorter.
      for (const auto &r : c.lastRects) EXPECT_TRUE(r.encoding == e || r.encoding == 0) << r.encoding;
      EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0) << "bpp " << (int)f.bitsPerPixel << " encoding " << e;
      // An incremental update after a change.
      const rfb::Rect changed(7 + e, 3, 60 + e, 41);
      Desk().Paint(changed, colour += 0x0a1f37);
      ASSERT_TRUE(c.RequestFull(true));
      ASSERT_TRUE(c.ReadUpdate());
      EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0) << "incremental, encoding " << e;
    }
  }
}

TEST_F(MessagesTest, IncrementalRequestsWaitForAChangeAndGetOneUpdateEach) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.RequestFull(true));
  ASSERT_TRUE(c.ReadUpdate());  // the first update is the whole desktop
  ASSERT_EQ(c.lastRects.size(), 1u);
  EXPECT_EQ(c.lastRects[0].w, server->desktopWidth);
  EXPECT_EQ(c.lastRects[0].h, server->desktopHeight);

  ASSERT_TRUE(c.RequestFull(true));
  EXPECT_TRUE(c.NothingWithin(300));
  Desk().Paint(rfb::Rect(10, 10, 20, 20), 0xFF0000);
  ASSERT_TRUE(c.ReadUpdate());
  EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0);
  // No request outstanding: a further change is held back until the next request.
  Desk().Paint(rfb::Rect(30, 30, 40, 40), 0x00FF00);
  EXPECT_TRUE(c.NothingWithin(300));
  ASSERT_TRUE(c.RequestFull(true));
  ASSERT_TRUE(c.ReadUpdate());
  EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0);
}

TEST_F(MessagesTest, NonIncrementalRequestForAnUnchangedAreaGetsAnUpdate) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  ASSERT_TRUE(c.RequestUpdate(false, 5, 6, 7, 8));
  ASSERT_TRUE(c.ReadUpdate());
  ASSERT_EQ(c.lastRects.size(), 1u);
  EXPECT_EQ(c.lastRects[0].x, 5);
  EXPECT_EQ(c.lastRects[0].y, 6);
  EXPECT_EQ(c.lastRects[0].w, 7);
  EXPECT_EQ(c.lastRects[0].h, 8);
  // The desktop is asked to look at that area again.
  auto checks = Desk().CheckRects();
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back(), rfb::Rect(5, 6, 12, 14));
}

// Full updates send the screen as it is now: changes made while no request waited, parts already sent
// and parts never asked for, in raw of the screen's own format (sent from the client's copy as it lies)
// and of another format, and in an encoding that reads the same copy.
TEST_F(MessagesTest, FullUpdatesCarryEveryChangeMadeSinceTheLast) {
  struct Case {
    PixelFormat format;
    int32_t encoding;
  };
  const Case cases[] = {{Local(), 0}, {kClient16BE, 0}, {Local(), 5}};
  uint32_t colour = 0x203040;
  for (const Case &k : cases) {
    SCOPED_TRACE("bpp " + std::to_string(k.format.bitsPerPixel) + " encoding " + std::to_string(k.encoding));
    RfbTestClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(c.SetPixelFormat(k.format));
    ASSERT_TRUE(c.SetEncodings({k.encoding}));
    ASSERT_TRUE(c.RequestFull(false));
    ASSERT_TRUE(c.ReadUpdate());
    EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0);
    const rfb::Rect changes[] = {{5, 5, 30, 20}, {50, 40, 90, 65}, {0, 0, 100, 3}};
    for (const rfb::Rect &r : changes) {
      Desk().Paint(r, colour += 0x0b1d2f);
      // Half the screen first, then all of it twice: nothing changes between the last two.
      ASSERT_TRUE(c.RequestUpdate(false, 0, 0, 50, 70));
      ASSERT_TRUE(c.ReadUpdate());
      for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(c.RequestFull(false));
        ASSERT_TRUE(c.ReadUpdate());
        EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0);
      }
    }
  }
}

TEST_F(MessagesTest, RequestsAreClippedToTheFramebuffer) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  // Partly outside: only the inside part is sent and asked for.
  ASSERT_TRUE(c.RequestUpdate(false, 90, 60, 65535, 65535));
  ASSERT_TRUE(c.ReadUpdate());
  ASSERT_EQ(c.lastRects.size(), 1u);
  EXPECT_EQ(c.lastRects[0].x + c.lastRects[0].w, 100);
  EXPECT_EQ(c.lastRects[0].y + c.lastRects[0].h, 70);
  EXPECT_EQ(Desk().CheckRects().back(), rfb::Rect(90, 60, 100, 70));
  // Wholly outside: nothing to send, the connection goes on.
  ASSERT_TRUE(c.RequestUpdate(false, 65000, 65000, 535, 535));
  EXPECT_TRUE(c.NothingWithin(300));
  ASSERT_TRUE(c.RequestUpdate(false, 0, 0, 1, 1));
  EXPECT_TRUE(c.ReadUpdate());
}

TEST_F(MessagesTest, MessagesThatEndTheConnection) {
  const std::vector<std::vector<uint8_t>> messages = {
      {1, 0, 0, 0, 0, 0},               // FixColourMapEntries
      {3, 0, 0, 0, 0, 0, 0, 0, 0, 10},  // update request of width 0
      {3, 1, 0, 0, 0, 0, 0, 10, 0, 0},  // ... and of height 0
      {7},                              // unknown types
      {255},
  };
  for (const auto &m : messages) {
    RfbTestClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(c.Write(m.data(), m.size()));
    EXPECT_TRUE(c.WaitClosed(3000)) << (int)m[0];
  }
  EXPECT_TRUE(WaitFor([&] { return server->CountAuthClients() == 0; }));
}

TEST_F(MessagesTest, InvalidPixelFormatEndsTheConnection) {
  PixelFormat bpp24 = kClient32LE, pastThePixel = kClient16LE, zeroMax = kClient32LE;
  bpp24.bitsPerPixel = 24;
  pastThePixel.redShift = 12;  // five bits of red from bit 12 end beyond 16 bits
  zeroMax.greenMax = 0;
  for (const PixelFormat &bad : {bpp24, pastThePixel, zeroMax}) {
    SCOPED_TRACE(testing::Message() << (int)bad.bitsPerPixel << " bpp, red shift " << (int)bad.redShift);
    RfbTestClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(c.SetPixelFormat(bad));
    EXPECT_TRUE(c.WaitClosed(3000));
  }
}

TEST_F(MessagesTest, SetEncodingsChoosesTheFirstKnownAndCopyRect) {
  struct Case {
    std::vector<int32_t> list;
    int32_t pixels;  // encoding of the changed rectangles
    bool copyRect;
  };
  const Case cases[] = {
      {{16, 5, 1}, 16, true}, {{7, 5}, 7, false},       {{-26, 5, 7}, 5, false}, {{1}, 0, true},
      {{}, 0, false},         {{-239, 2, 4}, 2, false}, {{99, 1, 4}, 4, true},
  };
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  int shift = 0;
  for (const Case &k : cases) {
    ASSERT_TRUE(c.SetEncodings(k.list));
    // A reply to a later message shows that the server has taken the encodings.
    ASSERT_TRUE(c.RequestUpdate(false, 0, 0, 1, 1));
    ASSERT_TRUE(c.ReadUpdate());
    // A window moved right by 6 pixels, then a change elsewhere.
    Desk().Move(rfb::Rect(10 + shift, 10, 40 + shift, 30), rfb::Point(6, 0));
    shift += 6;
    Desk().Paint(rfb::Rect(0, 60, 20, 70), 0x123456u * (unsigned)(shift + 1) & 0xFFFFFF);
    ASSERT_TRUE(c.RequestFull(true));
    ASSERT_TRUE(c.ReadUpdate());
    bool sawCopy = false, sawPixels = false;
    for (const auto &r : c.lastRects) {
      if (r.encoding == 1)
        sawCopy = true;
      else {
        sawPixels = true;
        EXPECT_TRUE(r.encoding == k.pixels || (r.encoding == 0 && (k.pixels == 2 || k.pixels == 4))) << r.encoding;
      }
    }
    EXPECT_EQ(sawCopy, k.copyRect) << "case with " << k.list.size() << " numbers";
    EXPECT_TRUE(sawPixels);
    EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0);
  }
}

// A Tight client that lists a quality level gets a photograph-like screen as JPEG, close to the screen
// (every component within 48 of it, and most far closer).
TEST_F(MessagesTest, TightWithAQualityLevelSendsJpegCloseToTheScreen) {
  server->desktopWidth = 160;
  server->desktopHeight = 120;
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  // A smooth picture with fine grain, as a photograph has.
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 160; x++)
      Desk().SetPixel(
          x, y, (uint32_t)(x * 255 / 160) << 16 | (uint32_t)(y * 2) << 8 | (uint32_t)((x + y) / 2 + (x * y) % 7));
  Desk().Report(Screen());
  ASSERT_TRUE(c.SetPixelFormat(kClient32LE));
  ASSERT_TRUE(c.SetEncodings({-26, -250, 7}));
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  bool jpeg = false;
  for (const DecodedRect &r : c.decoder->rects) jpeg = jpeg || r.tightKind == 'J';
  EXPECT_TRUE(jpeg);
  static const uint32_t palette[256] = {0};
  long far = 0, total = 0;
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 160; x++) {
      uint8_t want[4] = {0};
      ReferencePixel(Local(), palette, c.format, Desk().Pixel(x, y), want);
      const uint8_t *got = &c.decoder->frame[((size_t)y * c.width + x) * 4];
      for (int k = 0; k < 3; k++) {
        const int d = abs((int)want[k] - (int)got[k]);
        ASSERT_LE(d, 48) << x << "," << y;
        far += d > 16;
        total++;
      }
    }
  EXPECT_LT(far * 20, total);
}

// A list of unknown numbers, however long, costs the log one line.
TEST_F(MessagesTest, UnknownEncodingsAreLoggedAsOneFoldedLine) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  std::vector<int32_t> list;
  for (int32_t i = 0; i < 65535; i++) list.push_back(1000 + i);
  LogCapture log(10);
  ASSERT_TRUE(c.SetEncodings(list));
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());  // answered in raw: the server took the list
  const std::string text = log.Text();
  std::istringstream in(text);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) lines += line.find("unknown") != std::string::npos;
  EXPECT_EQ(lines, 1u) << text.substr(0, 2000);
  EXPECT_TRUE(log.Has("asked for unknown encoding 1000 ... and 65534 more unknown encodings\n"));
  EXPECT_LT(text.size(), 4096u);
}

// Clients leaving while the screen changes and others are sent updates: the fan-out still reaches a
// leaving client after its update thread has stopped, and must not start another one for it.
TEST_F(MessagesTest, ClientsLeavingWhileTheScreenChangesLeaveNothingBehind) {
  RfbTestClient steady;  // keeps the desktop alive throughout
  ASSERT_TRUE(Connect(steady));
  ASSERT_TRUE(steady.RequestFull(false));
  ASSERT_TRUE(steady.ReadUpdate());
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    unsigned n = 0;
    while (!stop) {
      Desk().Paint(rfb::Rect((int)(n % 80), 0, (int)(n % 80) + 20, 70), 0x010101u * (n & 0xFF));
      {
        omni_mutex_lock l(Desk().UpdateLock());
        server->ClipTextChanged("churn");
      }
      n++;
    }
  });
  for (int round = 0; round < 15; round++) {
    std::vector<std::unique_ptr<RfbTestClient>> clients;
    for (int i = 0; i < 6; i++) {
      clients.emplace_back(new RfbTestClient);
      ASSERT_TRUE(Connect(*clients.back()));
      clients.back()->decode = false;
      ASSERT_TRUE(clients.back()->SetEncodings({i % 2 ? 16 : 5}));
      ASSERT_TRUE(clients.back()->RequestFull(i % 3 != 0));
    }
    // Some leave straight away, the others after an update or in the middle of one.
    for (size_t i = 0; i < clients.size(); i++) {
      if (i % 3 == 1) clients[i]->ReadUpdate();
      clients[i]->Close();
    }
    ASSERT_TRUE(steady.RequestFull(true));
    ASSERT_TRUE(steady.ReadUpdate());
  }
  stop = true;
  painter.join();
  EXPECT_TRUE(WaitFor([&] { return server->CountAuthClients() == 1; }, 10000));
}

TEST_F(MessagesTest, OverlappingMovesArriveAsCopiesInASafeOrder) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.SetEncodings({5, 1}));
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  const rfb::Point moves[] = {{5, 0}, {-5, 0}, {0, 7}, {0, -7}, {3, 4}, {-4, -3}};
  for (const rfb::Point &d : moves) {
    Desk().Move(rfb::Rect(20, 15, 70, 50), d);
    ASSERT_TRUE(c.RequestFull(true));
    ASSERT_TRUE(c.ReadUpdate());
    int copies = 0;
    for (const auto &r : c.lastRects) copies += r.encoding == 1;
    EXPECT_GT(copies, 0);
    EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0) << d.x << "," << d.y;
  }
}

TEST_F(MessagesTest, FormatAndEncodingChangesWhileUpdatesFlowNeverMix) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.SetEncodings({5}));
  const uint32_t a = 0x3060C0, b = 0xC06030;
  Desk().Paint(Screen(), a);
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    bool flip = false;
    while (!stop) {
      Desk().Paint(rfb::Rect(0, 0, 100, 70), (flip = !flip) ? a : b);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  static const uint32_t palette[256] = {0};
  const PixelFormat formats[] = {kClient16LE, kClient32BE, kClient8True, kClient32LE};
  const int32_t encodings[] = {5, 16, 2, 4, 0};
  for (int round = 0; round < 15; round++) {
    const PixelFormat &f = formats[round % 4];
    const int32_t e = encodings[round % 5];
    SCOPED_TRACE(testing::Message() << "round " << round << " encoding " << e);
    ASSERT_TRUE(c.SetEncodings({e}));
    ASSERT_TRUE(c.SetPixelFormat(f));
    ASSERT_TRUE(c.RequestFull(false));
    ASSERT_TRUE(c.ReadUpdate());
    for (const auto &r : c.lastRects) EXPECT_EQ(r.encoding, e) << "round " << round;
    uint8_t wa[4] = {0}, wb[4] = {0};
    ReferencePixel(Local(), palette, f, a, wa);
    ReferencePixel(Local(), palette, f, b, wb);
    const int bpp = f.bitsPerPixel / 8;
    int bad = 0;
    for (size_t i = 0; i < c.decoder->frame.size(); i += bpp)
      if (memcmp(&c.decoder->frame[i], wa, bpp) != 0 && memcmp(&c.decoder->frame[i], wb, bpp) != 0) bad++;
    EXPECT_EQ(bad, 0) << "round " << round;
  }
  stop = true;
  painter.join();
}

// A colour-map client of a true-colour screen gets the BGR233 colour map before its first update and
// pixels in BGR233; a palette change sends the map again without a request; a true-colour format takes
// no colour map, neither after SetPixelFormat nor after a palette change.
TEST_F(MessagesTest, ColourMapClientsGetTheBGR233Map) {
  std::vector<uint16_t> bgr233;
  for (int i = 0; i < 256; i++) {
    bgr233.push_back((uint16_t)(((i & 7) * 255 / 7) << 8));
    bgr233.push_back((uint16_t)((((i >> 3) & 7) * 255 / 7) << 8));
    bgr233.push_back((uint16_t)((((i >> 6) & 3) * 255 / 3) << 8));
  }
  RfbTestClient c, truecolour;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Connect(truecolour));
  ASSERT_TRUE(c.SetPixelFormat(kClient8Map));
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_EQ(c.ReadMessage(), RfbTestClient::MsgColourMap);
  EXPECT_EQ(c.colourMap, bgr233);
  ASSERT_EQ(c.ReadMessage(), RfbTestClient::MsgUpdate);
  static const uint32_t palette[256] = {0};
  int bad = 0;
  for (int y = 0; y < c.height; y++)
    for (int x = 0; x < c.width; x++) {
      uint8_t want[4] = {0};
      ReferencePixel(Local(), palette, BGR233, Desk().Pixel(x, y), want);
      bad += c.decoder->frame[(size_t)y * c.width + x] != want[0];
    }
  EXPECT_EQ(bad, 0);

  // A palette change: the colour-map client hears of it at once, the true-colour one not at all.
  c.colourMap.clear();
  {
    omni_mutex_lock l(Desk().UpdateLock());
    server->PaletteChanged();
  }
  ASSERT_EQ(c.ReadMessage(), RfbTestClient::MsgColourMap);
  EXPECT_EQ(c.colourMap, bgr233);
  ASSERT_TRUE(truecolour.RequestFull(false));
  EXPECT_EQ(truecolour.ReadMessage(), RfbTestClient::MsgUpdate);

  // Back to true colour: the next update comes without a colour map.
  ASSERT_TRUE(c.SetPixelFormat(kClient32LE));
  ASSERT_TRUE(c.RequestFull(false));
  EXPECT_EQ(c.ReadMessage(), RfbTestClient::MsgUpdate);
  EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0);
}

namespace {

// A memory desktop that can change its screen mode to 16 bits (5-6-5) of the same size, as the desktop
// thread does after a change of display mode: buffers prepared again, whole screen captured, then
// LocalFormatChanged, the whole screen changed and PaletteChanged.
class ModeDesktop : public MemoryDesktop {
public:
  using MemoryDesktop::MemoryDesktop;
  static uint16_t To565(uint32_t rgb) {
    return (uint16_t)(((rgb >> 19) & 31) << 11 | ((rgb >> 10) & 63) << 5 | ((rgb >> 3) & 31));
  }
  void DescribeScreen(ServerInitRecord &info) override {
    MemoryDesktop::DescribeScreen(info);
    if (sixteen) info.format = kLocal16;
  }
  unsigned FrameBufferSize() override { return sixteen ? (unsigned)(width * height * 2) : (unsigned)screen.size(); }
  void CaptureRect(const rfb::Rect &r, uint8_t *buffer, unsigned size) override {
    if (!sixteen) return MemoryDesktop::CaptureRect(r, buffer, size);
    ASSERT_GE(size, (unsigned)(width * height * 2));
    for (int y = r.top; y < r.bottom; y++)
      for (int x = r.left; x < r.right; x++) {
        const uint16_t v = To565(Pixel(x, y));  // Pixel takes the screen lock
        buffer[((size_t)y * width + x) * 2] = (uint8_t)v;
        buffer[((size_t)y * width + x) * 2 + 1] = (uint8_t)(v >> 8);
      }
  }
  void SwitchTo16() {
    omni_mutex_lock ul(UpdateLock());
    sixteen = true;
    ASSERT_TRUE(m_buffer.PrepareBuffers());
    const rfb::Region all(m_bmrect);
    rfb::Region changed;
    m_buffer.CaptureRegion(all);
    m_buffer.DetectChanges(changed, all);
    server->LocalFormatChanged();
    server->ServerTracker().MarkChanged(all);
    server->PaletteChanged();
  }
  bool sixteen = false;
};

class ModeServer : public TestServer {
protected:
  orvDesktop *NewDesktop() override { return new ModeDesktop(desktopWidth, desktopHeight); }
};

}  // namespace

// A change of the local format keeps every client working: a true-colour client and a colour-map client
// get the whole screen converted from the new format, the colour-map client after its colour map.
TEST_F(MessagesTest, LocalFormatChangeKeepsClientsWorking) {
  ASSERT_TRUE(Restart<ModeServer>(40, 30));
  RfbTestClient truecolour, mapped;
  ASSERT_TRUE(Connect(truecolour));
  ASSERT_TRUE(Connect(mapped));
  ASSERT_TRUE(truecolour.SetPixelFormat(kClient32LE));
  ASSERT_TRUE(mapped.SetPixelFormat(kClient8Map));
  ASSERT_TRUE(mapped.RequestFull(false));
  ASSERT_EQ(mapped.ReadMessage(), RfbTestClient::MsgColourMap);
  ASSERT_EQ(mapped.ReadMessage(), RfbTestClient::MsgUpdate);
  ModeDesktop &d = static_cast<ModeDesktop &>(*server->Memory());
  d.SwitchTo16();
  static const uint32_t palette[256] = {0};
  for (RfbTestClient *c : {&truecolour, &mapped}) {
    const bool map = c == &mapped;
    SCOPED_TRACE(map ? "colour map" : "true colour");
    ASSERT_TRUE(c->RequestFull(false));
    RfbTestClient::MessageType t = c->ReadMessage();
    if (map) {
      EXPECT_EQ(t, RfbTestClient::MsgColourMap);
      t = c->ReadMessage();
    }
    ASSERT_EQ(t, RfbTestClient::MsgUpdate);
    const PixelFormat &f = map ? BGR233 : c->format;
    const int bpp = f.bitsPerPixel / 8;
    int bad = 0;
    for (int y = 0; y < c->height; y++)
      for (int x = 0; x < c->width; x++) {
        uint8_t want[4] = {0};
        ReferencePixel(kLocal16, palette, f, ModeDesktop::To565(d.Pixel(x, y)), want);
        bad += memcmp(want, &c->decoder->frame[((size_t)y * c->width + x) * bpp], bpp) != 0;
      }
    EXPECT_EQ(bad, 0);
  }
}

TEST_F(MessagesTest, ClipboardFromTheClient) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.CutText("first line\nsecond"));
  ASSERT_TRUE(c.CutText(""));
  ASSERT_TRUE(WaitFor([&] { return Desk().Clipboard().size() == 2; }));
  EXPECT_EQ(Desk().Clipboard()[0], "first line\nsecond");
  EXPECT_EQ(Desk().Clipboard()[1], "");

  // A text beyond the limit is read away, not allocated, and the stream stays in step.
  std::vector<uint8_t> huge(8 + kMaxClientCutText + 1, 'x');
  huge[0] = 6;
  huge[1] = huge[2] = huge[3] = 0;
  const uint32_t n = kMaxClientCutText + 1;
  huge[4] = (uint8_t)(n >> 24);
  huge[5] = (uint8_t)(n >> 16);
  huge[6] = (uint8_t)(n >> 8);
  huge[7] = (uint8_t)n;
  ASSERT_TRUE(c.Write(huge.data(), huge.size()));
  ASSERT_TRUE(c.CutText("after"));
  ASSERT_TRUE(WaitFor([&] { return Desk().Clipboard().size() == 3; }));
  EXPECT_EQ(Desk().Clipboard()[2], "after");
  ASSERT_TRUE(c.RequestFull(false));
  EXPECT_TRUE(c.ReadUpdate());
}

TEST_F(MessagesTest, LargestLengthEndsWhenTheTextNeverComes) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  const uint8_t m[8] = {6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(c.Write(m, sizeof(m)));
  ASSERT_TRUE(c.Write("abc", 3));
  c.Close();
  EXPECT_TRUE(WaitFor([&] { return server->CountAuthClients() == 0; }));
}

TEST_F(MessagesTest, ClipboardToTheClientAlsoWithNothingElsePending) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  ASSERT_TRUE(c.RequestFull(true));
  {
    omni_mutex_lock l(Desk().UpdateLock());
    server->ClipTextChanged("from PM");
  }
  ASSERT_EQ(c.ReadMessage(), RfbTestClient::MsgCutText);
  EXPECT_EQ(c.lastCutText, "from PM");
  {
    omni_mutex_lock l(Desk().UpdateLock());
    server->ClipTextChanged("");
  }
  ASSERT_EQ(c.ReadMessage(), RfbTestClient::MsgCutText);
  EXPECT_EQ(c.lastCutText, "");
  // The request is still outstanding: a change is sent without a new one.
  Desk().Paint(rfb::Rect(1, 1, 3, 3), 0xABCDEF);
  EXPECT_TRUE(c.ReadUpdate());
}

TEST_F(MessagesTest, InputIsRecordedOnlyForEnabledDevices) {
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  const orvClientId id = server->CopyAuthList().at(0);
  auto hadInput = [&] {
    omni_mutex_lock l(Desk().UpdateLock());
    return server->HadRemoteInput();
  };
  // A reply to a later message shows that the server has read the earlier ones.
  auto sync = [&] { return c.RequestUpdate(false, 0, 0, 1, 1) && c.ReadUpdate(); };
  EXPECT_FALSE(hadInput());
  ASSERT_TRUE(c.KeyEvent('a', true));
  ASSERT_TRUE(c.KeyEvent('a', false));
  ASSERT_TRUE(sync());
  EXPECT_TRUE(hadInput());
  EXPECT_FALSE(hadInput());  // asking clears it

  const int wakes = Desk().wakes;
  ASSERT_TRUE(c.PointerEvent(0, 10, 10));
  ASSERT_TRUE(WaitFor([&] { return Desk().wakes > wakes; }));

  server->SetClientPointerEnabled(id, FALSE);
  server->SetClientKeyboardEnabled(id, FALSE);
  EXPECT_FALSE(server->ClientPointerEnabled(id));
  hadInput();
  const int before = Desk().wakes;
  ASSERT_TRUE(c.PointerEvent(1, 20, 20));
  ASSERT_TRUE(c.KeyEvent('b', true));
  ASSERT_TRUE(sync());
  EXPECT_EQ(Desk().wakes, before);
  EXPECT_FALSE(hadInput());
}

TEST_F(MessagesTest, InputsDisabledAffectsConnectionsMadeAfterwards) {
  server->SetInputsEnabled(FALSE);
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  const orvClientId id = server->CopyAuthList().at(0);
  EXPECT_FALSE(server->ClientKeyboardEnabled(id));
  EXPECT_FALSE(server->ClientPointerEnabled(id));
}

TEST(PointerFlags, ButtonsMapToPMButtonsAlsoSwapped) {
  struct Case {
    uint8_t last, now;
    bool moved, swapped;
    ULONG flags;
  };
  const Case cases[] = {
      {0, 0, false, false, 0},    {0, 0, true, false, 0x01},  {0, 1, false, false, 0x02},
      {1, 0, false, false, 0x04}, {0, 1, false, true, 0x08},  {1, 0, false, true, 0x10},
      {0, 2, false, false, 0x20}, {2, 0, true, true, 0x41},   {0, 4, false, false, 0x08},
      {4, 0, false, false, 0x10}, {0, 4, false, true, 0x02},  {4, 0, false, true, 0x04},
      {0, 5, false, false, 0x0A}, {0, 0xF8, false, false, 0}, {7, 7, true, false, 0x01},
  };
  for (const Case &k : cases)
    EXPECT_EQ(orvPointerFlags(k.last, k.now, k.moved, k.swapped), k.flags)
        << (int)k.last << "->" << (int)k.now << " swapped " << k.swapped;
}

TEST_F(MessagesTest, IdleClientIsDropped) {
  server->SetIdleTimeout(1);
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  EXPECT_TRUE(c.WaitClosed(10000));
}

TEST_F(MessagesTest, DisconnectInsideAnyMessageCostsNothingElse) {
  RfbTestClient other;
  ASSERT_TRUE(Connect(other));
  const std::vector<std::vector<uint8_t>> partial = {
      {0, 0, 0, 0, 32}, {2, 0, 0, 3, 0, 0}, {3, 0, 0, 0}, {4, 1, 0}, {5, 1, 0}, {6, 0, 0, 0, 0, 0, 0, 9, 'a', 'b'},
  };
  for (const auto &m : partial) {
    RfbTestClient c;
    ASSERT_TRUE(Connect(c));
    ASSERT_TRUE(c.Write(m.data(), m.size()));
    c.Close();
  }
  EXPECT_TRUE(WaitFor([&] { return server->CountAuthClients() == 1; }));
  ASSERT_TRUE(other.RequestFull(false));
  EXPECT_TRUE(other.ReadUpdate());
  EXPECT_EQ(Mismatches(other, Desk(), Screen()), 0);
}

TEST_F(MessagesTest, AClientThatStopsReadingDelaysNobody) {
  // A bigger screen for this one, so that the stalled client's socket fills up.
  ASSERT_TRUE(Restart<TestServer>(800, 600));

  RfbTestClient stalled, live;
  ASSERT_TRUE(Connect(stalled));
  ASSERT_TRUE(Connect(live));
  for (int i = 0; i < 30; i++) ASSERT_TRUE(stalled.RequestFull(false));  // about 58 MB asked, none read
  ASSERT_TRUE(live.RequestFull(false));
  ASSERT_TRUE(live.ReadUpdate());
  for (int i = 0; i < 20; i++) {
    Desk().Paint(rfb::Rect(i * 10, 0, i * 10 + 10, 10), 0x010101u * (unsigned)(i + 1));
    ASSERT_TRUE(live.RequestFull(true));
    ASSERT_TRUE(live.ReadUpdate()) << i;
  }
  EXPECT_EQ(Mismatches(live, Desk(), rfb::Rect(0, 0, 200, 10)), 0);
  // The stalled client still ends cleanly with the server.
}

// A client that stops reading but keeps sending input: the one update that times out part-way has left it
// a broken stream, so the server closes the connection (it would otherwise stay open, and the next update
// would follow the cut rectangle).
TEST_F(MessagesTest, AnUpdateThatTimesOutPartWayEndsTheConnection) {
  server.reset();
  server.reset(new TestServer);
  server->desktopWidth = 2048;  // 12 MB of raw pixels: more than the loopback socket buffers hold
  server->desktopHeight = 1536;
  server->SetLoopbackAllowed(TRUE);
  server->SetAuthRequired(FALSE);
  server->SetAutoPortSelect(FALSE);
  server->SetIdleTimeout(2);
  port = FreePort();
  server->SetPort(port);
  ASSERT_TRUE(server->SetListening(TRUE));
  RfbTestClient stalled;
  ASSERT_TRUE(Connect(stalled));
  ASSERT_TRUE(stalled.RequestFull(false));
  // Input every 300 ms keeps the server's read time-out from ending the connection.
  bool gone = WaitFor(
      [&] {
        stalled.PointerEvent(0, 1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return server->CountAuthClients() == 0;
      },
      20000);
  EXPECT_TRUE(gone);
}

TEST_F(MessagesTest, ManyClientsReceiveUpdatesAtOnce) {
  std::vector<std::unique_ptr<RfbTestClient>> clients;
  for (int i = 0; i < 127; i++) {
    clients.emplace_back(new RfbTestClient);
    ASSERT_TRUE(Connect(*clients.back())) << i;
    ASSERT_TRUE(clients.back()->SetEncodings({i % 2 ? 5 : 16}));
    ASSERT_TRUE(clients.back()->RequestFull(false));
  }
  for (auto &c : clients) ASSERT_TRUE(c->ReadUpdate());
  for (int round = 0; round < 3; round++) {
    for (auto &c : clients) ASSERT_TRUE(c->RequestFull(true));
    Desk().Paint(rfb::Rect(round * 20, 5, round * 20 + 30, 50), 0x00A0B0u + (unsigned)round);
    for (auto &c : clients) {
      ASSERT_TRUE(c->ReadUpdate());
      EXPECT_EQ(Mismatches(*c, Desk(), Screen()), 0);
    }
  }
}

TEST_F(MessagesTest, UpdatesOfMoreThan65535RectanglesGoOutInSeveralMessages) {
  ASSERT_TRUE(Restart<TestServer>(600, 500));
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(c.RequestFull(false));
  ASSERT_TRUE(c.ReadUpdate());
  // Every other pixel of every other row: 300 x 250 separate rectangles.
  rfb::Region columns, rows;
  for (int x = 0; x < 600; x += 2) columns = columns.Union(rfb::Region(x, 0, x + 1, 500));
  for (int y = 0; y < 500; y += 2) rows = rows.Union(rfb::Region(0, y, 600, y + 1));
  const rfb::Region grid = columns.Intersect(rows);
  ASSERT_EQ(grid.NumRects(), 75000);
  {
    std::lock_guard<std::mutex> l(Desk().screenLock);
    for (int y = 0; y < 500; y += 2)
      for (int x = 0; x < 600; x += 2) Desk().SetPixel(x, y, 0xFFFFFF);
  }
  ASSERT_TRUE(c.RequestFull(true));
  {
    omni_mutex_lock l(Desk().UpdateLock());
    Desk().GetFrameBuffer()->CaptureRegion(grid);
    rfb::Region changed;
    Desk().GetFrameBuffer()->DetectChanges(changed, grid);
    server->ServerTracker().MarkChanged(grid);
  }
  size_t rects = 0;
  int messages = 0;
  while (rects < 75000) {
    ASSERT_TRUE(c.ReadUpdate());
    rects += c.lastRects.size();
    messages++;
  }
  EXPECT_EQ(rects, 75000u);
  EXPECT_EQ(messages, 2);
  EXPECT_EQ(Mismatches(c, Desk(), Screen()), 0);
}

TEST_F(MessagesTest, AProtocolErrorEndsAConnectionWhoseUpdatesAreStuck) {
  ASSERT_TRUE(Restart<TestServer>(800, 600));
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  // Updates pile up unread until the server's sends block, then an unknown message ends the connection.
  for (int i = 0; i < 30; i++) ASSERT_TRUE(c.RequestFull(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint8_t bad = 200;
  ASSERT_TRUE(c.Write(&bad, 1));
  EXPECT_TRUE(WaitFor([&] { return server->CountAuthClients() == 0; }, 10000));
}
