// A scripted RFB server on loopback for the viewer tests, and a recorder of what the connection reports.
#ifndef TESTS_VIEWER_SCRIPTED_H
#define TESTS_VIEWER_SCRIPTED_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "glimraproto.h"
#include "wire.h"

class ScriptedServer {
public:
  // receiveBuffer > 0 makes the server's receive buffer small, so that large writes of the client block
  // part-way.
  explicit ScriptedServer(int receiveBuffer = 0) {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(lfd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(lfd_, 4);
    socklen_t len = sizeof a;
    getsockname(lfd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~ScriptedServer() {
    if (fd_ >= 0) close(fd_);
    close(lfd_);
  }
  int Port() const { return port_; }
  std::string HostText() const { return "127.0.0.1:" + std::to_string(port_); }
  bool Accept() {
    timeval tv = {10, 0};
    setsockopt(lfd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (fd_ >= 0) close(fd_);
    fd_ = accept(lfd_, nullptr, nullptr);
    if (fd_ < 0) return false;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
  }
  bool Read(void *p, size_t n) {
    uint8_t *b = static_cast<uint8_t *>(p);
    while (n) {
      ssize_t got = recv(fd_, b, n, 0);
      if (got <= 0) return false;
      b += got;
      n -= size_t(got);
    }
    return true;
  }
  std::vector<uint8_t> Read(size_t n) {
    std::vector<uint8_t> v(n);
    if (!Read(v.data(), n)) v.clear();
    return v;
  }
  bool Write(const std::vector<uint8_t> &b) {
    return send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
  }
  bool Write(const Wire &w) { return Write(w.b); }
  // True when bytes from the client wait unread.
  bool Pending() {
    uint8_t c;
    return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }
  int Descriptor() const { return fd_; }

private:
  int lfd_ = -1, fd_ = -1, port_ = 0;
};

class Recorder : public glimra::ConnectionEvents {
public:
  void Fatal(const std::string &text) override { Add("fatal:" + text); }
  void AuthRequest(uint8_t challenge[16]) override {
    Add("auth");
    if (onAuth) onAuth(challenge);
  }
  void Setup(int w, int h, const std::string &name) override {
    Add("setup:" + std::to_string(w) + "x" + std::to_string(h) + ":" + name);
  }
  void Bell() override { Add("bell"); }
  void CutText(std::string text) override { Add("cut:" + text); }
  void Invalidate(int x, int y, int w, int h) override {
    Add("inv:" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," + std::to_string(h));
  }
  bool Minimized() override { return minimized; }
  void Resized(int w, int h) override { Add("resized:" + std::to_string(w) + "x" + std::to_string(h)); }
  // "cursor:WxH@x,y:" then each pixel's colour (6 hex digits) where the mask has it, "-" elsewhere.
  void CursorShape(int w, int h, int x, int y, std::vector<uint32_t> rgb, std::vector<uint8_t> mask) override {
    std::string e = "cursor:" + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(x) + "," +
                    std::to_string(y) + ":";
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        char hex[8];
        snprintf(hex, sizeof hex, "%06x", (unsigned)rgb[size_t(r) * w + c]);
        e += (mask[size_t(r) * ((w + 7) / 8) + c / 8] >> (7 - c % 8)) & 1 ? std::string(hex) + " "
                                                                          : std::string("- ");
      }
    Add(e);
  }

  // Waits until an event with this text (or prefix ending in '*') has been recorded.
  bool WaitFor(const std::string &what, int ms = 10000) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return Has(what); });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> l(m_);
    return events_;
  }
  std::string FatalText() {
    std::lock_guard<std::mutex> l(m_);
    for (auto &e : events_)
      if (e.rfind("fatal:", 0) == 0) return e.substr(6);
    return "";
  }

  std::function<void(uint8_t *)> onAuth;
  std::atomic<bool> minimized{false};

private:
  void Add(const std::string &e) {
    std::lock_guard<std::mutex> l(m_);
    events_.push_back(e);
    cv_.notify_all();
  }
  bool Has(const std::string &what) const {
    for (auto &e : events_) {
      if (!what.empty() && what.back() == '*') {
        if (e.compare(0, what.size() - 1, what, 0, what.size() - 1) == 0) return true;
      } else if (e == what) {
        return true;
      }
    }
    return false;
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// The server side of a handshake without authentication, up to the ServerInit.
inline Wire ServerHello(int w, int h, const std::string &name = "desk", const char *version = "RFB 003.003\n") {
  Wire s;
  s.Text(version).U32(1);
  s.U16(w).U16(h).U8(32).U8(24).U8(0).U8(1).U16(255).U16(255).U16(255).U8(16).U8(8).U8(0).U8(0).U8(0).U8(0);
  s.U32(static_cast<uint32_t>(name.size())).Text(name);
  return s;
}

#endif
