// The HTTP server in a program that carries no applet resources: a known file gets no answer at all,
// and the server goes on serving.
#include <gtest/gtest.h>

#include "netfixture.h"
#include "orvhttpconnect.h"
#include "testnethost.h"

namespace {

using nettest::Ask;

TEST(HttpServerWithoutResources, KnownFileGetsNoAnswer) {
  TestNetHost server;
  int port = nettest::FreePort();
  orvHTTPConnect http;
  ASSERT_TRUE(http.Init(&server, port));
  EXPECT_EQ(Ask(port, "GET /glimraer.jar HTTP/1.0\r\n\r\n"), "");
  EXPECT_EQ(Ask(port, "GET /DesCipher.class HTTP/1.0\r\n\r\n"), "");
  EXPECT_EQ(Ask(port, "GET / HTTP/1.0\r\n\r\n").substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

}  // namespace
