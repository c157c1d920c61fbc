// An orvServer listening on a free loopback port. A port that was free when picked may be taken by
// another test program before the server binds it, so a few picks are tried.
#ifndef TESTS_COMMON_SERVERPORT_H
#define TESTS_COMMON_SERVERPORT_H

#include <gtest/gtest.h>

#include <memory>

#include "common/loopback.h"
#include "orvserver.h"
#include "password.h"

namespace orvtest {

// Makes the server listen on a fixed port of the system's choosing; the port, or 0 when none could be
// had.
inline int ListenOnFreePort(orvServer &server) {
  server.SetAutoPortSelect(FALSE);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreePort();
    if (port == 0) continue;
    server.SetPort(port);
    if (server.SetListening(TRUE)) return port;
  }
  return 0;
}

// For each test a real orvServer listening on a free loopback port with loopback connections allowed,
// and a password only when the fixture or the test asks for one.
class LoopbackServerTest : public ::testing::Test {
protected:
  // With a password, clients must give it from the start.
  explicit LoopbackServerTest(const char *password = nullptr) : password_(password) {}

  void SetUp() override {
    server.reset(new orvServer);
    server->SetLoopbackAllowed(TRUE);
    server->SetAuthRequired(FALSE);
    if (password_) RequirePassword(password_);
    port = ListenOnFreePort(*server);
    ASSERT_NE(port, 0) << "no free port to listen on";
  }
  void TearDown() override {
    if (server) server->Shutdown();  // every client thread gone before destruction begins
    server.reset();
  }

  // From now on clients must give this password.
  void RequirePassword(const char *clear) {
    uint8_t stored[8];
    orvdes::EncryptPassword(clear, stored);
    server->SetPassword(stored);
    orvdes::Wipe(stored, sizeof stored);
    server->SetAuthRequired(TRUE);
  }

  std::unique_ptr<orvServer> server;
  int port = 0;

private:
  const char *password_;
};

}  // namespace orvtest

#endif
