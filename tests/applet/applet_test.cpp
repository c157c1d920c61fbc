// The applet's protocol code, run headless against an RFB 3.3 server scripted here from the wire
// layouts: the DES challenge, an update in each encoding (raw, CopyRect, RRE, CoRRE, Hextile) in 32-bit
// and 8-bit pixels compared pixel for pixel, messages it must skip, keyboard, pointer and clipboard,
// and a wrong password refused.
#include <gtest/gtest.h>

#include "common/loopback.h"
#include "password.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kWidth = 64, kHeight = 40;
const uint8_t kChallenge[16] = {0x3a, 0x91, 0x07, 0xc4, 0x5e, 0x22, 0xf0, 0x18,
                                0x6b, 0xd3, 0x49, 0x80, 0x0e, 0xa7, 0x75, 0x2c};

// DES of kChallenge under each password with the key bytes bit-mirrored, from an independent DES.
struct Vector {
  const char *password;
  uint8_t response[16];
};
const Vector kVectors[] = {
    {"secret", {0x26, 0xba, 0x84, 0x0f, 0xee, 0x82, 0x03, 0xb1, 0x85, 0x63, 0xc7, 0xef, 0xa1, 0xdf, 0x50, 0xf0}},
    {"longpassword",  // only "longpass" counts
     {0x64, 0x56, 0x1b, 0x8e, 0xab, 0xdb, 0x07, 0xc0, 0xf0, 0x70, 0xb0, 0x51, 0x1c, 0x58, 0xfb, 0x82}},
};

// ---- A byte writer for server messages, and the picture they must produce -------------------------

class Script {
public:
  explicit Script(bool eightBit) : eightBit(eightBit), fb(kWidth * kHeight, 0) {}

  // A random pixel value of the client's format.
  uint32_t RandomPixel() { return eightBit ? rng() & 0xff : rng() & 0xffffff; }
  uint32_t Argb(uint32_t pixel) const {
    if (!eightBit) return 0xff000000u | pixel;
    uint32_t r = ((pixel & 7) * 255 + 3) / 7, g = (((pixel >> 3) & 7) * 255 + 3) / 7,
             b = (((pixel >> 6) & 3) * 255 + 1) / 3;
    return 0xff000000u | (r << 16) | (g << 8) | b;
  }

  void U8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v);
  }
  void Pixel(uint32_t p) {
    if (eightBit) {
      U8(p);
    } else {
      U8(p);
      U8(p >> 8);
      U8(p >> 16);
      U8(0);
    }
  }
  void Text(const std::string &s) { out.insert(out.end(), s.begin(), s.end()); }

  void Fill(int x, int y, int w, int h, uint32_t pixel) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) fb[j * kWidth + i] = Argb(pixel);
  }

  void Update(int rects) {
    U8(0);
    U8(0);
    U16(rects);
  }
  void Header(int x, int y, int w, int h, int32_t encoding) {
    U16(x);
    U16(y);
    U16(w);
    U16(h);
    U32(static_cast<uint32_t>(encoding));
  }

  void Raw(int x, int y, int w, int h) {
    Header(x, y, w, h, 0);
    RawPixels(x, y, w, h);
  }
  void RawPixels(int x, int y, int w, int h) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) {
        uint32_t p = RandomPixel();
        Pixel(p);
        fb[j * kWidth + i] = Argb(p);
      }
  }

  void CopyRect(int x, int y, int w, int h, int sx, int sy) {
    Header(x, y, w, h, 1);
    U16(sx);
    U16(sy);
    std::vector<uint32_t> copy(fb);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) fb[(y + j) * kWidth + x + i] = copy[(sy + j) * kWidth + sx + i];
  }

  struct Sub {
    int x, y, w, h;
  };
  void Rre(int x, int y, int w, int h, const std::vector<Sub> &subs, bool compact) {
    Header(x, y, w, h, compact ? 4 : 2);
    U32(static_cast<uint32_t>(subs.size()));
    uint32_t bg = RandomPixel();
    Pixel(bg);
    Fill(x, y, w, h, bg);
    for (const Sub &s : subs) {
      uint32_t p = RandomPixel();
      Pixel(p);
      if (compact) {
        U8(s.x);
        U8(s.y);
        U8(s.w);
        U8(s.h);
      } else {
        U16(s.x);
        U16(s.y);
        U16(s.w);
        U16(s.h);
      }
      Fill(x + s.x, y + s.y, s.w, s.h, p);
    }
  }

  // Tiles of 16 x 16 in rows, each of one of six kinds: 0 raw, 1 background only, 2 background and
  // foreground with plain subrectangles, 3 coloured subrectangles on the previous background,
  // 4 a new foreground only, 5 nothing (the previous background).
  void Hextile(int x, int y, int w, int h, const std::vector<int> &kinds) {
    Header(x, y, w, h, 5);
    uint32_t bg = 0, fg = 0;
    size_t k = 0;
    for (int ty = y; ty < y + h; ty += 16) {
      for (int tx = x; tx < x + w; tx += 16) {
        int tw = std::min(16, x + w - tx), th = std::min(16, y + h - ty);
        int kind = kinds[k++ % kinds.size()];
        std::vector<Sub> subs = {{0, 0, std::min(3, tw), std::min(2, th)},
                                 {tw / 2, th / 2, tw - tw / 2, th - th / 2},
                                 {tw - 1, 0, 1, th}};
        switch (kind) {
        case 0:
          U8(1);
          RawPixels(tx, ty, tw, th);
          break;
        case 1:
          U8(2);
          bg = RandomPixel();
          Pixel(bg);
          Fill(tx, ty, tw, th, bg);
          break;
        case 2:
          U8(2 | 4 | 8);
          bg = RandomPixel();
          fg = RandomPixel();
          Pixel(bg);
          Pixel(fg);
          Fill(tx, ty, tw, th, bg);
          U8(2);
          for (int i = 0; i < 2; ++i) {
            SubXY(subs[i]);
            Fill(tx + subs[i].x, ty + subs[i].y, subs[i].w, subs[i].h, fg);
          }
          break;
        case 3:
          U8(8 | 16);
          Fill(tx, ty, tw, th, bg);
          U8(3);
          for (const Sub &s : subs) {
            uint32_t p = RandomPixel();
            Pixel(p);
            SubXY(s);
            Fill(tx + s.x, ty + s.y, s.w, s.h, p);
          }
          break;
        case 4:
          U8(4 | 8);
          fg = RandomPixel();
          Pixel(fg);
          Fill(tx, ty, tw, th, bg);
          U8(1);
          SubXY(subs[2]);
          Fill(tx + subs[2].x, ty, 1, th, fg);
          break;
        default:
          U8(0);
          Fill(tx, ty, tw, th, bg);
          break;
        }
      }
    }
  }
  void SubXY(const Sub &s) {
    U8((s.x << 4) | s.y);
    U8(((s.w - 1) << 4) | (s.h - 1));
  }

  bool eightBit;
  std::mt19937 rng{12345};
  std::vector<uint8_t> out;
  std::vector<uint32_t> fb;
};

// ---- The server side of one connection ------------------------------------------------------------

class Peer {
public:
  explicit Peer(int fd) : fd(fd) {
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~Peer() { close(fd); }
  void Send(const std::vector<uint8_t> &b) {
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Exactly n bytes, or fewer when the client closed or went silent.
  std::vector<uint8_t> Read(size_t n) {
    std::vector<uint8_t> b(n);
    size_t done = 0;
    while (done < n) {
      ssize_t r = recv(fd, b.data() + done, n - done, 0);
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    b.resize(done);
    return b;
  }
  uint32_t U32() {
    std::vector<uint8_t> b = Read(4);
    if (b.size() != 4) return 0xffffffffu;
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  }
  int fd;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int x : l) v.push_back(static_cast<uint8_t>(x));
  return v;
}

std::vector<uint8_t> KeyMsg(uint32_t sym, bool down) {
  return Bytes(
      {4, down ? 1 : 0, 0, 0, int(sym >> 24), int((sym >> 16) & 0xff), int((sym >> 8) & 0xff), int(sym & 0xff)});
}
std::vector<uint8_t> PointerMsg(int mask, int x, int y) {
  return Bytes({5, mask, x >> 8, x & 0xff, y >> 8, y & 0xff});
}

struct Outcome {
  int exitCode = -1;
  std::string stdoutText;
  std::vector<uint32_t> dump;
  int dumpWidth = 0, dumpHeight = 0;
};

// Runs the probe against a listening socket, with 'serve' scripting the server side.
template <typename Serve>
Outcome RunProbe(const std::string &password, const char *bpp, int updates, Serve serve) {
  int portNumber = 0;
  const int listener = orvtest::ListenLoopback(portNumber);
  if (listener < 0) return {};
  std::string port = std::to_string(portNumber);
  std::string dumpFile = "/tmp/glimraprobe-" + std::to_string(getpid()) + ".dump";
  unlink(dumpFile.c_str());

  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    close(listener);
    return {};
  }
  std::string classpath = std::string(ORV_APPLET_JAR) + ":" + ORV_PROBE_DIR;
  std::string updatesText = std::to_string(updates);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(listener);
    execlp("java", "java", "-Djava.awt.headless=true", "-cp", classpath.c_str(), "GlimraProbe", "127.0.0.1",
           port.c_str(), password.c_str(), bpp, updatesText.c_str(), dumpFile.c_str(), (char *)nullptr);
    _exit(127);
  }
  close(pipeFds[1]);
  std::thread server([&] {
    // One connection; closing the listener refuses a probe that came too late, so it cannot wait for ever.
    pollfd p{listener, POLLIN, 0};
    int fd = poll(&p, 1, 60000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    if (fd < 0) return;
    Peer peer(fd);
    serve(peer);
  });
  Outcome o;
  char buf[512];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0) o.stdoutText.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  server.join();

  std::ifstream in(dumpFile, std::ios::binary);
  auto word = [&in]() {
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char *>(b), 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  };
  if (in) {
    o.dumpWidth = static_cast<int>(word());
    o.dumpHeight = static_cast<int>(word());
    if (o.dumpWidth == kWidth && o.dumpHeight == kHeight)
      for (int i = 0; i < kWidth * kHeight; ++i) o.dump.push_back(word());
  }
  unlink(dumpFile.c_str());
  return o;
}

// Handshake to the end of ServerInit; false when the client's response does not match.
bool Handshake(Peer &peer, const uint8_t *expected, std::vector<std::string> &faults,
               const uint8_t *challenge = kChallenge) {
  std::string v = "RFB 003.003\n";
  peer.Send(std::vector<uint8_t>(v.begin(), v.end()));
  std::vector<uint8_t> answer = peer.Read(12);
  if (std::string(answer.begin(), answer.end()) != v) faults.push_back("client version");
  std::vector<uint8_t> msg = Bytes({0, 0, 0, 2});
  msg.insert(msg.end(), challenge, challenge + 16);
  peer.Send(msg);
  std::vector<uint8_t> response = peer.Read(16);
  bool ok = response.size() == 16 && memcmp(response.data(), expected, 16) == 0;
  peer.Send(Bytes({0, 0, 0, ok ? 0 : 1}));
  return ok;
}

void ServerInit(Peer &peer, std::vector<std::string> &faults) {
  std::vector<uint8_t> init = peer.Read(1);
  if (init.size() != 1 || init[0] != 1) faults.push_back("shared flag");
  std::string name = "scripted desk";
  std::vector<uint8_t> si = Bytes(
      {0, kWidth, 0, kHeight, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, int(name.size())});
  si.insert(si.end(), name.begin(), name.end());
  peer.Send(si);
}

class AppletProtocol : public ::testing::TestWithParam<bool> {};

TEST_P(AppletProtocol, AuthenticatesDecodesEveryEncodingAndSendsInput) {
  const bool eightBit = GetParam();
  for (const Vector &vec : kVectors) {
    SCOPED_TRACE(vec.password);
    Script script(eightBit);
    std::vector<std::string> faults;
    std::vector<uint8_t> clientTail;

    Outcome o = RunProbe(vec.password, eightBit ? "8" : "32", 5, [&](Peer &peer) {
      if (!Handshake(peer, vec.response, faults)) {
        faults.push_back("challenge response");
        return;
      }
      ServerInit(peer, faults);
      std::vector<uint8_t> format = peer.Read(20);
      std::vector<uint8_t> wantFormat =
          eightBit ? Bytes({0, 0, 0, 0, 8, 8, 0, 1, 0, 7, 0, 7, 0, 3, 0, 3, 6, 0, 0, 0})
                   : Bytes({0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
      if (format != wantFormat) faults.push_back("pixel format");
      std::vector<uint8_t> encodings = peer.Read(24);
      if (encodings != Bytes({2, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0}))
        faults.push_back("encodings");
      if (peer.Read(10) != Bytes({3, 0, 0, 0, 0, 0, 0, kWidth, 0, kHeight})) faults.push_back("first request");

      script.Update(1);
      script.Raw(0, 0, kWidth, kHeight);
      script.Update(2);
      script.CopyRect(30, 5, 20, 12, 20, 10);  // source below: rows copied downwards
      script.CopyRect(5, 20, 16, 12, 2, 14);   // source above, overlapping: rows copied upwards
      // Messages the client reads past: colour map entries, bell, clipboard text.
      script.U8(1);
      script.U8(0);
      script.U16(0);
      script.U16(2);
      for (int i = 0; i < 6; ++i) script.U16(0x1234);
      script.U8(2);
      script.U8(3);
      script.U8(0);
      script.U16(0);
      script.U32(5);
      script.Text("early");
      script.Update(1);
      script.Rre(4, 4, 24, 16, {{0, 0, 3, 3}, {10, 5, 14, 11}, {20, 2, 1, 1}}, false);
      script.Update(1);
      script.Rre(36, 22, 20, 14, {{0, 0, 20, 1}, {19, 0, 1, 14}, {5, 6, 7, 8}}, true);
      script.Update(1);
      script.Hextile(3, 3, 50, 35, {1, 2, 3, 4, 5, 0, 1, 3, 2, 0, 1, 5});
      peer.Send(script.out);

      clientTail = peer.Read(5 * 10 + 10 * 8 + 4 * 6 + 8 + 9);
      std::string cut = "from server";
      std::vector<uint8_t> end = Bytes({3, 0, 0, 0, 0, 0, 0, int(cut.size())});
      end.insert(end.end(), cut.begin(), cut.end());
      peer.Send(end);
    });

    ASSERT_TRUE(faults.empty()) << faults.front() << "\n" << o.stdoutText;
    EXPECT_EQ(o.exitCode, 0) << o.stdoutText;
    EXPECT_NE(o.stdoutText.find("desktop:scripted desk\n"), std::string::npos);
    EXPECT_NE(o.stdoutText.find("cut:from server\n"), std::string::npos) << o.stdoutText;
    ASSERT_EQ(o.dump.size(), script.fb.size()) << o.stdoutText;
    int wrong = 0, first = -1;
    for (size_t i = 0; i < o.dump.size(); ++i)
      if (o.dump[i] != script.fb[i] && wrong++ == 0) first = static_cast<int>(i);
    EXPECT_EQ(wrong, 0) << "first wrong pixel at " << first % kWidth << "," << first / kWidth;

    std::vector<uint8_t> want;
    auto add = [&want](const std::vector<uint8_t> &m) { want.insert(want.end(), m.begin(), m.end()); };
    for (int i = 0; i < 5; ++i) add(Bytes({3, 1, 0, 0, 0, 0, 0, kWidth, 0, kHeight}));
    for (uint32_t sym : {0x61u, 0xff0du, 0xffbeu}) {
      add(KeyMsg(sym, true));
      add(KeyMsg(sym, false));
    }
    add(KeyMsg(0xffe3, true));
    add(KeyMsg(0x63, true));
    add(KeyMsg(0x63, false));
    add(KeyMsg(0xffe3, false));
    add(PointerMsg(0, 10, 20));
    add(PointerMsg(1, 10, 20));
    add(PointerMsg(0, 11, 21));
    add(PointerMsg(4, kWidth - 1, kHeight - 1));  // clipped to the framebuffer
    add(Bytes({6, 0, 0, 0, 0, 0, 0, 9}));
    std::string clip = "clip text";
    want.insert(want.end(), clip.begin(), clip.end());
    EXPECT_EQ(clientTail, want);
  }
}

INSTANTIATE_TEST_SUITE_P(PixelDepths, AppletProtocol, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Bgr233" : "TrueColour"; });

TEST(AppletProtocol, WrongPasswordIsRefusedCleanly) {
  bool closedAfterRefusal = false;
  std::vector<std::string> faults;
  Outcome o = RunProbe("guess", "32", 1, [&](Peer &peer) {
    EXPECT_FALSE(Handshake(peer, kVectors[0].response, faults));
    // The client sends nothing more and closes.
    closedAfterRefusal = peer.Read(1).empty();
  });
  EXPECT_TRUE(closedAfterRefusal);
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_NE(o.stdoutText.find("error: Authentication failed\n"), std::string::npos) << o.stdoutText;
}

// The applet answers random challenges exactly as the server's own DES routines expect.
TEST(AppletProtocol, ResponseAgreesWithTheServersPasswordRoutines) {
  std::mt19937 rng(777);
  for (const char *password : {"a", "pass1234", "Zz9!~ ok", "12345678901"}) {
    SCOPED_TRACE(password);
    uint8_t challenge[16], expected[16];
    for (uint8_t &b : challenge) b = static_cast<uint8_t>(rng());
    memcpy(expected, challenge, 16);
    orvdes::EncryptChallenge(expected, password);
    std::vector<std::string> faults;
    bool accepted = false;
    Outcome o = RunProbe(password, "32", 0, [&](Peer &peer) {
      accepted = Handshake(peer, expected, faults, challenge);
      if (accepted) ServerInit(peer, faults);
    });
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(faults.empty());
    EXPECT_NE(o.stdoutText.find("desktop:scripted desk\n"), std::string::npos) << o.stdoutText;
  }
}

// Rectangles beyond the framebuffer and a refused connection end the session with a reason.
TEST(AppletProtocol, BadServerDataEndsTheConnection) {
  struct Case {
    const char *name;
    std::vector<uint8_t> message;
    const char *reason;
  };
  const Case cases[] = {
      {"raw outside", Bytes({0, 0, 0, 1, 0, 60, 0, 0, 0, 10, 0, 1, 0, 0, 0, 0}), "lies outside the framebuffer"},
      {"copy source outside", Bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 1, 0, 60, 0, 0}),
       "CopyRect source lies outside"},
      {"rre subrect outside", Bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0, 4, 0, 0, 0, 2, 0, 0,
                                     0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 0, 3, 0, 0, 0, 2, 0, 1}),
       "Subrectangle lies outside"},
      {"hextile subrect outside", Bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0, 4, 0, 0, 0, 5, 8, 1, 0x22, 0x22}),
       "Hextile subrectangle lies outside"},
      {"unknown encoding", Bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 9}),
       "Unknown RFB rectangle encoding 9"},
      {"unknown message", Bytes({7}), "Unknown RFB message type 7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> faults;
    Outcome o = RunProbe("secret", "32", 1, [&](Peer &peer) {
      if (!Handshake(peer, kVectors[0].response, faults)) return;
      ServerInit(peer, faults);
      peer.Read(20 + 24 + 10);
      peer.Send(c.message);
      peer.Read(1);  // until the client gives up
    });
    EXPECT_EQ(o.exitCode, 2) << o.stdoutText;
    EXPECT_NE(o.stdoutText.find(c.reason), std::string::npos) << o.stdoutText;
  }
}

TEST(AppletProtocol, ConnectionRefusedByTheServerShowsItsReason) {
  Outcome o = RunProbe("secret", "32", 1, [&](Peer &peer) {
    std::string v = "RFB 003.003\n";
    peer.Send(std::vector<uint8_t>(v.begin(), v.end()));
    peer.Read(12);
    std::string reason = "Too many connections";
    std::vector<uint8_t> m = Bytes({0, 0, 0, 0, 0, 0, 0, int(reason.size())});
    m.insert(m.end(), reason.begin(), reason.end());
    peer.Send(m);
  });
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_NE(o.stdoutText.find("error: Too many connections\n"), std::string::npos) << o.stdoutText;
}

}  // namespace
