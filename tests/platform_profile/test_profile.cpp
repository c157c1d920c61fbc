// Profiles: round trips of every kind of value, lists and deletion, the user profile from OS2_INI,
// damaged files, concurrent writers in two processes, a writer killed mid-write, and the editor.
#include <os2.h>

#include "peer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

std::string ReadFile(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
void WriteFile(const std::string &p, const std::string &data) { std::ofstream(p, std::ios::binary) << data; }

std::string Data(HINI h, const char *app, const char *key) {
  ULONG n = 0;
  if (!PrfQueryProfileSize(h, app, key, &n))
    return "<absent>";
  std::string buf(n, '\0');
  ULONG len = n;
  if (!PrfQueryProfileData(h, app, key, &buf[0], &len))
    return "<failed>";
  buf.resize(len);
  return buf;
}

std::vector<std::string> Split(const std::string &list) {
  std::vector<std::string> v;
  size_t pos = 0;
  while (pos < list.size() && list[pos]) {
    size_t z = list.find('\0', pos);
    v.push_back(list.substr(pos, z - pos));
    pos = z + 1;
  }
  return v;
}

class Profile : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = dir_.path() + "/test.ini";
    h_ = PrfOpenProfile(NULLHANDLE, path_.c_str());
    ASSERT_NE(h_, NULLHANDLE);
  }
  void TearDown() override { PrfCloseProfile(h_); }
  TempDir dir_;
  std::string path_;
  HINI h_ = 0;
};

TEST_F(Profile, ValuesOfEveryKindRoundTrip) {
  const std::string binary("\x00\x01\xff\x00\x7f", 5);
  const std::string big(100000, 'q');
  ASSERT_TRUE(PrfWriteProfileString(h_, "Vantrel", "LogFilename", "orvex.log"));
  ASSERT_TRUE(PrfWriteProfileString(h_, "Vantrel", "LogLevel", "9"));
  ASSERT_TRUE(PrfWriteProfileData(h_, "Vantrel", "Password", binary.data(), ULONG(binary.size())));
  ASSERT_TRUE(PrfWriteProfileString(h_, "Vantrel", "Empty", ""));
  ASSERT_TRUE(PrfWriteProfileString(h_, "Vantrel", "AllowProperties   ", "1")); // blanks are part of the key
  ASSERT_TRUE(PrfWriteProfileData(h_, "Other", "Big", big.data(), ULONG(big.size())));

  // A second handle on the same file sees the same data.
  HINI h2 = PrfOpenProfile(NULLHANDLE, path_.c_str());
  ASSERT_NE(h2, NULLHANDLE);
  EXPECT_EQ(Data(h2, "Vantrel", "Password"), binary);
  EXPECT_EQ(Data(h2, "Vantrel", "LogFilename"), std::string("orvex.log\0", 10));
  EXPECT_EQ(Data(h2, "Other", "Big"), big);
  EXPECT_EQ(Data(h2, "Vantrel", "AllowProperties"), "<absent>");
  EXPECT_EQ(PrfQueryProfileInt(h2, "Vantrel", "AllowProperties   ", 0), 1);
  EXPECT_EQ(PrfQueryProfileInt(h2, "Vantrel", "LogLevel", 1), 9);
  EXPECT_EQ(PrfQueryProfileInt(h2, "Vantrel", "Missing", -7), -7);

  char buf[4096];
  EXPECT_EQ(PrfQueryProfileString(h2, "Vantrel", "LogFilename", "", buf, sizeof(buf)), 10u);
  EXPECT_STREQ(buf, "orvex.log");
  EXPECT_EQ(PrfQueryProfileString(h2, "Vantrel", "Empty", "", buf, sizeof(buf)), 1u); // present, empty
  EXPECT_EQ(PrfQueryProfileString(h2, "Vantrel", "Missing", "", buf, sizeof(buf)), 1u);
  EXPECT_EQ(PrfQueryProfileString(h2, "Vantrel", "Missing", "dflt", buf, sizeof(buf)), 5u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(PrfQueryProfileString(h2, "Vantrel", "Missing", nullptr, buf, sizeof(buf)), 0u);
  EXPECT_EQ(PrfQueryProfileString(h2, "Vantrel", "LogFilename", "", buf, 4), 4u); // truncated, terminated
  EXPECT_STREQ(buf, "orv");

  // A too small buffer gets what fits and a failure.
  char pw[3];
  ULONG len = sizeof(pw);
  EXPECT_FALSE(PrfQueryProfileData(h2, "Vantrel", "Password", pw, &len));
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(std::string(pw, 3), binary.substr(0, 3));
  EXPECT_TRUE(PrfCloseProfile(h2));
  EXPECT_FALSE(PrfCloseProfile(h2)); // stale
  EXPECT_FALSE(PrfWriteProfileString(h2, "A", "B", "C"));
}

TEST_F(Profile, IntegersParseAsDecimalText) {
  struct Case {
    const char *text;
    LONG expect;
  } cases[] = {{"42", 42},
               {"  -17", -17},
               {"+5", 5},
               {"12abc", 12},
               {"abc", 0},
               {"", 0},
               {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}};
  for (auto &c : cases) {
    ASSERT_TRUE(PrfWriteProfileString(h_, "Ints", "k", c.text));
    EXPECT_EQ(PrfQueryProfileInt(h_, "Ints", "k", 1234), c.expect) << '"' << c.text << '"';
  }
}

TEST_F(Profile, ListsAndDeletion) {
  PrfWriteProfileString(h_, "B", "k1", "1");
  PrfWriteProfileString(h_, "B", "k2", "2");
  PrfWriteProfileString(h_, "A", "x", "3");
  EXPECT_EQ(Split(Data(h_, nullptr, nullptr)), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Split(Data(h_, "B", nullptr)), (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(Data(h_, "C", nullptr), "<absent>");

  EXPECT_TRUE(PrfWriteProfileData(h_, "B", "k1", nullptr, 0)); // delete one key
  EXPECT_EQ(Split(Data(h_, "B", nullptr)), (std::vector<std::string>{"k2"}));
  EXPECT_TRUE(PrfWriteProfileString(h_, "B", "k2", nullptr)); // the last key takes the application along
  EXPECT_EQ(Split(Data(h_, nullptr, nullptr)), (std::vector<std::string>{"A"}));
  EXPECT_TRUE(PrfWriteProfileData(h_, "A", nullptr, nullptr, 0)); // delete a whole application
  EXPECT_EQ(Split(Data(h_, nullptr, nullptr)), std::vector<std::string>{});

  // Names are checked.
  EXPECT_FALSE(PrfWriteProfileString(h_, nullptr, "k", "v"));
  EXPECT_FALSE(PrfWriteProfileString(h_, "", "k", "v"));
  EXPECT_FALSE(PrfWriteProfileString(h_, std::string(2000, 'a').c_str(), "k", "v"));
  EXPECT_FALSE(PrfWriteProfileData(h_, "A", "k", "x", PRF_MAX_VALUE + 1));
}

TEST(UserProfile, LivesAtOs2Ini) {
  TempDir t;
  std::string ini = t.path() + "/sub/dir/os2.ini";
  setenv("OS2_INI", ini.c_str(), 1);
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vantrel", "PortNumber", "5901"));
  EXPECT_EQ(PrfQueryProfileInt(HINI_USERPROFILE, "Vantrel", "PortNumber", 0), 5901);
  EXPECT_EQ(PrfQueryProfileInt(HINI_PROFILE, "Vantrel", "PortNumber", 0), 5901);
  struct stat st;
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u); // it may hold the password
  HINI h = PrfOpenProfile(NULLHANDLE, ini.c_str());
  EXPECT_EQ(PrfQueryProfileInt(h, "Vantrel", "PortNumber", 0), 5901);
  PrfCloseProfile(h);
  EXPECT_FALSE(PrfCloseProfile(HINI_USERPROFILE));
  unsetenv("OS2_INI");
}

// Every truncation of a valid file, and garbage, reads as a prefix of the keys (or nothing).
TEST_F(Profile, DamagedFilesReadAsEmptyOrPartial) {
  for (int i = 0; i < 5; ++i)
    PrfWriteProfileString(h_, "App", ("key" + std::to_string(i)).c_str(), std::string(10 + i, 'v').c_str());
  const std::string good = ReadFile(path_);
  std::string damaged = path_ + ".bad";
  size_t lastCount = 0;
  for (size_t len = 0; len <= good.size(); ++len) {
    WriteFile(damaged, good.substr(0, len));
    HINI h = PrfOpenProfile(NULLHANDLE, damaged.c_str());
    ASSERT_NE(h, NULLHANDLE);
    std::vector<std::string> keys =
        Split(Data(h, "App", nullptr) == "<absent>" ? std::string() : Data(h, "App", nullptr));
    ASSERT_LE(keys.size(), 5u);
    ASSERT_GE(keys.size(), lastCount); // longer prefixes never give fewer keys
    for (size_t k = 0; k < keys.size(); ++k)
      EXPECT_EQ(Data(h, "App", keys[k].c_str()), std::string(10 + k, 'v') + '\0');
    lastCount = keys.size();
    PrfCloseProfile(h);
  }
  EXPECT_EQ(lastCount, 5u);

  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes = good;
    if (round % 2) {
      bytes.resize(rng() % 300);
      for (auto &c : bytes)
        c = char(rng());
    } else {
      bytes[rng() % bytes.size()] ^= char(1 + rng() % 255); // one flipped byte
    }
    WriteFile(damaged, bytes);
    HINI h = PrfOpenProfile(NULLHANDLE, damaged.c_str());
    ASSERT_NE(h, NULLHANDLE);
    std::string list = Data(h, nullptr, nullptr);
    for (auto &app : Split(list == "<absent>" ? std::string() : list))
      Data(h, app.c_str(), nullptr);
    PrfQueryProfileInt(h, "App", "key0", 0);
    // A write over a damaged file keeps what was readable and adds the key.
    EXPECT_TRUE(PrfWriteProfileString(h, "New", "k", "v"));
    EXPECT_EQ(PrfQueryProfileInt(h, "New", "k", 5), 0);
    PrfCloseProfile(h);
  }
}

TEST_F(Profile, TwoProcessesWritingAtOnceLoseNoKey) {
  const int n = 60;
  Peer a({"prf-writer", path_, "AppA", std::to_string(n)});
  Peer b({"prf-writer", path_, "AppB", std::to_string(n)});
  // This process writes too, through its own handle.
  for (int i = 0; i < n; ++i)
    ASSERT_TRUE(PrfWriteProfileString(h_, "AppC", ("k" + std::to_string(i)).c_str(), "c"));
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  for (const char *app : {"AppA", "AppB", "AppC"})
    EXPECT_EQ(Split(Data(h_, app, nullptr)).size(), size_t(n)) << app;
  char buf[16];
  PrfQueryProfileString(h_, "AppB", "k59", "", buf, sizeof(buf));
  EXPECT_STREQ(buf, "v59");
}

TEST_F(Profile, WriterKilledAtRandomMomentsLeavesAWholeFile) {
  std::mt19937 rng(11);
  for (int round = 0; round < 8; ++round) {
    Peer w({"prf-churn", path_});
    ASSERT_EQ(w.Line(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    w.Kill();
    // Old or new file: every one of the 20 keys is there with a whole value.
    HINI h = PrfOpenProfile(NULLHANDLE, path_.c_str());
    auto keys = Split(Data(h, "Churn", nullptr));
    EXPECT_EQ(keys.size(), 20u);
    for (auto &k : keys) {
      std::string v = Data(h, "Churn", k.c_str());
      ASSERT_EQ(v.size(), 4097u) << k;
      EXPECT_EQ(v.find_first_not_of(v[0]), 4096u) << k;
    }
    PrfCloseProfile(h);
  }
}

std::string Editor(const std::string &args, int *rc = nullptr) {
  std::string cmd = Peer::Dir() + "/prfedit " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && fgets(buf, sizeof(buf), p))
    out += buf;
  int st = p ? pclose(p) : -1;
  if (rc)
    *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(Editor, ListsReadsWritesAndDeletes) {
  TempDir t;
  std::string f = "-f '" + t.path() + "/e.ini' ";
  int rc = -1;
  Editor(f + "set Vantrel LogLevel 9", &rc);
  EXPECT_EQ(rc, 0);
  Editor(f + "set -x Vantrel Password '00 11 22 33 44 55 66 77'", &rc);
  EXPECT_EQ(rc, 0);
  Editor(f + "set Vantrel 'AllowProperties   ' 1", &rc);
  EXPECT_EQ(Editor(f + "list"), "Vantrel\n");
  EXPECT_EQ(Editor(f + "list Vantrel"), "AllowProperties    = 1\nLogLevel = 9\nPassword = hex:0011223344556677\n");
  EXPECT_EQ(Editor(f + "get Vantrel LogLevel"), "9\n");
  EXPECT_EQ(Editor(f + "get -x Vantrel LogLevel"), "hex:3900\n");
  Editor(f + "set -x Vantrel Password 0g", &rc);
  EXPECT_EQ(rc, 2);
  Editor(f + "delete Vantrel LogLevel", &rc);
  EXPECT_EQ(rc, 0);
  Editor(f + "get Vantrel LogLevel", &rc);
  EXPECT_EQ(rc, 1);
  Editor(f + "delete Vantrel", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Editor(f + "list"), "");
  Editor(f + "bogus", &rc);
  EXPECT_EQ(rc, 2);

  // The editor reads the values the program writes (the user profile from OS2_INI).
  std::string ini = t.path() + "/user.ini";
  setenv("OS2_INI", ini.c_str(), 1);
  ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "Vantrel", "PortNumber", "5900"));
  EXPECT_EQ(Editor("get Vantrel PortNumber"), "5900\n");
  unsetenv("OS2_INI");
}

} // namespace
