// A headless Chromium under a C++ test's control: tests/browser/agent.mjs run by Node.js, one JSON command a
// line in, one JSON answer a line out. The test drives the browser viewer's page through it while it
// watches the workstation itself.
#ifndef TESTS_COMMON_BROWSERAGENT_H
#define TESTS_COMMON_BROWSERAGENT_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

extern char **environ;

namespace orvtest {

class BrowserAgent {
public:
  BrowserAgent() = default;
  BrowserAgent(const BrowserAgent &) = delete;
  BrowserAgent &operator=(const BrowserAgent &) = delete;
  ~BrowserAgent() { Stop(); }

  // Starts node on the agent script; false when it cannot be started.
  bool Start(const char *node, const char *script) {
    int in[2], out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char *argv[] = {const_cast<char *>(node), const_cast<char *>(script), nullptr};
    int rc = posix_spawn(&pid, node, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toAgent = in[1];
    fromAgent = out[0];
    if (rc != 0) {
      pid = -1;
      Stop();
      return false;
    }
    return true;
  }

  // Sends one command and returns the answer line ("" when none came within ms).
  std::string Call(const std::string &json, int ms = 60000) {
    std::string line = json + "\n";
    if (toAgent < 0 || write(toAgent, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string reply = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return reply;
      }
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{fromAgent, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return "";
      char buf[65536];
      ssize_t n = read(fromAgent, buf, sizeof(buf));
      if (n <= 0) return "";
      pending.append(buf, static_cast<size_t>(n));
    }
  }

  void Stop() {
    if (toAgent >= 0) {
      Call("{\"cmd\":\"quit\"}", 15000);
      close(toAgent);
      toAgent = -1;
    }
    if (pid > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50000);
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      pid = -1;
    }
    if (fromAgent >= 0) close(fromAgent);
    fromAgent = -1;
  }

  // A JSON string literal.
  static std::string Quote(const std::string &s) {
    std::string q = "\"";
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        q += '\\';
        q += static_cast<char>(c);
      } else if (c < 0x20) {
        char esc[8];
        snprintf(esc, sizeof(esc), "\\u%04x", c);
        q += esc;
      } else {
        q += static_cast<char>(c);
      }
    }
    return q + "\"";
  }

  static bool Ok(const std::string &reply) { return reply.rfind("{\"ok\":true", 0) == 0; }

  // The text of a string field of an answer, or of a number field as written ("" when absent).
  static std::string Field(const std::string &reply, const std::string &key) {
    const std::string tag = "\"" + key + "\":";
    size_t at = reply.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    if (at < reply.size() && reply[at] == '"') {
      std::string out;
      for (size_t i = at + 1; i < reply.size() && reply[i] != '"'; ++i) {
        if (reply[i] == '\\' && i + 1 < reply.size()) {
          ++i;
          if (reply[i] == 'n') {
            out += '\n';
            continue;
          }
          if (reply[i] == 'u' && i + 4 < reply.size()) {
            out += static_cast<char>(std::stoi(reply.substr(i + 1, 4), nullptr, 16));
            i += 4;
            continue;
          }
        }
        out += reply[i];
      }
      return out;
    }
    size_t end = reply.find_first_of(",}", at);
    return reply.substr(at, end - at);
  }

private:
  pid_t pid = -1;
  int toAgent = -1, fromAgent = -1;
  std::string pending;
};

}  // namespace orvtest

#endif
