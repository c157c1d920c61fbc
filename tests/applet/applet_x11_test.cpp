// The archive opened as a person would: java -jar glimraer.jar host::port on an X display (Xvfb)
// against a scripted RFB server; the desktop picture must appear on the screen pixel for pixel.
// The picture is saved as glimraer-scripted.png in the test's build directory.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include "common/loopback.h"
#include "common/xvfb.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kW = 400, kH = 260;

struct Box {
  int x, y, w, h;
  uint32_t rgb;
};
// A small desktop: background, a window with title bar and text lines, an icon; the corner pixel is a
// marker that locates the picture on the screen.
const Box kBoxes[] = {{40, 30, 240, 160, 0xc0c0c0}, {43, 33, 234, 18, 0x000080}, {46, 54, 228, 132, 0xffffff},
                      {56, 64, 150, 6, 0x404040},   {56, 78, 190, 6, 0x404040},  {56, 92, 120, 6, 0x404040},
                      {250, 36, 22, 12, 0xc0c0c0},  {300, 40, 32, 32, 0xffd700}, {296, 78, 40, 6, 0xffffff},
                      {0, 0, 1, 1, 0xff00ff}};
const uint32_t kBackground = 0x3a6ea5;

std::vector<uint32_t> Picture() {
  std::vector<uint32_t> p(kW * kH, kBackground);
  for (const Box &b : kBoxes)
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x) p[y * kW + x] = b.rgb;
  return p;
}

void Put(std::vector<uint8_t> &o, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutPixel(std::vector<uint8_t> &o, uint32_t rgb) {  // 32-bit little-endian, as the viewer asks
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(rgb >> (8 * i)));
}

bool ReadN(int fd, size_t n) {
  std::vector<uint8_t> b(n);
  size_t done = 0;
  while (done < n) {
    ssize_t r = recv(fd, b.data() + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

TEST(AppletOnScreen, StandaloneJarShowsTheRemoteDesktop) {
  xvfb::Children children;
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  const std::string display = xvfb::StartXvfb(children, "1024x768x24");
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";

  int port = 0;
  const int listener = orvtest::ListenLoopback(port);
  ASSERT_GE(listener, 0);
  std::string target = "127.0.0.1::" + std::to_string(port);

  const pid_t java = children.Spawn({"java", "-jar", ORV_APPLET_JAR, target}, {"DISPLAY=" + display});
  ASSERT_GT(java, 0);

  std::vector<uint32_t> picture = Picture();
  std::atomic<bool> served{false};
  std::thread server([&] {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return;
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::string v = "RFB 003.003\n";
    std::vector<uint8_t> o(v.begin(), v.end());
    send(fd, o.data(), o.size(), MSG_NOSIGNAL);
    if (!ReadN(fd, 12)) return;
    o.clear();
    Put(o, 1, 4);  // no authentication
    send(fd, o.data(), o.size(), MSG_NOSIGNAL);
    if (!ReadN(fd, 1)) return;
    std::string name = "Glimra test desk";
    o.clear();
    Put(o, kW, 2);
    Put(o, kH, 2);
    for (int b : {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0}) o.push_back(static_cast<uint8_t>(b));
    Put(o, name.size(), 4);
    o.insert(o.end(), name.begin(), name.end());
    send(fd, o.data(), o.size(), MSG_NOSIGNAL);
    if (!ReadN(fd, 20 + 24 + 10)) return;
    // The whole picture as one RRE rectangle.
    o.clear();
    Put(o, 0, 2);
    Put(o, 1, 2);
    Put(o, 0, 2);
    Put(o, 0, 2);
    Put(o, kW, 2);
    Put(o, kH, 2);
    Put(o, 2, 4);
    Put(o, sizeof(kBoxes) / sizeof(kBoxes[0]), 4);
    PutPixel(o, kBackground);
    for (const Box &b : kBoxes) {
      PutPixel(o, b.rgb);
      Put(o, b.x, 2);
      Put(o, b.y, 2);
      Put(o, b.w, 2);
      Put(o, b.h, 2);
    }
    send(fd, o.data(), o.size(), MSG_NOSIGNAL);
    served = true;
    char sink[256];
    while (recv(fd, sink, sizeof(sink), 0) > 0) {
    }
    close(fd);
  });

  // Look at the screen until the picture shows, for at most a minute.
  Display *dpy = XOpenDisplay(display.c_str());
  EXPECT_NE(dpy, nullptr);
  int sw = 0, sh = 0;
  std::vector<uint32_t> screen;
  int foundX = -1, foundY = -1;
  for (int attempt = 0; dpy && attempt < 300 && foundX < 0; ++attempt) {
    usleep(200000);
    screen = xvfb::ReadRoot(dpy, sw, sh);
    if (screen.empty()) continue;
    for (int y = 0; y + kH <= sh && foundX < 0; ++y)
      for (int x = 0; x + kW <= sw && foundX < 0; ++x) {
        if (screen[y * sw + x] != 0xff00ff) continue;
        bool all = true;
        for (int j = 0; j < kH && all; ++j)
          for (int i = 0; i < kW && all; ++i) all = screen[(y + j) * sw + x + i] == picture[j * kW + i];
        if (all) {
          foundX = x;
          foundY = y;
        }
      }
  }
  if (dpy) XCloseDisplay(dpy);
  EXPECT_TRUE(served);
  EXPECT_GE(foundX, 0) << "the remote desktop never appeared on the screen";
  if (foundX >= 0) {
    int cw = std::min(sw, foundX + kW + 8), ch = std::min(sh, foundY + kH + 8);
    std::vector<uint32_t> crop(cw * ch);
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) crop[y * cw + x] = screen[y * sw + x];
    EXPECT_TRUE(xvfb::SavePng("glimraer-scripted.png", crop, cw, ch));
  }

  kill(java, SIGTERM);  // closes the connection, which ends the server thread
  shutdown(listener, SHUT_RDWR);
  server.join();
  close(listener);
}

}  // namespace
