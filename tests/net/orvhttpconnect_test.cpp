// The HTTP applet server: the main page, the applet files byte for byte, the not-found answers,
// requests that get no answer, and the bounds on a request.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "common/wait.h"
#include "netfixture.h"
#include "orvappletfiles.h"
#include "orvhttpconnect.h"
#include "testnethost.h"

using nettest::LogCapture;

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";
const std::string kNotFound =
    "HTTP/1.0 404 Not found\r\n\r\n<HEAD><TITLE>File Not Found</TITLE></HEAD>\n"
    "<BODY><H1>The requested file could not be found</H1></BODY>\n";
const std::string kNotListening =
    "<HTML><TITLE>ORVEX desktop</TITLE>\n"
    "<BODY>The requested desktop is not configured to accept incoming connections.</BODY>\n</HTML>\n";

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ExpectedDesktopName() {
  char name[128] = {};
  gethostname(name, sizeof(name) - 1);
  if (strcmp(name, "localhost") == 0) return "TALIN";
  std::string lower(name);
  for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower;
}

class HttpServer : public ::testing::Test {
protected:
  void SetUp() override {
    port = nettest::FreePort();
    http.reset(new orvHTTPConnect);
    ASSERT_TRUE(http->Init(&server, port));
  }
  // Sends the request and returns everything the server answers before it closes.
  std::string Ask(const std::string &request) { return nettest::Ask(port, request); }

  LogCapture log;
  TestNetHost server;
  int port = 0;
  std::unique_ptr<orvHTTPConnect> http;
};

TEST_F(HttpServer, MainPageDescribesTheDesktop) {
  std::string expected = kOk + "<HTML><TITLE>ORVEX desktop [" + ExpectedDesktopName() +
                         "]</TITLE>\n<APPLET CODE=glimraer.class ARCHIVE=glimraer.jar WIDTH=1024 HEIGHT=800>\n"
                         "<param name=PORT value=5900></APPLET></HTML>\n";
  EXPECT_EQ(Ask("GET / HTTP/1.0\r\n\r\n"), expected);
  // Headers may end with LF LF, and other header lines are skipped.
  EXPECT_EQ(Ask("GET / HTTP/1.0\nHost: desk\nUser-Agent: probe\n\n"), expected);
  EXPECT_EQ(Ask("GET / HTTP/1.0\r\nHost: desk\r\n\r\n"), expected);
  EXPECT_TRUE(log.Contains("orvhttpconnect : file / requested\n"));
  EXPECT_TRUE(log.Contains("orvhttpconnect : sending main page\n"));
  EXPECT_TRUE(log.Contains("orvhttpconnect : sent page\n"));
}

TEST_F(HttpServer, MainPageOfAServerThatDoesNotListen) {
  server.listening = FALSE;
  EXPECT_EQ(Ask("GET / HTTP/1.0\r\n\r\n"), kOk + kNotListening);
}

// Every file of the table is served with exactly the bytes of the file as built.
TEST_F(HttpServer, AppletFilesAreServedByteForByte) {
  ASSERT_EQ(orvAppletFileCount, 9);
  EXPECT_STREQ(orvAppletFiles[0].path, "/glimraer.jar");
  for (int i = 0; i < orvAppletFileCount; ++i) {
    const orvAppletFile &f = orvAppletFiles[i];
    std::string onDisk =
        FileBytes(i == 0 ? std::string(ORV_APPLET_JAR) : std::string(ORV_APPLET_CLASS_DIR) + (f.path));
    ASSERT_FALSE(onDisk.empty()) << f.path;
    EXPECT_EQ(f.bytes, onDisk.size()) << f.path;
    std::string answer = Ask(std::string("GET ") + f.path + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(answer == kOk + onDisk) << f.path << ": " << answer.size() << " bytes";
  }
  EXPECT_TRUE(log.Contains("orvhttpconnect : file successfully sent\n"));
}

struct Unanswered {
  const char *request;
  const char *expected;
};

TEST_F(HttpServer, NotFoundAndUnansweredRequests) {
  const Unanswered cases[] = {
      {"GET /index.html HTTP/1.0\r\n\r\n", kNotFound.c_str()},
      {"GET /GLIMRAER.JAR HTTP/1.0\r\n\r\n", kNotFound.c_str()},
      {"GET /glimraer.jar/ HTTP/1.0\r\n\r\n", kNotFound.c_str()},
      {"GET //glimraer.jar HTTP/1.0\r\n\r\n", kNotFound.c_str()},
      {"GET /../glimraer.jar HTTP/1.0\r\n\r\n", kNotFound.c_str()},
      {"HEAD / HTTP/1.0\r\n\r\n", ""},
      {"POST / HTTP/1.0\r\n\r\n", ""},
      {"get / HTTP/1.0\r\n\r\n", ""},
      {"GET\r\n\r\n", ""},
      {"GET / HTTP/1.0\r\n", ""},  // the peer ends sending before the headers end
      {"", ""},
  };
  for (const Unanswered &c : cases) EXPECT_EQ(Ask(c.request), c.expected) << c.request;
}

TEST_F(HttpServer, PathWithoutSlashIsRefusedAndLogged) {
  orvlog.SetLevel(0);
  EXPECT_EQ(Ask("GET index.html HTTP/1.0\r\n\r\n"), kNotFound);
  EXPECT_TRUE(log.Contains("orvhttpconnect : filename didn't begin with '/'\n"));
}

// An overlong request line is cut, its rest counts against the header bytes; the server goes on serving.
TEST_F(HttpServer, OverlongRequestLineAndHeadersGetNoAnswer) {
  EXPECT_EQ(Ask("GET /" + std::string(5000, 'a') + " HTTP/1.0\r\n\r\n"), kNotFound);
  EXPECT_EQ(Ask("GET / HTTP/1.0\r\n" + std::string(20000, 'h') + "\r\n\r\n"), "");
  EXPECT_TRUE(log.Contains("orvhttpconnect : request headers too long\n"));
  EXPECT_EQ(Ask("GET /index.html HTTP/1.0\r\n\r\n"), kNotFound);
}

// A peer trickling header bytes, each well within the per-read time-out, is cut off when the time for
// the whole request is spent, without an answer, and the server serves the next connection.
TEST_F(HttpServer, TricklingRequestIsCutOffByTheRequestDeadline) {
  int fd = nettest::ConnectTo("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  nettest::SendText(fd, "GET / HTTP/1.0\r\n");
  timeval tv{0, 250000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string answer;
  int sent = 0;
  for (;;) {
    nettest::SendText(fd, "x");
    ++sent;
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) answer.append(buf, static_cast<size_t>(n));
    if (n == 0) break;  // closed by the server
    ASSERT_LT(sent, 400) << "the server never ended the request";
  }
  close(fd);
  EXPECT_EQ(answer, "");
  EXPECT_LT(sent, orvHTTPConnectThread::kMaxHeaderBytes);
  EXPECT_TRUE(log.Contains("orvhttpconnect : request not complete in time\n"));
  EXPECT_EQ(Ask("GET /index.html HTTP/1.0\r\n\r\n"), kNotFound);
}

TEST_F(HttpServer, DestructionEndsTheThread) {
  EXPECT_EQ(Ask("GET / HTTP/1.0\r\n\r\n").substr(0, kOk.size()), kOk);
  http.reset();
  EXPECT_TRUE(log.Contains("orvhttpconnect : started HTTP server thread\n"));
  EXPECT_TRUE(log.Contains("orvhttpconnect : quitting HTTP server thread\n"));
  EXPECT_EQ(nettest::ConnectTo("127.0.0.1", port), -1);
}

// Destruction while a connection is being served that has sent nothing, or only part of its request:
// the served connection is shut down, so the destruction does not wait for its read time-out, the peer
// gets no answer, and the thread ends.
TEST_F(HttpServer, DestructionDoesNotWaitForASilentConnection) {
  const char *const partial[] = {"", "GET / HT", "GET / HTTP/1.0\r\nHost: x\r\n"};
  // How often a line is in the log so far; each case adds one of each line it waits for.
  auto count = [this](const std::string &line) {
    const std::string text = log.Text();
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  int served = 0;
  for (const char *sent : partial) {
    SCOPED_TRACE(std::string("sent \"") + sent + "\"");
    if (!http) {
      port = nettest::FreePort();
      http.reset(new orvHTTPConnect);
      ASSERT_TRUE(http->Init(&server, port));
    }
    int fd = nettest::ConnectTo("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    nettest::SendText(fd, sent);
    ++served;
    // The thread has taken the connection and waits for the rest of the request.
    orvtest::WaitFor([&] { return count("orvhttpconnect : HTTP client connected\n") >= served; }, 10000);
    ASSERT_EQ(count("orvhttpconnect : HTTP client connected\n"), served);
    std::future<void> gone = std::async(std::launch::async, [this] { http.reset(); });
    // Well below the read time-out, which is what the destruction would wait for otherwise.
    const auto bound = std::chrono::milliseconds(orvHTTPConnectThread::kTimeoutMillis / 2);
    ASSERT_EQ(gone.wait_for(bound), std::future_status::ready) << "destruction waited for the silent peer";
    gone.get();
    EXPECT_EQ(nettest::ReadToEnd(fd), "");
    close(fd);
    EXPECT_EQ(count("orvhttpconnect : quitting HTTP server thread\n"), served);
    EXPECT_FALSE(log.Contains("orvhttpconnect : request not complete in time\n"));
  }
}

TEST(HttpServerInit, FailsOnAPortInUse) {
  TestNetHost server;
  int port = nettest::FreePort();
  orvHTTPConnect first, second;
  ASSERT_TRUE(first.Init(&server, port));
  EXPECT_FALSE(second.Init(&server, port));
}

}  // namespace
