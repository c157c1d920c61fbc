// System information, path search, tones.
#include <os2.h>

#include "peer.h"
#include "os2emu.h"
#include "pmkernel.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(SysInfo, VersionIsConfigurable) {
  ULONG v[2] = {0, 0};
  pmkernel::SetSystemVersion(20, 40);
  ASSERT_EQ(DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, v, sizeof(v)), NO_ERROR);
  EXPECT_EQ(v[0], 20u);
  EXPECT_EQ(v[1], 40u);
  pmkernel::SetSystemVersion(20, 30);
  ASSERT_EQ(DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, v, sizeof(v)), NO_ERROR);
  EXPECT_EQ(v[1], 30u);

  ULONG all[QSV_MAX];
  ASSERT_EQ(DosQuerySysInfo(1, QSV_MAX, all, sizeof(all)), NO_ERROR);
  EXPECT_EQ(all[QSV_MAX_PATH_LENGTH - 1], ULONG(CCHMAXPATH));
  EXPECT_EQ(all[QSV_PAGE_SIZE - 1], 4096u);
  EXPECT_EQ(DosQuerySysInfo(0, 1, v, sizeof(v)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQuerySysInfo(2, 1, v, sizeof(v)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQuerySysInfo(1, QSV_MAX + 1, all, sizeof(all)), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQuerySysInfo(1, 3, v, sizeof(v)), ERROR_BUFFER_OVERFLOW);
}

TEST(SysInfo, VersionFromTheEnvironment) {
  // A fresh process reads OS2_VERSION; malformed values keep the default 20.45.
  struct Case {
    const char *env;
    const char *expect;
  } cases[] = {{"20.40", "20.40"}, {"4.52", "4.52"},    {"garbage", "20.45"},
               {"20.", "20.45"},   {"20.40x", "20.45"}, {"", "20.45"}};
  for (auto &c : cases) {
    setenv("OS2_VERSION", c.env, 1);
    Peer p({"version"});
    EXPECT_EQ(p.Line(), c.expect) << "OS2_VERSION=" << c.env;
  }
  unsetenv("OS2_VERSION");
}

TEST(SearchPath, FindsFilesAlongAPathList) {
  TempDir t;
  std::string a = t.path() + "/a", b = t.path() + "/b";
  mkdir(a.c_str(), 0700);
  mkdir(b.c_str(), 0700);
  std::ofstream(b + "/Netscape.exe") << "x";
  std::ofstream(a + "/other") << "x";
  char buf[512];
  std::string list = a + ";" + t.path() + "/missing;" + b;
  ASSERT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "NETSCAPE.EXE", reinterpret_cast<PBYTE>(buf), sizeof(buf)),
            NO_ERROR);
  EXPECT_EQ(std::string(buf), b + "/Netscape.exe"); // found without regard to case
  setenv("VANTREL_TEST_PATH", (a + ":" + b).c_str(), 1);
  ASSERT_EQ(
      DosSearchPath(SEARCH_ENVIRONMENT, "VANTREL_TEST_PATH", "other", reinterpret_cast<PBYTE>(buf), sizeof(buf)),
      NO_ERROR);
  EXPECT_EQ(std::string(buf), a + "/other");
  EXPECT_EQ(
      DosSearchPath(SEARCH_ENVIRONMENT, "VANTREL_NO_SUCH_VAR", "other", reinterpret_cast<PBYTE>(buf), sizeof(buf)),
      ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "absent", reinterpret_cast<PBYTE>(buf), sizeof(buf)),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "NETSCAPE.EXE", reinterpret_cast<PBYTE>(buf), 5),
            ERROR_BUFFER_OVERFLOW);
  unsetenv("VANTREL_TEST_PATH");
}

TEST(Beep, ChecksTheFrequencyAndSounds) {
  std::vector<ULONG> heard;
  pmkernel::SetBeepHandler([&](ULONG f, ULONG) { heard.push_back(f); });
  EXPECT_EQ(DosBeep(36, 1), ERROR_INVALID_FREQUENCY);
  EXPECT_EQ(DosBeep(32768, 1), ERROR_INVALID_FREQUENCY);
  EXPECT_EQ(DosBeep(100, 10), NO_ERROR);
  pmkernel::SetBeepHandler(nullptr);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], 100u);
  auto h = pmkernel::BeepHistory();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h.back().freq, 100u);
  EXPECT_EQ(h.back().dur, 10u);
}

// Removing an override brings back what the environment says (or the default): the version and the
// environment variables that the kernel family reads.
TEST(SysInfo, RemovedOverridesGiveBackTheEnvironmentsValue) {
  auto Version = [] {
    ULONG v[2] = {0, 0};
    DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, v, sizeof(v));
    return std::to_string(v[0]) + "." + std::to_string(v[1]);
  };
  struct Case {
    const char *name, *env, *override, *after;
  } cases[] = {
      {"OS2_VERSION", nullptr, "4.52", "20.45"},
      {"OS2_VERSION", "20.40", "4.52", "20.40"},
      {"OS2_INI", "/tmp/vantrel-test/before.ini", "/tmp/vantrel-test/override.ini", "/tmp/vantrel-test/before.ini"},
      {"OS2_RUNTIME", nullptr, "/tmp/vantrel-test/run", nullptr},
  };
  for (const Case &c : cases) {
    if (c.env)
      setenv(c.name, c.env, 1);
    else
      unsetenv(c.name);
    ASSERT_TRUE(Os2EmuSetConfig(c.name, c.override)) << c.name;
    bool version = std::string(c.name) == "OS2_VERSION";
    if (version)
      EXPECT_EQ(Version(), c.override);
    else
      EXPECT_STREQ(getenv(c.name), c.override) << c.name;
    ASSERT_TRUE(Os2EmuSetConfig(c.name, nullptr));
    if (version) {
      EXPECT_EQ(Version(), c.after) << "env " << (c.env ? c.env : "unset");
    } else if (c.after) {
      EXPECT_STREQ(getenv(c.name), c.after) << c.name;
    } else {
      EXPECT_EQ(getenv(c.name), nullptr) << c.name;
    }
    unsetenv(c.name);
  }
  pmkernel::ResetSystemVersion();
}

} // namespace
