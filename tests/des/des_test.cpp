// DES against the published known-answer vectors and against OpenSSL; the RFB key-bit mirroring; the
// password routines shared by server and viewer.
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "des.h"
#include "password.h"

namespace {

std::vector<uint8_t> Hex(const char *text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; text[i] && text[i + 1]; i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(text + i, 2), nullptr, 16)));
  return out;
}

uint8_t MirrorByte(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
  return r;
}

// Single-block DES computed by OpenSSL.
void ReferenceDes(const uint8_t key[8], bool encrypt, const uint8_t in[8], uint8_t out[8]) {
  DES_cblock k, i, o;
  memcpy(k, key, 8);
  memcpy(i, in, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  DES_ecb_encrypt(&i, &o, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  memcpy(out, o, 8);
}

// What an RFB viewer sends for a challenge: each half DES-encrypted with the password's bytes mirrored.
void ReferenceResponse(const char *password, uint8_t bytes[16]) {
  uint8_t key[8] = {0};
  for (int i = 0; i < 8 && password[i]; ++i) key[i] = MirrorByte(static_cast<uint8_t>(password[i]));
  ReferenceDes(key, true, bytes, bytes);
  ReferenceDes(key, true, bytes + 8, bytes + 8);
}

struct KnownAnswer {
  const char *key, *plain, *cipher;
};

// Known-answer vectors published for FIPS 46 (validation tables and the standard textbook examples).
const KnownAnswer kVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
};

TEST(Des, PublishedVectorsBothDirections) {
  for (const KnownAnswer &v : kVectors) {
    std::vector<uint8_t> key = Hex(v.key), plain = Hex(v.plain), cipher = Hex(v.cipher);
    uint8_t out[8];
    orvdes::Des(key.data(), orvdes::Encrypt, plain.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), cipher) << v.key << " " << v.plain;
    orvdes::Des(key.data(), orvdes::Decrypt, cipher.data(), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8), plain) << v.key << " " << v.cipher;
  }
}

TEST(Des, MatchesOpenSslOnRandomKeysAndBlocks) {
  std::mt19937 rng(46);
  for (int n = 0; n < 2000; ++n) {
    uint8_t key[8], in[8], ours[8], theirs[8];
    for (auto &b : key) b = static_cast<uint8_t>(rng());
    for (auto &b : in) b = static_cast<uint8_t>(rng());
    bool encrypt = n % 2 == 0;
    orvdes::Des(key, encrypt ? orvdes::Encrypt : orvdes::Decrypt, in, ours);
    ReferenceDes(key, encrypt, in, theirs);
    ASSERT_EQ(0, memcmp(ours, theirs, 8)) << "case " << n;
  }
}

TEST(Des, InPlaceBlockAndReusedSchedule) {
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t block[8] = {'V', 'a', 'n', 't', 'r', 'e', 'l', '!'}, copy[8];
  memcpy(copy, block, 8);
  orvdes::KeySchedule enc, dec;
  orvdes::SetKey(enc, key, orvdes::Encrypt);
  orvdes::SetKey(dec, key, orvdes::Decrypt);
  orvdes::CryptBlock(enc, block, block);
  EXPECT_NE(0, memcmp(block, copy, 8));
  orvdes::CryptBlock(dec, block, block);
  EXPECT_EQ(0, memcmp(block, copy, 8));
  orvdes::WipeKey(enc);
  for (uint64_t k : enc.subkey) EXPECT_EQ(0u, k);
}

// Each operation has a schedule of its own: threads with different keys and directions never disturb
// one another.
TEST(Des, ConcurrentOperationsWithDifferentKeys) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      uint8_t key[8], in[8], expect[8], out[8];
      for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<uint8_t>(t * 31 + i);
        in[i] = static_cast<uint8_t>(t * 7 + i * 3);
      }
      bool encrypt = t % 2 == 0;
      ReferenceDes(key, encrypt, in, expect);
      for (int n = 0; n < 2000; ++n) {
        orvdes::Des(key, encrypt ? orvdes::Encrypt : orvdes::Decrypt, in, out);
        if (memcmp(out, expect, 8) != 0) failures++;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(0, failures.load());
}

TEST(RfbDes, KeyBytesEnterMirrored) {
  const uint8_t key[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  uint8_t mirrored[8];
  for (int i = 0; i < 8; ++i) mirrored[i] = MirrorByte(key[i]);
  const uint8_t in[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  uint8_t ours[8], withMirror[8], withoutMirror[8];
  orvdes::RfbDes(key, orvdes::Encrypt, in, ours);
  ReferenceDes(mirrored, true, in, withMirror);
  ReferenceDes(key, true, in, withoutMirror);
  EXPECT_EQ(0, memcmp(ours, withMirror, 8));
  EXPECT_NE(0, memcmp(ours, withoutMirror, 8));
}

TEST(Challenge, ResponseMatchesIndependentDes) {
  struct Case {
    const char *password;
  } cases[] = {{"a"}, {"secret"}, {"8chars!!"}, {"\xff\x80\x01zzzz"}};
  std::mt19937 rng(33);
  for (const Case &c : cases) {
    uint8_t challenge[16];
    for (auto &b : challenge) b = static_cast<uint8_t>(rng());
    uint8_t ours[16], theirs[16];
    memcpy(ours, challenge, 16);
    memcpy(theirs, challenge, 16);
    orvdes::EncryptChallenge(ours, c.password);
    ReferenceResponse(c.password, theirs);
    EXPECT_EQ(0, memcmp(ours, theirs, 16)) << c.password;
  }
}

TEST(Challenge, KeyIsFirstEightCharactersPadded) {
  uint8_t a[16] = {0}, b[16] = {0}, c[16] = {0}, d[16] = {0};
  orvdes::EncryptChallenge(a, "abcdefgh");
  orvdes::EncryptChallenge(b, "abcdefghXYZ");
  EXPECT_EQ(0, memcmp(a, b, 16));
  orvdes::EncryptChallenge(c, "");
  orvdes::EncryptChallenge(d, nullptr);
  EXPECT_EQ(0, memcmp(c, d, 16));
  // Equal halves of the challenge give equal halves of the response: each half is its own block.
  EXPECT_EQ(0, memcmp(a, a + 8, 8));
}

class StoreKey : public ::testing::Test {
protected:
  void TearDown() override { orvdes::SetPasswordStoreKey(orvdes::DefaultPasswordStoreKey); }
};

TEST_F(StoreKey, DefaultKeyAndStoredFormOfKnownPasswords) {
  const uint8_t expectKey[8] = {0x5a, 0x0c, 0x91, 0x3e, 0x7d, 0x44, 0xb2, 0x1f};
  uint8_t key[8];
  orvdes::PasswordStoreKey(key);
  ASSERT_EQ(0, memcmp(key, expectKey, 8));
  uint8_t mirrored[8];
  for (int i = 0; i < 8; ++i) mirrored[i] = MirrorByte(expectKey[i]);
  for (const char *password : {"", "pw", "12345678"}) {
    uint8_t padded[8] = {0}, expect[8], stored[8];
    memcpy(padded, password, strnlen(password, 8));
    ReferenceDes(mirrored, true, padded, expect);
    EXPECT_EQ(8, orvdes::EncryptPassword(password, stored));
    EXPECT_EQ(0, memcmp(stored, expect, 8)) << password;
  }
}

TEST_F(StoreKey, DecryptRoundTripAndTerminator) {
  for (const char *password : {"", "x", "abcdefgh"}) {
    uint8_t stored[8];
    orvdes::EncryptPassword(password, stored);
    char *text = orvdes::DecryptPassword(stored);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(password, text);
    EXPECT_EQ('\0', text[8]);
    orvdes::FreeClearText(text);
  }
}

TEST_F(StoreKey, OtherKeyGivesOtherFormAndCannotReadTheOld) {
  uint8_t before[8], after[8];
  orvdes::EncryptPassword("hunter2", before);
  const uint8_t other[8] = {1, 1, 2, 3, 5, 8, 13, 21};
  orvdes::SetPasswordStoreKey(other);
  orvdes::EncryptPassword("hunter2", after);
  EXPECT_NE(0, memcmp(before, after, 8));
  char *text = orvdes::DecryptPassword(before);
  EXPECT_STRNE("hunter2", text);
  orvdes::FreeClearText(text);
}

TEST(StoreKeySetting, ParsesSixteenHexDigitsOnly) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {{"0011223344556677", true},   {"AaBbCcDdEeFf0099", true},  {"001122334455667", false},
               {"00112233445566778", false}, {"00112233445566zz", false}, {"", false},
               {" 011223344556677", false}};
  for (const Case &c : cases) {
    uint8_t key[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(c.ok, orvdes::ParsePasswordStoreKey(c.text, key)) << c.text;
    if (!c.ok) {
      EXPECT_EQ(9, key[0]) << "a refused text leaves the key alone";
    }
  }
  uint8_t key[8];
  ASSERT_TRUE(orvdes::ParsePasswordStoreKey("AaBbCcDdEeFf0099", key));
  const uint8_t expect[8] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x99};
  EXPECT_EQ(0, memcmp(key, expect, 8));
  EXPECT_FALSE(orvdes::ParsePasswordStoreKey(nullptr, key));
}

// The environment is read on first use, so these run in a fresh process of their own.
bool KeyFromEnvironmentIs(const char *value, const uint8_t expect[8]) {
  setenv(orvdes::PasswordStoreKeyVariable, value, 1);
  uint8_t key[8];
  orvdes::PasswordStoreKey(key);
  return memcmp(key, expect, 8) == 0;
}

TEST(StoreKeySettingDeathTest, EnvironmentSetsTheKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint8_t expect[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EXIT(exit(KeyFromEnvironmentIs("0123456789abcdef", expect) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(StoreKeySettingDeathTest, MalformedEnvironmentFallsBackToDefaultWithoutEchoingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(KeyFromEnvironmentIs("s3cr3t-not-hex", orvdes::DefaultPasswordStoreKey) ? 0 : 1),
              ::testing::ExitedWithCode(0), "^orvdes : VANTREL_STORE_KEY is not 16 hexadecimal digits[^\n]*\n$");
}

}  // namespace
