// The browser viewer's side of a full-screen update: ORVEX's engine on a 1920 x 1080 demo desktop, headless
// Chromium with the page from the server's HTTP port, and whole-screen updates asked for by the page.
//
// FullFrame/enc   time from the page's non-incremental request to the painted canvas (server encoding,
//                 WebSocket transfer, decoding, painting), median and 90th percentile; vs_paint = that
//                 median / the page's own time to paint a whole frame from memory, measured in the same
//                 run. Goal: under 50 ms for ZRLE (enc 16) on desktop content.
#include <benchmark/benchmark.h>
#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/browseragent.h"
#include "common/serverport.h"
#include "orvhooks.h"
#include "orvlog.h"
#include "orvserver.h"
#include "password.h"
#include "workstation.h"

namespace {

const int W = 1920, H = 1080;

struct Session {
  std::unique_ptr<orvServer> server;
  orvtest::BrowserAgent agent;
  bool ready = false;
};

Session &TheSession() {
  static Session s;
  static bool tried = false;
  if (tried) return s;
  tried = true;
  char dir[] = "/tmp/bench-browser-XXXXXX";
  if (!mkdtemp(dir)) return s;
  Os2EmuSetConfig("OS2_RUNTIME", dir);
  if (!Os2GfxConfigure(W, H, 32, "headless") || !Os2EmuStart()) return s;
  orvlog.SetLevel(-1);
  static HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
  SetMainAnchorBlock(hab);
  SetScreenHeight(H);
  if (!workstation::StartDemoDesktop()) return s;
  s.server.reset(new orvServer);
  s.server->SetLoopbackAllowed(TRUE);
  uint8_t stored[8];
  orvdes::EncryptPassword("bench", stored);
  s.server->SetPassword(stored);
  int port = 0;
  for (int attempt = 0; attempt < 5 && !s.server->IsHTTPEnabled(); ++attempt) {
    s.server->SetListening(FALSE);
    port = orvtest::ListenOnFreePort(*s.server);
    if (port) s.server->SetHTTPEnabled(TRUE);
  }
  if (!s.server->IsHTTPEnabled() || !s.agent.Start(ORV_NODE, ORV_BROWSER_AGENT)) return s;
  const std::string url = "http://127.0.0.1:" + std::to_string(port - 100) + "/web/";
  s.ready = orvtest::BrowserAgent::Ok(
                s.agent.Call("{\"cmd\":\"open\",\"url\":\"" + url + "\",\"width\":1000,\"height\":700}")) &&
            orvtest::BrowserAgent::Ok(s.agent.Call("{\"cmd\":\"login\",\"password\":\"bench\"}")) &&
            orvtest::BrowserAgent::Ok(s.agent.Call("{\"cmd\":\"waitStatus\",\"prefix\":\"Connected\"}"));
  return s;
}

std::vector<double> Samples(const std::string &reply) {
  std::vector<double> out;
  const size_t at = reply.find("\"samples\":[");
  if (at == std::string::npos) return out;
  std::istringstream in(reply.substr(at + 11, reply.find(']', at) - at - 11));
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stod(item));
  return out;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void FullFrame(benchmark::State &state) {
  Session &s = TheSession();
  if (!s.ready) {
    state.SkipWithError("no server or browser");
    return;
  }
  const int encoding = static_cast<int>(state.range(0));
  std::vector<double> updates, paints;
  std::string bytes;
  for (auto _ : state) {
    std::string reply = s.agent.Call(
        "{\"cmd\":\"fullUpdates\",\"encodings\":[" + std::to_string(encoding) + "],\"count\":15}", 120000);
    std::vector<double> u = Samples(reply);
    updates.insert(updates.end(), u.begin(), u.end());
    bytes = orvtest::BrowserAgent::Field(reply, "bytes");
    std::vector<double> p = Samples(s.agent.Call("{\"cmd\":\"paintBaseline\",\"count\":15}"));
    paints.insert(paints.end(), p.begin(), p.end());
  }
  if (updates.empty() || paints.empty()) {
    state.SkipWithError("the page measured nothing");
    return;
  }
  state.counters["median_ms"] = Percentile(updates, 0.5);
  state.counters["p90_ms"] = Percentile(updates, 0.9);
  state.counters["paint_ms"] = Percentile(paints, 0.5);
  state.counters["vs_paint"] = Percentile(updates, 0.5) / Percentile(paints, 0.5);
  state.counters["bytes"] = bytes.empty() ? 0 : std::stod(bytes);
}
BENCHMARK(FullFrame)->ArgName("enc")->Arg(16)->Arg(0)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
