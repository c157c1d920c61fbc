// The 3.7 and 3.8 handshakes a server announcing 3.8 offers: the version a client answers, the security
// type list, SecurityResult with and without its reason, refusals and a type that was not offered. The
// client side here is written from the wire layouts, byte by byte.
#include <gtest/gtest.h>

#include <string.h>

#include "client/serverfixture.h"
#include "password.h"

using namespace srvtest;

static ::testing::Environment *const workstation = ::testing::AddGlobalTestEnvironment(new Workstation);

namespace {

const char kRejected[] = "Your connection has been rejected.";

uint32_t Be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads u32 length and text.
bool ReadText(RfbTestClient &c, std::string &text) {
  uint8_t b[4];
  if (!c.Read(b, 4)) return false;
  const uint32_t n = Be32(b);
  if (n > 65536) return false;
  text.assign(n, '\0');
  return n == 0 || c.Read(&text[0], n);
}

// Connects, checks the announced version, answers with the given one and reads the u8 type list.
bool UpToTypeList(RfbTestClient &c, int port, const char *answer, std::vector<uint8_t> &types,
                  std::string &reason) {
  char version[13] = {};
  if (!c.Connect(port) || !c.Read(version, 12)) return false;
  if (std::string(version) != "RFB 003.008\n") return false;
  if (!c.Write(answer, 12)) return false;
  uint8_t n = 0;
  if (!c.Read(&n, 1)) return false;
  types.assign(n, 0);
  reason.clear();
  if (n == 0) return ReadText(c, reason);
  return c.Read(types.data(), n);
}

}  // namespace

class Handshake38Test : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    server->SetRfbVersion(8);
  }
};

TEST_F(Handshake38Test, EachAnswerTakesItsPath) {
  // Below 3.7 (and 3.5) the 3.3 handshake; 3.7 without a SecurityResult for type 1; 3.8 with one.
  for (const char *v : {"RFB 003.003\n", "RFB 003.005\n", "RFB 003.006\n"}) {
    SCOPED_TRACE(v);
    RfbTestClient c;
    char version[13] = {};
    ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(c.Read(version, 12));
    EXPECT_STREQ(version, "RFB 003.008\n");
    ASSERT_TRUE(c.SendVersion(v));
    uint32_t type = 99;
    std::string reason;
    ASSERT_TRUE(c.ReadSecurity(type, reason));
    EXPECT_EQ(type, 1u);
    ASSERT_TRUE(c.SendClientInit(true));
    ASSERT_TRUE(c.ReadServerInit());
    EXPECT_EQ(c.width, server->desktopWidth);
  }
  for (const char *v : {"RFB 003.007\n", "RFB 003.008\n"}) {
    SCOPED_TRACE(v);
    RfbTestClient c;
    std::vector<uint8_t> types;
    std::string reason;
    ASSERT_TRUE(UpToTypeList(c, port, v, types, reason));
    ASSERT_EQ(types, (std::vector<uint8_t>{19, 1}));
    const uint8_t pick = 1;
    ASSERT_TRUE(c.Write(&pick, 1));
    if (v[10] == '8') {
      uint8_t result[4];
      ASSERT_TRUE(c.Read(result, 4));
      EXPECT_EQ(Be32(result), 0u);
    }
    ASSERT_TRUE(c.SendClientInit(true));
    ASSERT_TRUE(c.ReadServerInit());  // a stray SecurityResult in 3.7 would misplace the whole ServerInit
    EXPECT_EQ(c.width, server->desktopWidth);
    EXPECT_EQ(c.height, server->desktopHeight);
    EXPECT_EQ(c.serverFormat.bitsPerPixel, 32);
    ASSERT_TRUE(c.SetEncodings({0}));
    ASSERT_TRUE(c.RequestFull(false));
    EXPECT_TRUE(c.ReadUpdate());
  }
}

TEST_F(Handshake38Test, ChallengeResultsAndTheirTexts) {
  SetPassword("secret");
  struct Case {
    const char *version;
    const char *password;
    uint32_t result;
    const char *reason;  // nullptr: none follows
  };
  const Case cases[] = {
      {"RFB 003.008\n", "secret", 0, nullptr},
      {"RFB 003.008\n", "wrong", 1, "Authentication failed."},
      {"RFB 003.007\n", "secret", 0, nullptr},
      {"RFB 003.007\n", "wrong", 1, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.version, 11) + " " + k.password);
    server->clock = time(nullptr) + 100 * (&k - cases);  // keep the blacklist out of the way
    RfbTestClient c;
    std::vector<uint8_t> types;
    std::string reason;
    ASSERT_TRUE(UpToTypeList(c, port, k.version, types, reason));
    ASSERT_EQ(types, (std::vector<uint8_t>{19, 2}));
    const uint8_t pick = 2;
    ASSERT_TRUE(c.Write(&pick, 1));
    uint8_t challenge[16];
    ASSERT_TRUE(c.Read(challenge, 16));
    orvdes::EncryptChallenge(challenge, k.password);
    ASSERT_TRUE(c.Write(challenge, 16));
    uint8_t result[4];
    ASSERT_TRUE(c.Read(result, 4));
    EXPECT_EQ(Be32(result), k.result);
    if (k.result == 0) {
      ASSERT_TRUE(c.SendClientInit(true));
      EXPECT_TRUE(c.ReadServerInit());
    } else {
      if (k.reason) {
        std::string text;
        ASSERT_TRUE(ReadText(c, text));
        EXPECT_EQ(text, k.reason);
      }
      EXPECT_TRUE(c.WaitClosed(3000));
    }
  }
}

TEST_F(Handshake38Test, RefusalsAndTypesNotOffered) {
  // A refused host: an empty list and the reason (3.8), or type 0 and the reason (3.3 answer).
  server->SetHostFilter("-127.0.0.1");
  {
    RfbTestClient c;
    std::vector<uint8_t> types;
    std::string reason;
    ASSERT_TRUE(UpToTypeList(c, port, "RFB 003.008\n", types, reason));
    EXPECT_TRUE(types.empty());
    EXPECT_EQ(reason, kRejected);
    EXPECT_TRUE(c.WaitClosed(3000));
  }
  {
    RfbTestClient c;
    std::string version, reason;
    uint32_t type = 99;
    ASSERT_TRUE(c.Connect(port) && c.ReadVersion(version) && c.SendVersion("RFB 003.003\n"));
    ASSERT_TRUE(c.ReadSecurity(type, reason));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(reason, kRejected);
  }
  server->SetHostFilter("");
  server->clock = time(nullptr) + 1000;
  // Picking a type that was not offered ends the connection without another byte.
  server->SetSecurityTypes("1");
  for (uint8_t pick : {uint8_t(2), uint8_t(0), uint8_t(19), uint8_t(255)}) {
    SCOPED_TRACE(int(pick));
    server->clock += 100;
    RfbTestClient c;
    std::vector<uint8_t> types;
    std::string reason;
    ASSERT_TRUE(UpToTypeList(c, port, "RFB 003.008\n", types, reason));
    ASSERT_EQ(types, std::vector<uint8_t>{1});
    ASSERT_TRUE(c.Write(&pick, 1));
    uint8_t byte;
    EXPECT_FALSE(c.Read(&byte, 1));
    EXPECT_TRUE(c.WaitClosed(3000));
  }
}

TEST_F(Handshake38Test, VersionThreeStaysThreeThree) {
  server->SetRfbVersion(3);
  RfbTestClient c;
  std::string version;
  ASSERT_TRUE(c.Connect(port));
  ASSERT_TRUE(c.ReadVersion(version));
  EXPECT_EQ(version, "RFB 003.003\n");
  // A 3.8 answer to a 3.3 server is still served as 3.3: a u32 type, not a list.
  ASSERT_TRUE(c.SendVersion("RFB 003.008\n"));
  uint32_t type = 99;
  std::string reason;
  ASSERT_TRUE(c.ReadSecurity(type, reason));
  EXPECT_EQ(type, 1u);
}
