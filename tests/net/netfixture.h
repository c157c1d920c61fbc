// Shared helpers of the network tests: a log captured to a file, free ports, plain client sockets and an
// HTTP request answered.
#ifndef TESTS_NET_NETFIXTURE_H
#define TESTS_NET_NETFIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/loopback.h"
#include "orvlog.h"

namespace nettest {

// Sends the log of this test process, at every level, to a file of its own.
class LogCapture {
public:
  LogCapture() : path("/tmp/orvnet-test-" + std::to_string(getpid()) + ".log") {
    orvlog.SetMode(0);
    unlink(path.c_str());
    orvlog.SetFile(path.c_str(), true);
    orvlog.SetLevel(10);
    orvlog.SetMode(OrvLog::ModeFile);
  }
  ~LogCapture() {
    orvlog.SetMode(0);
    unlink(path.c_str());
  }
  std::string Text() const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Contains(const std::string &line) const { return Text().find(line) != std::string::npos; }

private:
  std::string path;
};

using orvtest::FreePort;

// A plain blocking client socket connected to address:port (IPv4 or IPv6), or -1.
inline int ConnectTo(const char *address, int port) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(sockaddr_in);
  if (std::string(address).find(':') != std::string::npos) {
    auto &b = reinterpret_cast<sockaddr_in6 &>(storage);
    b.sin6_family = AF_INET6;
    b.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, address, &b.sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto &a = reinterpret_cast<sockaddr_in &>(storage);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
  }
  int fd = socket(storage.ss_family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline void SendText(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Everything the peer sends until it closes.
inline std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Sends the request to the server on the loopback port and returns everything it answers before it
// closes.
inline std::string Ask(int port, const std::string &request, const char *address = "127.0.0.1") {
  int fd = ConnectTo(address, port);
  if (fd < 0) return "<no connection>";
  SendText(fd, request);
  shutdown(fd, SHUT_WR);
  std::string answer = ReadToEnd(fd);
  close(fd);
  return answer;
}

}  // namespace nettest

#endif
