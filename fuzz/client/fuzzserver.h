// The fuzz targets' server: a real orvServer with a small desktop in memory, fed one connection per input
// over a socket pair. The input is written as the client's bytes; whatever the server sends is read and
// dropped; the run ends when the server has removed the connection.
#ifndef FUZZ_CLIENT_FUZZSERVER_H
#define FUZZ_CLIENT_FUZZSERVER_H

#define INCL_WIN
#include <os2.h>
#include <os2emu.h>

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "orvbuffer.h"
#include "orvdesktop.h"
#include "orvlog.h"
#include "orvserver.h"
#include "orvsocket.h"

namespace fuzzsrv {

class MemoryDesktop : public orvDesktop {
public:
  static const int kWidth = 48, kHeight = 32;
  MemoryDesktop() : screen(kWidth * kHeight * 4) {
    for (size_t i = 0; i < screen.size(); i++) screen[i] = (uint8_t)(i * 37);
  }
  BOOL Init(orvDesktopHost *) override {
    m_bmrect = rfb::Rect(0, 0, kWidth, kHeight);
    if (!m_buffer.AttachScreen(this)) return FALSE;
    rfb::Region all(m_bmrect), changed;
    m_buffer.CaptureRegion(all);
    m_buffer.DetectChanges(changed, all);
    return TRUE;
  }
  void DescribeScreen(ServerInitRecord &info) override {
    info.framebufferWidth = kWidth;
    info.framebufferHeight = kHeight;
    PixelFormat f{};
    f.bitsPerPixel = 32;
    f.depth = 32;
    f.trueColour = 1;
    f.redMax = f.greenMax = f.blueMax = 255;
    f.redShift = 16;
    f.greenShift = 8;
    info.format = f;
  }
  unsigned FrameBufferSize() override { return (unsigned)screen.size(); }
  void CaptureRect(const rfb::Rect &r, uint8_t *buffer, unsigned size) override {
    if (!r.enclosed_by(rfb::Rect(0, 0, kWidth, kHeight)) || size < screen.size()) abort();
    for (int y = r.top; y < r.bottom; y++)
      memcpy(buffer + (y * kWidth + r.left) * 4, &screen[(y * kWidth + r.left) * 4], r.width() * 4);
  }
  void RenderPointer(uint8_t *, unsigned) override {}
  rfb::Rect PointerRect() override { return rfb::Rect(); }
  void QueueCheckRect(const rfb::Rect &r) override {
    if (!r.enclosed_by(rfb::Rect(0, 0, kWidth, kHeight))) abort();  // requests must arrive clipped
  }
  void WakeForUpdate() override {}
  void SetClipboardText(const char *) override {}

  std::vector<uint8_t> screen;
};

class Server : public orvServer {
public:
  // Clients end while this class's overrides still exist.
  ~Server() override { Shutdown(); }

protected:
  orvDesktop *NewDesktop() override { return new MemoryDesktop; }
};

inline Server *Start() {
  orvlog.SetLevel(-1);
  char dir[] = "/tmp/fuzz-client-XXXXXX";
  if (!mkdtemp(dir)) abort();
  Os2EmuSetConfig("OS2_RUNTIME", dir);
  Os2EmuSetConfig("OS2_DISPLAY", "headless");
  Os2EmuSetConfig("OS2_SCREEN", "64x48x32");
  if (!Os2EmuStart()) abort();
  Server *s = new Server;
  s->SetQuerySetting(2);
  s->SetLoopbackAllowed(TRUE);
  return s;
}

// Runs one connection with the given client bytes.
inline void Run(Server &server, const uint8_t *data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  if (server.AddClient(new OrvSocket(sv[0]), FALSE, TRUE) < 0) abort();
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  bool open = true;
  uint8_t scratch[65536];
  while (open) {
    if (written == size) {
      shutdown(sv[1], SHUT_WR);
      written = size + 1;
    }
    pollfd p{sv[1], (short)(POLLIN | (written < size ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = recv(sv[1], scratch, sizeof(scratch), 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) open = false;
    }
    if (open && written < size && (p.revents & POLLOUT)) {
      ssize_t n = send(sv[1], data + written, size - written, MSG_NOSIGNAL);
      if (n > 0)
        written += (size_t)n;
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        written = size;
    }
  }
  close(sv[1]);
  while (server.CountAuthClients() + server.CountUnauthClients() > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace fuzzsrv

#endif
