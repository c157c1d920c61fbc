// TLS under the RFB byte stream: anonymous and X.509 handshakes between the two ends of a socket pair,
// certificates made at test time (verified, wrong host, untrusted issuer, a key others may read), what a
// listener on the wire sees, read time-outs and a shutdown from another thread.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "orvsocket.h"
#include "orvsockstream.h"
#include "orvtls.h"

namespace {

// A stream that keeps a copy of every byte that passes through it, both ways.
class Recorder : public OrvStream {
public:
  explicit Recorder(OrvStream *lower, std::string *wire) : lower(lower), wire(wire) {}
  ~Recorder() override { delete lower; }
  BOOL ReadAll(char *b, int n) override {
    BOOL ok = lower->ReadAll(b, n);
    if (ok) wire->append(b, size_t(n));
    return ok;
  }
  int ReadSome(char *b, int n) override {
    int got = lower->ReadSome(b, n);
    if (got > 0) wire->append(b, size_t(got));
    return got;
  }
  BOOL SendAll(const char *b, int n) override {
    wire->append(b, size_t(n));
    return lower->SendAll(b, n);
  }
  BOOL SetTimeout(ULONG ms) override { return lower->SetTimeout(ms); }
  BOOL Shutdown() override { return lower->Shutdown(); }
  BOOL Close() override { return lower->Close(); }
  const char *GetPeerName() override { return lower->GetPeerName(); }
  const char *GetSockName() override { return lower->GetSockName(); }
  int Descriptor() override { return lower->Descriptor(); }

private:
  OrvStream *lower;
  std::string *wire;
};

class TlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvtls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::string error;
    ASSERT_TRUE(orvtls::MakeSelfSigned("orvex.test", Path("cert.pem").c_str(), Path("key.pem").c_str(), 2, error))
        << error;
    ASSERT_TRUE(
        orvtls::MakeSelfSigned("orvex.test", Path("other.pem").c_str(), Path("otherkey.pem").c_str(), 2, error))
        << error;
  }
  void TearDown() override { system(("rm -rf " + dir).c_str()); }
  std::string Path(const char *name) const { return dir + "/" + name; }

  // Runs both handshakes on a fresh socket pair; the server end's bytes are recorded into wire.
  void Pair(const orvtls::ServerContext &context, orvtls::Mode mode, const orvtls::ClientOptions &options) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    OrvStream *serverEnd = new Recorder(new OrvSocketStream(new OrvSocket(fds[0])), &wire);
    OrvStream *clientEnd = new OrvSocketStream(new OrvSocket(fds[1]));
    serverEnd->SetTimeout(10000);
    clientEnd->SetTimeout(10000);
    auto accepted = std::async(
        std::launch::async, [&, serverEnd] { return OrvTlsStream::Accept(serverEnd, context, mode, serverError); });
    client.reset(OrvTlsStream::Connect(clientEnd, mode, options, clientError));
    server.reset(accepted.get());  // after a failed client the server sees the connection end
  }

  std::string dir, wire, serverError, clientError;
  std::unique_ptr<OrvTlsStream> server, client;
};

// Both directions carry the bytes; none of them is visible on the wire.
void ExpectPrivateExchange(OrvTlsStream &server, OrvTlsStream &client, const std::string &wire) {
  const std::string hello = "RFB 003.008\nsecret screen bytes";
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char("ABCDEFGH"[i % 8]);
  auto sent = std::async(std::launch::async, [&] {
    return server.SendAll(hello.data(), int(hello.size())) && server.SendAll(big.data(), int(big.size()));
  });
  std::string got(hello.size(), '\0'), gotBig(big.size(), '\0');
  ASSERT_TRUE(client.ReadAll(&got[0], int(got.size())));
  ASSERT_TRUE(client.ReadAll(&gotBig[0], int(gotBig.size())));
  ASSERT_TRUE(sent.get());
  EXPECT_EQ(got, hello);
  EXPECT_EQ(gotBig, big);
  char answer[5] = {};
  ASSERT_TRUE(client.SendAll("pong", 4));
  ASSERT_TRUE(server.ReadAll(answer, 4));
  EXPECT_STREQ(answer, "pong");
  EXPECT_GT(wire.size(), big.size());
  EXPECT_EQ(wire.find("RFB 003"), std::string::npos);
  EXPECT_EQ(wire.find("secret"), std::string::npos);
  EXPECT_EQ(wire.find("ABCDEFGHABCD"), std::string::npos);
  EXPECT_EQ(wire.find("pong"), std::string::npos);
}

}  // namespace

TEST_F(TlsTest, AnonymousUsesAnAnonymousSuiteOverTls12) {
  orvtls::ServerContext context;
  Pair(context, orvtls::Anonymous, {});
  ASSERT_TRUE(client) << clientError;
  ASSERT_TRUE(server) << serverError;
  EXPECT_EQ(client->Description(), "TLSv1.2 ADH-AES128-GCM-SHA256");
  ExpectPrivateExchange(*server, *client, wire);
}

TEST_F(TlsTest, CertificateVerifiedByTheClient) {
  orvtls::ServerContext context;
  std::string error;
  ASSERT_TRUE(context.LoadCertificate(Path("cert.pem").c_str(), Path("key.pem").c_str(), error)) << error;
  Pair(context, orvtls::X509, {Path("cert.pem"), "orvex.test"});
  ASSERT_TRUE(client) << clientError;
  ASSERT_TRUE(server) << serverError;
  EXPECT_EQ(client->Description().substr(0, 7), "TLSv1.3");
  ExpectPrivateExchange(*server, *client, wire);
}

TEST_F(TlsTest, CertificatesThatDoNotVerifyEndTheHandshakeWithTheReason) {
  orvtls::ServerContext context;
  std::string error;
  ASSERT_TRUE(context.LoadCertificate(Path("cert.pem").c_str(), Path("key.pem").c_str(), error)) << error;
  struct Case {
    std::string ca, host, reason;
  } cases[] = {
      {Path("cert.pem"), "elsewhere.test", "hostname mismatch"},
      {Path("other.pem"), "orvex.test", "self-signed certificate"},
      {"", "orvex.test", "self-signed certificate"},  // the system's store does not know it either
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.host + " " + k.ca);
    wire.clear();
    Pair(context, orvtls::X509, {k.ca, k.host});
    EXPECT_FALSE(client);
    EXPECT_FALSE(server);
    EXPECT_NE(clientError.find("did not verify: "), std::string::npos) << clientError;
    EXPECT_NE(clientError.find(k.reason), std::string::npos) << clientError;
  }
}

TEST_F(TlsTest, KeyFilesOthersMayReadAreRefused) {
  orvtls::ServerContext context;
  std::string error;
  ASSERT_EQ(chmod(Path("key.pem").c_str(), 0640), 0);
  EXPECT_FALSE(context.LoadCertificate(Path("cert.pem").c_str(), Path("key.pem").c_str(), error));
  EXPECT_NE(error.find("owner"), std::string::npos) << error;
  EXPECT_FALSE(context.HasCertificate());
  // A key that is not the certificate's.
  EXPECT_FALSE(context.LoadCertificate(Path("cert.pem").c_str(), Path("otherkey.pem").c_str(), error));
  EXPECT_NE(error.find("does not match"), std::string::npos) << error;
  EXPECT_FALSE(context.LoadCertificate(Path("missing.pem").c_str(), Path("otherkey.pem").c_str(), error));
  struct stat st;
  ASSERT_EQ(stat(Path("otherkey.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // as the maker left it
}

TEST_F(TlsTest, ReadTimeOutAndShutdownFromAnotherThread) {
  orvtls::ServerContext context;
  Pair(context, orvtls::Anonymous, {});
  ASSERT_TRUE(client && server);
  server->SetTimeout(200);
  char byte;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server->ReadSome(&byte, 1), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // A blocked read ends when another thread shuts the stream; a write after it fails.
  server->SetTimeout(0);
  auto blocked = std::async(std::launch::async, [&] { return server->ReadAll(&byte, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server->Shutdown();
  EXPECT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(server->SendAll("x", 1));
}

TEST(TlsTool, MakesACertificateAndAnOwnerOnlyKey) {
  char pattern[] = "/tmp/orvmkcert-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string command =
      std::string(ORVMKCERT) + " 10.1.2.3 " + dir + "/c.pem " + dir + "/k.pem 30 >/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  orvtls::ServerContext context;
  std::string error;
  EXPECT_TRUE(context.LoadCertificate((dir + "/c.pem").c_str(), (dir + "/k.pem").c_str(), error)) << error;
  EXPECT_NE(system((std::string(ORVMKCERT) + " onlyhost 2>/dev/null").c_str()), 0);
  system(("rm -rf " + dir).c_str());
}
