// The TLS security type of a server announcing 3.8: the version and subtype exchange, each subtype with
// its inner authentication and SecurityResult, refusals, certificates made at test time, what a listener
// on the wire sees of a session, and the offer the settings make. The client side is written from the
// wire layouts; its TLS is OpenSSL used directly.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/serverfixture.h"
#include "orvsecurity.h"
#include "orvtls.h"
#include "password.h"

using namespace srvtest;

static ::testing::Environment *const workstation = ::testing::AddGlobalTestEnvironment(new Workstation);

namespace {

uint32_t Be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void PutBe32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

bool ReadText(RfbTestClient &c, std::string &text) {
  uint8_t b[4];
  if (!c.Read(b, 4)) return false;
  const uint32_t n = Be32(b);
  if (n > 65536) return false;
  text.assign(n, '\0');
  return n == 0 || c.Read(&text[0], n);
}

// Version exchange and the u8 type list (or the reason of an empty one).
bool TypeList(RfbTestClient &c, int port, const char *answer, std::vector<uint8_t> &types, std::string &reason) {
  char version[13] = {};
  if (!c.Connect(port) || !c.Read(version, 12) || std::string(version) != "RFB 003.008\n") return false;
  if (!c.Write(answer, 12)) return false;
  uint8_t n = 0;
  if (!c.Read(&n, 1)) return false;
  types.assign(n, 0);
  if (n == 0) return ReadText(c, reason);
  return c.Read(types.data(), n);
}

// Type 19 picked: the server's version, the client's 0.2, the verdict, the subtype list.
bool TlsSubtypes(RfbTestClient &c, std::vector<uint32_t> &subtypes) {
  const uint8_t pick = 19;
  uint8_t version[2];
  if (!c.Write(&pick, 1) || !c.Read(version, 2) || version[0] != 0 || version[1] != 2) return false;
  const uint8_t mine[2] = {0, 2};
  uint8_t verdict = 99, k = 0;
  if (!c.Write(mine, 2) || !c.Read(&verdict, 1) || verdict != 0 || !c.Read(&k, 1)) return false;
  std::vector<uint8_t> raw(4u * k);
  if (k && !c.Read(raw.data(), raw.size())) return false;
  subtypes.clear();
  for (unsigned i = 0; i < k; ++i) subtypes.push_back(Be32(&raw[4 * i]));
  return true;
}

bool PickSubtype(RfbTestClient &c, uint32_t subtype, uint8_t &verdict) {
  uint8_t b[4];
  PutBe32(b, subtype);
  return c.Write(b, 4) && c.Read(&verdict, 1);
}

// A directory of throw-away certificates: the server's for "orvex.test", another self-signed one (an
// issuer the client does not trust) and a copy of the server's key that others may read.
class Certificates {
public:
  Certificates() {
    char pattern[] = "/tmp/handshaketls-XXXXXX";
    dir = mkdtemp(pattern);
    std::string error;
    ok = orvtls::MakeSelfSigned("orvex.test", Path("cert.pem").c_str(), Path("key.pem").c_str(), 2, error) &&
         orvtls::MakeSelfSigned("other.test", Path("other.pem").c_str(), Path("otherkey.pem").c_str(), 2, error);
    if (ok)
      ok = system(
               ("cp " + Path("key.pem") + " " + Path("open.pem") + " && chmod 644 " + Path("open.pem")).c_str()) ==
           0;
  }
  ~Certificates() { system(("rm -rf " + dir).c_str()); }
  std::string Path(const char *name) const { return dir + "/" + name; }
  bool ok = false;

private:
  std::string dir;
};

class HandshakeTlsTest : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_TRUE(certs.ok);
    server->SetRfbVersion(8);
    server->SetTlsCertFile(certs.Path("cert.pem").c_str());
    server->SetTlsKeyFile(certs.Path("key.pem").c_str());
  }
  // Through the subtype's TLS handshake (verified against the server's own certificate for X.509).
  // With capture, the wire bytes from the TLS handshake on go there.
  bool UpToTls(RfbTestClient &c, const char *version, uint32_t subtype, std::string *capture = nullptr) {
    std::vector<uint8_t> types;
    std::vector<uint32_t> subtypes;
    std::string reason, error;
    uint8_t verdict = 0;
    const bool anonymous = subtype == 257 || subtype == 258;
    if (!TypeList(c, port, version, types, reason) || !TlsSubtypes(c, subtypes) ||
        !PickSubtype(c, subtype, verdict) || verdict != 1)
      return false;
    c.capture = capture;
    if (!c.StartTls(anonymous, certs.Path("cert.pem"), "orvex.test", error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }
  Certificates certs;
};

}  // namespace

TEST_F(HandshakeTlsTest, EachSubtypeWithItsAuthenticationAndResult) {
  struct Case {
    const char *version;
    const char *password;  // the server's; nullptr: none
    uint32_t subtype;
    const char *answer;  // the client's password for the challenge
    uint32_t result;
    const char *reason;
  };
  const Case cases[] = {
      {"RFB 003.008\n", nullptr, 257, nullptr, 0, nullptr},
      {"RFB 003.008\n", nullptr, 260, nullptr, 0, nullptr},
      {"RFB 003.007\n", nullptr, 257, nullptr, 0, nullptr},  // the result follows under TLS in 3.7 too
      {"RFB 003.008\n", "secret", 258, "secret", 0, nullptr},
      {"RFB 003.008\n", "secret", 261, "secret", 0, nullptr},
      {"RFB 003.008\n", "secret", 258, "wrong", 1, "Authentication failed."},
      {"RFB 003.007\n", "secret", 261, "wrong", 1, "Authentication failed."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.version, 11) + " subtype " + std::to_string(k.subtype) + " " +
                 (k.answer ? k.answer : "-"));
    server->clock = time(nullptr) + 100 * (&k - cases + 1);  // keep the blacklist out of the way
    SetPassword(k.password ? k.password : "");
    RfbTestClient c;
    ASSERT_TRUE(UpToTls(c, k.version, k.subtype));
    EXPECT_EQ(c.tlsVersion.empty(), false);
    if (k.answer) {
      uint8_t challenge[16];
      ASSERT_TRUE(c.Read(challenge, 16));
      orvdes::EncryptChallenge(challenge, k.answer);
      ASSERT_TRUE(c.Write(challenge, 16));
    }
    uint8_t result[4];
    ASSERT_TRUE(c.Read(result, 4));
    EXPECT_EQ(Be32(result), k.result);
    if (k.result != 0) {
      std::string text;
      ASSERT_TRUE(ReadText(c, text));
      EXPECT_EQ(text, k.reason);
      EXPECT_TRUE(c.WaitClosed(3000));
      continue;
    }
    // The whole session inside TLS: init, an update, input and the clipboard.
    ASSERT_TRUE(c.SendClientInit(true));
    ASSERT_TRUE(c.ReadServerInit());
    EXPECT_EQ(c.width, server->desktopWidth);
    ASSERT_TRUE(c.SetEncodings({0}));
    ASSERT_TRUE(c.RequestFull(false));
    ASSERT_TRUE(c.ReadUpdate());
    MemoryDesktop *desktop = server->Memory();
    EXPECT_EQ(c.PixelAt(5, 7) & 0xFFFFFF, desktop->Pixel(5, 7));
    ASSERT_TRUE(c.CutText("through tls"));
    EXPECT_TRUE(WaitFor([&] {
      auto texts = desktop->Clipboard();
      return !texts.empty() && texts.back() == "through tls";
    }));
  }
}

TEST_F(HandshakeTlsTest, RefusalsEndTheConnection) {
  int round = 0;
  auto fresh = [&] { server->clock = time(nullptr) + 100 * ++round; };
  {
    SCOPED_TRACE("a TLS version other than 0.2 is refused");
    fresh();
    RfbTestClient c;
    std::vector<uint8_t> types;
    std::string reason;
    ASSERT_TRUE(TypeList(c, port, "RFB 003.008\n", types, reason));
    const uint8_t pick = 19, mine[2] = {0, 1};
    uint8_t version[2], verdict = 0;
    ASSERT_TRUE(c.Write(&pick, 1) && c.Read(version, 2) && c.Write(mine, 2) && c.Read(&verdict, 1));
    EXPECT_NE(verdict, 0);
    EXPECT_TRUE(c.WaitClosed(3000));
  }
  // Subtypes not offered: plain, the user-and-password ones, an unknown number, and X.509 without a
  // certificate (a key file others may read is refused, so the server has none).
  server->SetTlsKeyFile(certs.Path("open.pem").c_str());
  for (uint32_t subtype : {256u, 259u, 262u, 7u, 260u, 261u}) {
    SCOPED_TRACE("subtype " + std::to_string(subtype));
    fresh();
    RfbTestClient c;
    std::vector<uint8_t> types;
    std::vector<uint32_t> subtypes;
    std::string reason;
    ASSERT_TRUE(TypeList(c, port, "RFB 003.008\n", types, reason));
    ASSERT_TRUE(TlsSubtypes(c, subtypes));
    EXPECT_EQ(subtypes, std::vector<uint32_t>{257});
    uint8_t verdict = 99;
    ASSERT_TRUE(PickSubtype(c, subtype, verdict));
    EXPECT_EQ(verdict, 0);
    EXPECT_TRUE(c.WaitClosed(3000));
  }
  {
    SCOPED_TRACE("type 19 when the list does not hold it");
    fresh();
    server->SetSecurityTypes("2");
    RfbTestClient c;
    std::vector<uint8_t> types;
    std::string reason;
    ASSERT_TRUE(TypeList(c, port, "RFB 003.008\n", types, reason));
    EXPECT_EQ(types, std::vector<uint8_t>{1});
    const uint8_t pick = 19;
    uint8_t byte;
    ASSERT_TRUE(c.Write(&pick, 1));
    EXPECT_FALSE(c.Read(&byte, 1));
    EXPECT_TRUE(c.WaitClosed(3000));
  }
}

TEST_F(HandshakeTlsTest, RequireEncryptionOffersOnlyTlsAndRefusesThreeThree) {
  server->SetRequireEncryption(TRUE);
  SetPassword("secret");
  {
    RfbTestClient c;
    std::string version, reason;
    uint32_t type = 99;
    ASSERT_TRUE(c.Connect(port) && c.ReadVersion(version) && c.SendVersion("RFB 003.003\n"));
    ASSERT_TRUE(c.ReadSecurity(type, reason));
    EXPECT_EQ(type, 0u);
    EXPECT_NE(reason.find("requires an encrypted connection"), std::string::npos) << reason;
    EXPECT_TRUE(c.WaitClosed(3000));
  }
  server->clock = time(nullptr) + 100;
  RfbTestClient c;
  std::vector<uint8_t> types;
  std::vector<uint32_t> subtypes;
  std::string reason;
  ASSERT_TRUE(TypeList(c, port, "RFB 003.008\n", types, reason));
  EXPECT_EQ(types, std::vector<uint8_t>{19});
  ASSERT_TRUE(TlsSubtypes(c, subtypes));
  EXPECT_EQ(subtypes, (std::vector<uint32_t>{261, 258}));
}

TEST_F(HandshakeTlsTest, CertificateChecksOfTheClient) {
  struct Case {
    const char *label;
    uint32_t subtype;
    const char *caFile;  // under the certificate directory
    const char *host;
    bool ok;
    const char *error;  // part of the client's reason
  };
  const Case cases[] = {
      {"verified", 260, "cert.pem", "orvex.test", true, nullptr},
      {"wrong host", 260, "cert.pem", "elsewhere.test", false, "mismatch"},
      {"untrusted issuer", 260, "other.pem", "orvex.test", false, "self-signed"},
      {"anonymous", 257, nullptr, nullptr, true, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    server->clock = time(nullptr) + 100 * (&k - cases + 1);
    RfbTestClient c;
    std::vector<uint8_t> types;
    std::vector<uint32_t> subtypes;
    std::string reason, error;
    uint8_t verdict = 0;
    ASSERT_TRUE(TypeList(c, port, "RFB 003.008\n", types, reason));
    EXPECT_EQ(types, (std::vector<uint8_t>{19, 1}));
    ASSERT_TRUE(TlsSubtypes(c, subtypes));
    EXPECT_EQ(subtypes, (std::vector<uint32_t>{260, 257}));
    ASSERT_TRUE(PickSubtype(c, k.subtype, verdict));
    ASSERT_EQ(verdict, 1);
    const bool made = c.StartTls(!k.caFile, k.caFile ? certs.Path(k.caFile) : "", k.host ? k.host : "", error);
    EXPECT_EQ(made, k.ok) << error;
    if (!k.ok) {
      EXPECT_NE(error.find(k.error), std::string::npos) << error;
      EXPECT_TRUE(c.WaitClosed(3000));
      continue;
    }
    if (!k.caFile) {
      EXPECT_EQ(c.tlsVersion, "TLSv1.2");
      EXPECT_EQ(c.tlsCipher.compare(0, 4, "ADH-"), 0) << c.tlsCipher;
    }
    uint8_t result[4];
    ASSERT_TRUE(c.Read(result, 4));
    EXPECT_EQ(Be32(result), 0u);
  }
}

TEST_F(HandshakeTlsTest, TheWireCarriesNoPlaintextAfterTheHandshake) {
  // The test pattern's raw bytes of one row, in the server's format (the client keeps it).
  auto rowBytes = [&](int y) {
    std::string row;
    for (int x = 0; x < server->desktopWidth; ++x) {
      const uint32_t p = server->Memory()->Pixel(x, y);
      const char b[4] = {char(p), char(p >> 8), char(p >> 16), 0};
      row.append(b, 4);
    }
    return row;
  };
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "TLS" : "plain control");
    server->SetSecurityTypes(encrypted ? "257" : "1");
    server->clock = time(nullptr) + (encrypted ? 200 : 100);
    RfbTestClient c;
    std::string wire;
    if (encrypted) {
      ASSERT_TRUE(UpToTls(c, "RFB 003.008\n", 257, &wire));
    } else {
      std::vector<uint8_t> types;
      std::string reason;
      ASSERT_TRUE(TypeList(c, port, "RFB 003.008\n", types, reason));
      c.capture = &wire;
      const uint8_t pick = 1;
      ASSERT_TRUE(c.Write(&pick, 1));
    }
    uint8_t result[4];
    ASSERT_TRUE(c.Read(result, 4));
    ASSERT_TRUE(c.SendClientInit(true));
    ASSERT_TRUE(c.ReadServerInit());
    ASSERT_TRUE(c.SetEncodings({0}));
    ASSERT_TRUE(c.RequestFull(false));
    ASSERT_TRUE(c.ReadUpdate());
    ASSERT_TRUE(c.KeyEvent(0x61, true));
    ASSERT_TRUE(c.CutText("a clipboard text that must not be seen"));
    const std::string row = rowBytes(20).substr(0, 64);
    ASSERT_NE(server->Memory()->Pixel(1, 20), server->Memory()->Pixel(2, 20));  // a pattern, not a fill
    EXPECT_EQ(wire.find(row) != std::string::npos, !encrypted);
    EXPECT_EQ(wire.find("a clipboard text") != std::string::npos, !encrypted);
    EXPECT_GT(wire.size(), size_t(server->desktopWidth) * server->desktopHeight * 4);
  }
}

TEST(SecurityOffer, TheListFollowsThePasswordCertificateAndRequirement) {
  struct Case {
    const char *list;
    bool password, tls, certificate, require;
    std::vector<uint8_t> types;
    std::vector<uint32_t> subtypes;
  };
  const Case cases[] = {
      {"", true, true, true, false, {19, 2}, {261, 258}},
      {"", false, true, true, false, {19, 1}, {260, 257}},
      {"", true, true, false, false, {19, 2}, {258}},
      {"", true, false, false, false, {2}, {}},  // no TLS at all: today's offer
      {"", true, true, true, true, {19}, {261, 258}},
      {"", true, false, false, true, {}, {}},  // nothing left: the client is refused
      // A listed type never skips the password, nor asks for one that is not set.
      {"257,1", true, true, false, false, {19, 2}, {258}},
      {"261 2", false, true, true, false, {19, 1}, {260}},
      // The order is the list's; the TLS type stands where its first subtype was.
      {"2,258,261", true, true, true, false, {2, 19}, {258, 261}},
      {"260", true, true, false, false, {}, {}},  // X.509 without a certificate
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string("\"") + k.list + "\" password " + std::to_string(k.password) + " tls " +
                 std::to_string(k.tls) + " certificate " + std::to_string(k.certificate) + " require " +
                 std::to_string(k.require));
    std::vector<uint32_t> entries;
    std::string error;
    ASSERT_TRUE(orvsecurity::Parse(k.list, entries, error)) << error;
    orvsecurity::Conditions conditions;
    conditions.password = k.password;
    conditions.tls = k.tls;
    conditions.certificate = k.certificate;
    conditions.requireEncryption = k.require;
    const orvsecurity::Offer offer = orvsecurity::Make(entries, conditions);
    EXPECT_EQ(offer.types, k.types);
    EXPECT_EQ(offer.subtypes, k.subtypes);
  }
  std::vector<uint32_t> entries;
  std::string error;
  for (const char *bad : {"256", "19,259", "x", "2;1", "-1"}) {
    EXPECT_FALSE(orvsecurity::Parse(bad, entries, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

// Several TLS clients join, take updates while the screen changes and leave, some of them ended by the
// server: the layer laid on each connection must survive shutdowns from other threads.
TEST_F(HandshakeTlsTest, ManyTlsClientsJoinAndLeave) {
  // The first client keeps the desktop alive while the others come and go and the screen changes.
  RfbTestClient first;
  ASSERT_TRUE(first.Connect(port) && first.HandshakeTls(257));
  ASSERT_TRUE(first.SetEncodings({0}) && first.RequestFull(false) && first.ReadUpdate());
  MemoryDesktop *desktop = server->Memory();
  ASSERT_NE(desktop, nullptr);
  std::atomic<int> served{0};
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    uint32_t colour = 0x102030;
    while (painting) {
      desktop->Paint(rfb::Rect(0, 0, 16, 16), colour += 0x010101);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        RfbTestClient c;
        c.source = "127.0.0." + std::to_string(10 + i);  // an address each, out of the blacklist's way
        if (!c.Connect(port) || !c.HandshakeTls(i % 2 ? 260 : 257, certs.Path("cert.pem"), "orvex.test")) continue;
        if (c.SetEncodings({0}) && c.RequestFull(false) && c.ReadUpdate() && c.RequestFull(true) && c.ReadUpdate())
          served++;
      }
    });
  for (auto &t : clients) t.join();
  painting = false;
  painter.join();
  EXPECT_EQ(served.load(), 24);
  // The first one, ended by the server while it waits for an update.
  ASSERT_TRUE(first.RequestFull(true));
  server->KillAuthClients();
  EXPECT_TRUE(first.WaitClosed(5000));
}
