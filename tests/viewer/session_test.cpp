// Glimra's start-up state: command line, saved sessions in the profile file, password file, dialog placement.
#include <gtest/gtest.h>

#include <os2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "glimrasession.h"
#include "password.h"

using namespace glimra;

namespace {

class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/glimra-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string File(const char *name) const { return path_ + "/" + name; }
  const std::string &Path() const { return path_; }

private:
  std::string path_;
};

SessionOptions Host(const std::string &h, int encoding = 5) {
  SessionOptions o;
  o.host = h;
  o.encoding = encoding;
  return o;
}

TEST(CommandLine, KeywordsOverridesAndHost) {
  const char *argv[] = {"glimra",          "-TINY",     "-corre",  "first:1", "-shared",  "-ViewOnly", "-deiconify",
                        "-dialogatcenter", "-nonsense", "-passwd", "pw.bin",  "second:2", "-keymap"};
  CommandLine cl = ParseCommandLine(13, argv);
  EXPECT_EQ(cl.host, "second:2") << "a later host replaces an earlier one";
  EXPECT_EQ(cl.values.pixelFormat, 2);
  EXPECT_EQ(cl.values.encoding, 4);
  EXPECT_TRUE(cl.values.shared);
  EXPECT_TRUE(cl.values.viewOnly);
  EXPECT_TRUE(cl.values.deiconify);
  EXPECT_TRUE(cl.dialogAtCenter);
  EXPECT_EQ(cl.passwordFile, "pw.bin");
  EXPECT_EQ(cl.keymapFile, "") << "keymap as the last argument is ignored";
  SessionOptions o = Host("x:1", 0);
  o.pixelFormat = 3;
  ApplyOverrides(cl, o);
  EXPECT_EQ(o.pixelFormat, 2);
  EXPECT_EQ(o.encoding, 4);
  EXPECT_TRUE(o.shared && o.viewOnly && o.deiconify);

  struct Word {
    const char *arg;
    int pixel, encoding;
  } words[] = {{"-true", 0, -1}, {"-32bits", 0, -1}, {"-bgr233", 1, -1}, {"-8bits", 1, -1},  {"-use8bits", 1, -1},
               {"-gray", 3, -1}, {"-Raw", -1, 0},    {"-RRE", -1, 2},    {"-Hextile", -1, 5}};
  for (const Word &w : words) {
    const char *args[] = {"glimra", "-tiny", "-corre", w.arg, "-dialogatmouse"};
    CommandLine c = ParseCommandLine(5, args);
    EXPECT_EQ(c.values.pixelFormat, w.pixel >= 0 ? w.pixel : 2) << w.arg;
    EXPECT_EQ(c.values.encoding, w.encoding >= 0 ? w.encoding : 4) << w.arg;
    EXPECT_FALSE(c.dialogAtCenter);
  }
}

TEST(CommandLine, SecurityAndCaFile) {
  struct Case {
    std::vector<const char *> args;
    bool encryptedOnly;
    std::string caFile;
  } cases[] = {
      {{"glimra", "-security", "encrypted", "-cafile", "/etc/ca.pem"}, true, "/etc/ca.pem"},
      {{"glimra", "-security", "encrypted", "-SECURITY", "any"}, false, ""},
      {{"glimra", "-security", "sometimes"}, true, ""},  // an unknown word keeps the session's choice
      {{"glimra", "-cafile"}, true, ""},                 // no file after it
  };
  for (const Case &k : cases) {
    SessionOptions o = Host("x:1");
    o.encryptedOnly = true;
    ApplyOverrides(ParseCommandLine(int(k.args.size()), k.args.data()), o);
    EXPECT_EQ(o.encryptedOnly, k.encryptedOnly) << k.args.back();
    EXPECT_EQ(o.caFile, k.caFile) << k.args.back();
  }
}

// Tight and its levels: -Tight, -quality 0-9 or lossless/none, -compresslevel 0-9; a value that is neither
// leaves the setting alone.
TEST(CommandLine, TightAndItsLevels) {
  struct Case {
    std::vector<const char *> args;
    int quality, compress;  // -2: not overridden
  } cases[] = {
      {{"-Tight", "-quality", "6", "-compresslevel", "1"}, 6, 1},
      {{"-QUALITY", "0", "-CompressLevel", "9"}, 0, 9},
      {{"-quality", "lossless"}, -1, -2},
      {{"-quality", "None"}, -1, -2},
      {{"-quality", "10", "-compresslevel", "x"}, -2, -2},
      {{"-quality", "-1", "-compresslevel", "none"}, -2, -2},
      {{"-quality"}, -2, -2},
  };
  for (const Case &c : cases) {
    std::vector<const char *> argv = {"glimra"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine cl = ParseCommandLine(int(argv.size()), argv.data());
    SCOPED_TRACE(c.args.front());
    SessionOptions o = Host("x:1");
    o.jpegQuality = 3;
    o.compressLevel = 4;
    ApplyOverrides(cl, o);
    EXPECT_EQ(o.jpegQuality, c.quality == -2 ? 3 : c.quality);
    EXPECT_EQ(o.compressLevel, c.compress == -2 ? 4 : c.compress);
    EXPECT_EQ(cl.host, "") << "a level is not the host";
  }
  const char *argv[] = {"glimra", "-tight"};
  EXPECT_EQ(ParseCommandLine(2, argv).values.encoding, 7);
}

// The Tight levels live in the two bytes after the pixel format (level + 1); a record from before them
// (zeros there) reads as lossless with the server's zlib level.
TEST(SessionRecord, TightLevelsRoundTrip) {
  uint8_t r[SessionRecordSize];
  for (int q = -1; q <= 9; ++q) {
    SessionOptions o = Host("h:1", 7);
    o.pixelFormat = 2;
    o.jpegQuality = q;
    o.compressLevel = 9 - (q + 1);
    PackSessionRecord(o, r);
    EXPECT_EQ(r[128], 2);
    EXPECT_EQ(r[130], q + 1);
    SessionOptions back;
    UnpackSessionRecord(r, back);
    EXPECT_EQ(back.jpegQuality, q);
    EXPECT_EQ(back.compressLevel, o.compressLevel);
    EXPECT_EQ(back.pixelFormat, 2);
    EXPECT_EQ(back.encoding, 7);
  }
  r[130] = 0;
  r[131] = 0;
  SessionOptions old;
  UnpackSessionRecord(r, old);
  EXPECT_EQ(old.jpegQuality, -1);
  EXPECT_EQ(old.compressLevel, -1);
  r[130] = 200;  // out of range: lossless
  UnpackSessionRecord(r, old);
  EXPECT_EQ(old.jpegQuality, -1);
}

TEST(SessionRecord, LayoutIsLittleEndianAndHostIsTerminated) {
  SessionOptions o = Host("server.example:3", 2);
  o.pixelFormat = 3;
  o.shared = true;
  o.deiconify = true;
  for (int i = 0; i < GeoCount; ++i) o.geometry[i] = 1000 + i;
  o.geometry[GeoY] = -20;
  uint8_t r[SessionRecordSize];
  PackSessionRecord(o, r);
  EXPECT_STREQ(reinterpret_cast<char *>(r), "server.example:3");
  EXPECT_EQ(r[128], 3);
  EXPECT_EQ(r[132], 2);
  EXPECT_EQ(r[136], 1);
  EXPECT_EQ(r[140], 0);
  EXPECT_EQ(r[144], 1);
  EXPECT_EQ(r[148], 1000 & 0xFF);
  EXPECT_EQ(r[149], 1000 >> 8);
  EXPECT_EQ(r[160], 0xEC);  // -20
  EXPECT_EQ(r[163], 0xFF);
  SessionOptions back;
  UnpackSessionRecord(r, back);
  EXPECT_EQ(back.host, o.host);
  EXPECT_EQ(back.geometry[GeoY], -20);
  EXPECT_EQ(back.geometry[GeoVOffset], 1007);
  // A record whose host fills all 128 bytes without a zero gives at most 127 characters.
  memset(r, 'a', 128);
  UnpackSessionRecord(r, back);
  EXPECT_EQ(back.host.size(), 127u);
}

TEST(SessionStore, MostRecentFirstCaseInsensitiveAndNinthReplacesOldest) {
  SessionStore s;
  EXPECT_FALSE(s.Merge(Host("")));
  EXPECT_FALSE(s.Merge(Host("nocolon")));
  EXPECT_TRUE(s.Hosts().empty());
  for (int i = 0; i < 8; ++i) s.Merge(Host("h" + std::to_string(i) + ":1"));
  EXPECT_EQ(s.Hosts(), (std::vector<std::string>{"h7:1", "h6:1", "h5:1", "h4:1", "h3:1", "h2:1", "h1:1", "h0:1"}));
  // The same host in other case is the same session: it moves to the front with the new text and options.
  s.Merge(Host("H3:1", 0));
  EXPECT_EQ(s.Hosts().front(), "H3:1");
  EXPECT_EQ(s.Hosts().size(), 8u);
  ASSERT_NE(s.Find("h3:1"), nullptr);
  EXPECT_EQ(s.Find("h3:1")->encoding, 0);
  // A ninth host takes the slot of the least recently used one (h0).
  int oldSlot = s.order[7];
  s.Merge(Host("new:9"));
  EXPECT_EQ(s.order[0], oldSlot);
  EXPECT_EQ(s.Hosts().front(), "new:9");
  EXPECT_EQ(s.Find("h0:1"), nullptr);
  EXPECT_EQ(s.Hosts().size(), 8u);
}

TEST(SessionStore, SlotNumberOfTheFirstEmptyPositionOrTheLowestFree) {
  SessionStore s;
  s.order[0] = 2;  // one session in slot 2
  s.slots[2] = Host("a:1");
  s.Merge(Host("b:1"));  // first empty position is 1: slot 1 is free
  EXPECT_EQ(s.order[0], 1);
  s.Merge(Host("c:1"));  // first empty position 2 is used by "a": the lowest unused is 0
  EXPECT_EQ(s.order[0], 0);
  EXPECT_EQ(s.Hosts(), (std::vector<std::string>{"c:1", "b:1", "a:1"}));
}

class Profile : public ::testing::Test {
protected:
  TempDir dir_;
  std::string file_ = dir_.File("glimra.INI");
  const std::string app_ = "glimra";
};

TEST_F(Profile, SaveAndLoadRoundTripWithOverrides) {
  SessionStore s;
  s.Load(file_, app_);
  EXPECT_TRUE(s.Hosts().empty()) << "first run";
  SessionOptions a = Host("alpha:1", 2);
  a.geometry[GeoFbWidth] = 800;
  ASSERT_TRUE(s.Save(file_, app_, a));
  ASSERT_TRUE(s.Save(file_, app_, Host("beta:2", 4)));
  EXPECT_FALSE(s.Save(file_, app_, Host("nocolon")));
  SessionStore t;
  t.Load(file_, app_);
  EXPECT_EQ(t.Hosts(), (std::vector<std::string>{"beta:2", "alpha:1"}));
  EXPECT_EQ(t.Find("ALPHA:1")->geometry[GeoFbWidth], 800);
  // Command-line options override every loaded session.
  const char *argv[] = {"glimra", "-raw", "-viewonly"};
  t.ApplyOverrides(ParseCommandLine(3, argv));
  EXPECT_EQ(t.Find("alpha:1")->encoding, 0);
  EXPECT_TRUE(t.Find("beta:2")->viewOnly);
  EXPECT_EQ(t.Find("beta:2")->pixelFormat, 0) << "not given, not changed";
}

TEST_F(Profile, MalformedRecordEmptiesTheListAtLoadingButSavingOnlyDropsIt) {
  SessionStore s;
  ASSERT_TRUE(s.Save(file_, app_, Host("alpha:1")));
  ASSERT_TRUE(s.Save(file_, app_, Host("beta:1")));
  // Damage alpha's record (slot 0): one byte short.
  HINI hini = PrfOpenProfile(0, file_.c_str());
  ASSERT_NE(hini, NULLHANDLE);
  uint8_t shortRecord[179] = {'x', ':', '1'};
  ASSERT_TRUE(PrfWriteProfileData(hini, app_.c_str(), "HOST00", shortRecord, sizeof shortRecord));
  PrfCloseProfile(hini);
  SessionStore t;
  t.Load(file_, app_);
  EXPECT_TRUE(t.Hosts().empty());
  ASSERT_TRUE(t.Save(file_, app_, Host("gamma:1")));
  SessionStore u;
  u.Load(file_, app_);
  EXPECT_EQ(u.Hosts(), (std::vector<std::string>{"gamma:1", "beta:1"}));
  // An order list of the wrong length empties the list as well.
  hini = PrfOpenProfile(0, file_.c_str());
  uint8_t seven[7] = {0, 1, 2, 255, 255, 255, 255};
  PrfWriteProfileData(hini, app_.c_str(), "ORDER", seven, sizeof seven);
  PrfCloseProfile(hini);
  u.Load(file_, app_);
  EXPECT_TRUE(u.Hosts().empty());
}

TEST_F(Profile, OrderListNamingNoSlotOrOneSlotTwice) {
  SessionStore s;
  ASSERT_TRUE(s.Save(file_, app_, Host("alpha:1")));
  HINI hini = PrfOpenProfile(0, file_.c_str());
  uint8_t order[8] = {0, 0, 200, 255, 9, 255, 255, 255};
  PrfWriteProfileData(hini, app_.c_str(), "ORDER", order, sizeof order);
  PrfCloseProfile(hini);
  SessionStore t;
  t.Load(file_, app_);
  EXPECT_EQ(t.Hosts(), (std::vector<std::string>{"alpha:1"}));
}

TEST_F(Profile, LocationNextToTheProgramOrPerUser) {
  ProfileLocation here = ProfileFor((dir_.Path() + "/glimra.exe").c_str());
  EXPECT_EQ(here.file, dir_.Path() + "/glimra.INI");
  EXPECT_EQ(here.app, "glimra");
  // A directory that cannot be written (here: one that does not exist) sends it to the per-user place.
  std::string locked = dir_.File("missing/bin");
  std::string conf = dir_.File("conf");
  setenv("XDG_CONFIG_HOME", conf.c_str(), 1);
  ProfileLocation user = ProfileFor((locked + "/glimra").c_str());
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(user.file, conf + "/vantrel/glimra.INI");
}

TEST_F(Profile, PasswordFile) {
  uint8_t stored[8];
  orvdes::EncryptPassword("pass1234extra", stored);
  std::string good = dir_.File("pw"), shortFile = dir_.File("short");
  FILE *f = fopen(good.c_str(), "wb");
  fwrite(stored, 1, 8, f);
  fclose(f);
  f = fopen(shortFile.c_str(), "wb");
  fwrite(stored, 1, 7, f);
  fclose(f);
  std::string clear;
  EXPECT_TRUE(ReadPasswordFile(good, clear));
  EXPECT_EQ(clear, "pass1234");
  EXPECT_FALSE(ReadPasswordFile(shortFile, clear));
  EXPECT_TRUE(clear.empty());
  EXPECT_FALSE(ReadPasswordFile(dir_.File("missing"), clear));
}

TEST(Dialogs, PlacedUnderThePointerOrCentredAndKeptOnScreen) {
  SIZEL screen = {1024, 768}, dlg = {300, 200};
  POINTL button = {20, 10};
  POINTL p = PlaceDialog(false, screen, dlg, POINTL{500, 400}, button, 16);
  EXPECT_EQ(p.x, 480);
  EXPECT_EQ(p.y, 382);
  p = PlaceDialog(false, screen, dlg, POINTL{5, 5}, button, 16);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  p = PlaceDialog(false, screen, dlg, POINTL{1020, 760}, button, 16);
  EXPECT_EQ(p.x, 724);
  EXPECT_EQ(p.y, 568);
  p = PlaceDialog(true, screen, dlg, POINTL{5, 5}, button, 16);
  EXPECT_EQ(p.x, 362);
  EXPECT_EQ(p.y, 284);
}

}  // namespace
