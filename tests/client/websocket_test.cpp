// RFB over a WebSocket on the HTTP port: the same updates and the same admission as a TCP client (host
// filter, blacklist shared with TCP, handshake time-out), the answers to malformed or misplaced upgrades,
// the setting that turns it off, and an HTTP thread that stays free while browsers are connected.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client/serverfixture.h"

using namespace srvtest;

static ::testing::Environment *const workstation = ::testing::AddGlobalTestEnvironment(new Workstation);

namespace {

const char kRejected[] = "Your connection has been rejected.";

// What the HTTP port answers to a request: the whole answer as text.
std::string Ask(int port, const std::string &request) {
  RfbTestClient c;
  if (!c.Connect(port, "127.0.0.1", 5000) || !c.Write(request.data(), request.size())) return "";
  std::string answer;
  char ch;
  while (c.Read(&ch, 1)) answer += ch;
  return answer;
}

std::string Upgrade(const std::string &path, const std::string &version = "13") {
  return "GET " + path +
         " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: " +
         version + "\r\n\r\n";
}

}  // namespace

class WebSocketTest : public ServerTest {
protected:
  void SetUp() override {
    ServerTest::SetUp();
    // The HTTP port is the RFB port less 100, which another program may hold.
    for (int attempt = 0; attempt < 5 && !server->SetHTTPEnabled(TRUE); ++attempt) {
      server->SetListening(FALSE);
      port = orvtest::ListenOnFreePort(*server);
    }
    ASSERT_TRUE(server->IsHTTPEnabled());
    http = port - 100;
  }
  bool ConnectWs(RfbTestClient &c, const char *password = nullptr, const char *path = "/websocket") {
    return c.ConnectWebSocket(http, path) && c.Handshake(password, true);
  }
  int http = 0;
};

TEST_F(WebSocketTest, UpdatesEqualThoseOverTcp) {
  uint32_t colour = 0x123456;
  for (const char *path : {"/websocket", "/"}) {
    RfbTestClient ws, tcp;
    ASSERT_TRUE(ConnectWs(ws, nullptr, path)) << path << ": " << ws.upgradeAnswer;
    EXPECT_NE(ws.upgradeAnswer.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos);
    EXPECT_NE(ws.upgradeAnswer.find("\r\nSec-WebSocket-Protocol: binary\r\n"), std::string::npos);
    ASSERT_TRUE(Connect(tcp));
    for (int32_t encoding : {0, 5, 16}) {
      for (RfbTestClient *c : {&ws, &tcp}) {
        ASSERT_TRUE(c->SetEncodings({1, encoding}));
        ASSERT_TRUE(c->RequestFull(false));
        ASSERT_TRUE(c->ReadUpdate());
      }
      for (int y = 0; y < ws.height; y++)
        for (int x = 0; x < ws.width; x++) ASSERT_EQ(ws.PixelAt(x, y), tcp.PixelAt(x, y)) << x << "," << y;
    }
    // A change reaches both; the WebSocket client's input reaches the server. The colour differs in each
    // round: the last round's clients may leave after this round's have come, so the desktop and its
    // picture can be the same ones, and the same paint again would be no change.
    ws.RequestFull(true);
    tcp.RequestFull(true);
    server->Memory()->Paint(rfb::Rect(3, 4, 20, 30), colour);
    colour += 0x111111;
    ASSERT_TRUE(ws.ReadUpdate());
    ASSERT_TRUE(tcp.ReadUpdate());
    EXPECT_EQ(ws.PixelAt(10, 10), tcp.PixelAt(10, 10));
    ASSERT_TRUE(ws.CutText("from the browser"));
    EXPECT_TRUE(WaitFor([&] {
      auto clip = server->Memory()->Clipboard();
      return !clip.empty() && clip.back() == "from the browser";
    }));
    EXPECT_EQ(server->CountAuthClients(), 2);
  }
}

TEST_F(WebSocketTest, MalformedAndMisplacedUpgrades) {
  EXPECT_EQ(Ask(http, Upgrade("/websocket", "8")).rfind("HTTP/1.1 400 ", 0), 0u);
  EXPECT_EQ(Ask(http, "GET /websocket HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
                .rfind("HTTP/1.1 400 ", 0),
            0u);
  EXPECT_EQ(Ask(http, Upgrade("/web/index.html")).rfind("HTTP/1.0 404 ", 0), 0u);
  EXPECT_EQ(server->CountUnauthClients() + server->CountAuthClients(), 0);
  // A plain GET is served as before.
  EXPECT_EQ(Ask(http, "GET / HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200 OK\r\n\r\n<HTML><TITLE>ORVEX desktop", 0), 0u);
}

TEST_F(WebSocketTest, TheSettingTurnsItOff) {
  server->SetWebSocketsEnabled(FALSE);
  const std::string answer = Ask(http, Upgrade("/websocket"));
  EXPECT_EQ(answer.find("101"), std::string::npos) << answer;
  EXPECT_EQ(server->CountUnauthClients(), 0);
  server->SetWebSocketsEnabled(TRUE);
  RfbTestClient ws;
  EXPECT_TRUE(ConnectWs(ws));
}

TEST_F(WebSocketTest, AdmissionAsForTcp) {
  server->SetHostFilter("-127.0.0.1");
  {
    RfbTestClient ws;
    ASSERT_TRUE(ws.ConnectWebSocket(http));
    EXPECT_FALSE(ws.Handshake());
    EXPECT_EQ(ws.lastType, 0u);
    EXPECT_EQ(ws.lastReason, kRejected);
  }
  server->SetHostFilter("");
  // Six failed handshakes over WebSockets block the address for TCP too.
  SetPassword("right");
  server->SetAuthRequired(TRUE);
  for (int i = 0; i < 6; i++) {
    RfbTestClient ws;
    EXPECT_FALSE(ConnectWs(ws, "wrong")) << i;
  }
  RfbTestClient tcp;
  EXPECT_FALSE(Connect(tcp, "right"));
  EXPECT_EQ(tcp.lastType, 0u);
  EXPECT_EQ(tcp.lastReason, kRejected);
}

// A browser over ::1 reaches the HTTP server's IPv6 side and is admitted under its IPv6 address.
TEST_F(WebSocketTest, OverIPv6AsOverIPv4) {
  ORVTEST_NEED_IPV6();
  struct Case {
    const char *filter;
    bool admitted;
  } cases[] = {{"-[::1]", false}, {"-:+[::1]", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.filter);
    server->SetHostFilter(c.filter);
    RfbTestClient ws;
    ASSERT_TRUE(ws.ConnectWebSocket(http, "/websocket", "::1"));
    EXPECT_EQ(ws.Handshake(), c.admitted);
    EXPECT_EQ(ws.lastReason, c.admitted ? "" : kRejected);
  }
}

TEST_F(WebSocketTest, TheHttpThreadStaysFreeWhileBrowsersAreConnected) {
  // Silent upgraded connections sit in their own handshakes; the page is still served at once.
  std::vector<std::unique_ptr<RfbTestClient>> silent;
  for (int i = 0; i < 3; i++) {
    silent.emplace_back(new RfbTestClient);
    ASSERT_TRUE(silent.back()->ConnectWebSocket(http));
  }
  EXPECT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 3; }));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(http, "GET /web/ HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  silent.clear();
  EXPECT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 0; }));
}

// Clients over both transports join while the screen changes, each takes its updates, then all leave.
TEST_F(WebSocketTest, ManyClientsJoinAndLeave) {
  RfbTestClient keeper;  // keeps the desktop while the others come and go
  ASSERT_TRUE(Connect(keeper));
  for (int round = 0; round < 3; round++) {
    std::vector<std::unique_ptr<RfbTestClient>> clients(8);
    std::vector<std::thread> threads;
    std::atomic<int> updated{0};
    for (int t = 0; t < 8; t++)
      threads.emplace_back([&, t] {
        // Eight connections at once overflow the listener's short backlog; on a loaded machine the
        // retried SYN can miss a client's connect time-out, so a client tries again, as a user would, each
        // try from an address of its own, so that one slow try does not count against the others.
        bool joined = false;
        for (int attempt = 0; attempt < 3 && !joined; attempt++) {
          clients[t].reset(new RfbTestClient);
          clients[t]->source = "127.0.0." + std::to_string(10 + 24 * attempt + 8 * round + t);
          joined = t % 2 ? ConnectWs(*clients[t]) : Connect(*clients[t]);
        }
        if (!joined) return;
        RfbTestClient &c = *clients[t];
        if (!c.SetEncodings({t % 4 < 2 ? 16 : 5}) || !c.RequestFull(false) || !c.ReadUpdate()) return;
        for (int i = 0; i < 3; i++)
          if (!c.RequestFull(true) || !c.ReadUpdate()) return;
        updated++;
      });
    // Changes go on until every client has its updates (slow under the sanitizers), for 60 s at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; updated < 8 && std::chrono::steady_clock::now() < end; i++) {
      server->Memory()->Paint(rfb::Rect(i % 50, i % 40, i % 50 + 8, i % 40 + 8), 0x010101u * (unsigned)i);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(updated, 8) << "round " << round;
    clients.clear();
    EXPECT_TRUE(WaitFor([&] { return server->CountAuthClients() + server->CountUnauthClients() == 1; }));
  }
}
