// The server's password conversions, challenge and response check.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "orvpasswd.h"

namespace {

TEST(OrvPasswd, EmptyPasswordRoundTrip) {
  orvPasswd::FromClear empty;
  orvPasswd::ToText text(empty);
  ASSERT_NE(nullptr, text.Text());
  EXPECT_STREQ("", text.Text());
  EXPECT_TRUE(text.IsEmpty());
  orvPasswd::FromText fromEmptyText("");
  EXPECT_EQ(0, memcmp(empty.Data(), fromEmptyText.Data(), 8));
}

TEST(OrvPasswd, LongPasswordIsCutToEightCharacters) {
  orvPasswd::FromText nine("abcdefghi"), eight("abcdefgh");
  EXPECT_EQ(0, memcmp(nine.Data(), eight.Data(), 8));
  orvPasswd::ToText text(nine);
  EXPECT_EQ(0, memcmp("abcdefgh\0", text.Text(), 9));
  EXPECT_FALSE(text.IsEmpty());
}

TEST(OrvPasswd, ShortPasswordsDiffer) {
  orvPasswd::FromText a("a"), b("b"), ab("ab");
  EXPECT_NE(0, memcmp(a.Data(), b.Data(), 8));
  EXPECT_NE(0, memcmp(a.Data(), ab.Data(), 8));
  EXPECT_STREQ("ab", orvPasswd::ToText(ab).Text());
}

TEST(OrvPasswd, ChallengesAreRandomAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    uint8_t challenge[16];
    ASSERT_TRUE(orvPasswd::MakeChallenge(challenge));
    seen.insert(std::string(reinterpret_cast<char *>(challenge), 16));
  }
  EXPECT_EQ(64u, seen.size());
  // The bytes come from a random source, not from a slowly moving counter: every byte position varies.
  for (int pos = 0; pos < 16; ++pos) {
    std::set<char> values;
    for (const std::string &c : seen) values.insert(c[pos]);
    EXPECT_GT(values.size(), 8u) << "byte " << pos;
  }
}

TEST(OrvPasswd, ResponseCheck) {
  uint8_t challenge[16];
  ASSERT_TRUE(orvPasswd::MakeChallenge(challenge));
  orvPasswd::FromText stored("s3cret");
  orvPasswd::ToText clear(stored);

  uint8_t response[16];
  memcpy(response, challenge, 16);
  orvdes::EncryptChallenge(response, "s3cret");
  EXPECT_TRUE(orvPasswd::CheckResponse(challenge, response, clear));

  // Any single wrong byte fails, wherever it is.
  for (int pos = 0; pos < 16; ++pos) {
    uint8_t bad[16];
    memcpy(bad, response, 16);
    bad[pos] ^= 0x01;
    EXPECT_FALSE(orvPasswd::CheckResponse(challenge, bad, clear)) << "byte " << pos;
  }
  uint8_t wrong[16];
  memcpy(wrong, challenge, 16);
  orvdes::EncryptChallenge(wrong, "s3creT");
  EXPECT_FALSE(orvPasswd::CheckResponse(challenge, wrong, clear));
  // The unchanged challenge (a viewer that cancelled) fails too.
  EXPECT_FALSE(orvPasswd::CheckResponse(challenge, challenge, clear));
  EXPECT_FALSE(orvPasswd::CheckResponse(challenge, response, nullptr));
}

}  // namespace
