// Saving the screen as a PNG, directly and on SIGUSR2 request.
#include "gpi_fixture.h"

#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char **environ;

namespace {

bool ReadPng(const std::string &path, std::vector<ULONG> *rgb, png_uint_32 *w, png_uint_32 *h) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  *w = png_get_image_width(png, info);
  *h = png_get_image_height(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8)
    longjmp(png_jmpbuf(png), 1);
  std::vector<png_byte> row(*w * 3);
  rgb->assign(static_cast<size_t>(*w) * *h, 0);
  for (png_uint_32 y = 0; y < *h; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (png_uint_32 x = 0; x < *w; ++x)
      (*rgb)[y * *w + x] = (ULONG(row[3 * x]) << 16) | (row[3 * x + 1] << 8) | row[3 * x + 2];
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

std::string TempName(const char *tag) {
  return std::string(::testing::TempDir()) + "gpi_" + tag + "_" + std::to_string(getpid()) + ".png";
}

TEST_F(ScreenTest, SavedPngEqualsTheScreen) {
  StartScreen(33, 17, 16);
  FillPattern(3);
  std::string path = TempName("plain");
  ASSERT_TRUE(Os2GfxSaveScreenPNG(path.c_str(), FALSE));
  std::vector<ULONG> png, screen(33 * 17);
  png_uint_32 w = 0, h = 0;
  ASSERT_TRUE(ReadPng(path, &png, &w, &h));
  EXPECT_EQ(w, 33u);
  EXPECT_EQ(h, 17u);
  ASSERT_TRUE(Os2GfxReadScreenRGB(screen.data(), static_cast<ULONG>(screen.size()), FALSE));
  EXPECT_EQ(png, screen);
  // The top row of the image is the top scan line of the screen.
  EXPECT_EQ(static_cast<LONG>(png[0]), Os2GfxQueryPel(0, 16));
  EXPECT_FALSE(Os2GfxSaveScreenPNG("/nonexistent-dir/x.png", FALSE));
  EXPECT_FALSE(Os2GfxReadScreenRGB(screen.data(), 10, FALSE)) << "too small a buffer";
  std::remove(path.c_str());
}

TEST_F(ScreenTest, SignalSavesTheScreenWhereTheEnvironmentSays) {
  std::string path = TempName("signal");
  std::remove(path.c_str());
  setenv("OS2_SCREENSHOT", path.c_str(), 1);
  StartScreen(20, 10, 32);
  unsetenv("OS2_SCREENSHOT");
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  struct stat st {};
  bool seen = false;
  for (int i = 0; i < 250 && !seen; ++i) {
    seen = stat(path.c_str(), &st) == 0 && st.st_size > 0;
    if (!seen) usleep(20000);
  }
  ASSERT_TRUE(seen);
  std::vector<ULONG> png;
  png_uint_32 w = 0, h = 0;
  EXPECT_TRUE(ReadPng(path, &png, &w, &h));
  EXPECT_EQ(w, 20u);
  std::remove(path.c_str());
}

// The os2shot tool beside this test program asks this process for a screenshot.
TEST_F(ScreenTest, Os2shotToolGetsAScreenshotFromARunningWorkstation) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string tool = std::string(self);
  tool = tool.substr(0, tool.rfind('/') + 1) + "os2shot";
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "os2shot is not built";
  std::string path = TempName("tool");
  std::remove(path.c_str());
  setenv("OS2_SCREENSHOT", path.c_str(), 1);
  StartScreen(12, 8, 24);
  unsetenv("OS2_SCREENSHOT");
  // Waited for by polling, not by system() or a blocking wait: ThreadSanitizer holds back a signal that
  // arrives during a blocking wait until the wait ends, and the tool waits for what the signal starts.
  std::string pid = std::to_string(getpid()), file = path, wait = "5000";
  char *argv[] = {tool.data(), pid.data(), file.data(), wait.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = -1;
  pid_t ended;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0) usleep(10000);
  ASSERT_EQ(ended, child);
  EXPECT_EQ(status, 0);
  std::vector<ULONG> png;
  png_uint_32 w = 0, h = 0;
  EXPECT_TRUE(ReadPng(path, &png, &w, &h));
  EXPECT_EQ(h, 8u);
  // Bad arguments are refused before anything is signalled.
  EXPECT_NE(std::system((tool + " 1x " + path + " 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((tool + " 1 " + path + " 2>/dev/null").c_str()), 0);
  std::remove(path.c_str());
}

}  // namespace
