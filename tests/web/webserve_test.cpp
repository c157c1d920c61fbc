// The browser viewer's HTTP answers over a socket pair: the page for /web/, each module with its content
// type and length, /web sent on to /web/, and no answer for what the table does not hold.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "orvsocket.h"
#include "orvwebserve.h"

namespace {

// The whole answer the server sends for a path, and whether it answered.
std::pair<bool, std::string> Serve(const char *path) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  bool answered;
  {
    OrvSocket sock(fds[0]);
    answered = orvSendWebFile(&sock, path);
  }
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = recv(fds[1], buf, sizeof(buf), 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[1]);
  return {answered, out};
}

std::string ReadFile(const std::string &name) {
  std::ifstream in(std::string(ORV_WEB_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WebServe, FilesWithTheirTypeAndLength) {
  const std::pair<const char *, const char *> cases[][2] = {
      {{"/web/", "index.html"}, {"text/html", ""}},
      {{"/web/index.html", "index.html"}, {"text/html", ""}},
      {{"/web/rfb.js", "rfb.js"}, {"text/javascript", ""}},
      {{"/web/pako_inflate.min.js", "pako_inflate.min.js"}, {"text/javascript", ""}},
      {{"/web/viewer.css", "viewer.css"}, {"text/css", ""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c[0].first);
    auto [answered, out] = Serve(c[0].first);
    ASSERT_TRUE(answered);
    const std::string body = ReadFile(c[0].second);
    ASSERT_FALSE(body.empty());
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(c[1].first) +
                             "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nCache-Control: no-cache\r\n\r\n";
    EXPECT_EQ(out, head + body);
  }
}

TEST(WebServe, DirectoryWithoutSlashAndUnknownPaths) {
  auto moved = Serve("/web");
  EXPECT_TRUE(moved.first);
  EXPECT_EQ(moved.second.rfind("HTTP/1.0 301 ", 0), 0u);
  EXPECT_NE(moved.second.find("\r\nLocation: /web/\r\n"), std::string::npos);
  for (const char *path : {"/web/nothing.js", "/web/../web/index.html", "/web//index.html", "/web/INDEX.HTML"}) {
    auto r = Serve(path);
    EXPECT_FALSE(r.first) << path;
    EXPECT_EQ(r.second, "") << path;
  }
  EXPECT_TRUE(orvIsWebPath("/web/x"));
  EXPECT_FALSE(orvIsWebPath("/webx"));
  EXPECT_FALSE(orvIsWebPath("/"));
}

}  // namespace
