// Starts kernel_peer (built next to the test) as a real second process and reads its output lines.
#ifndef TESTS_PLATFORM_KERNEL_PEER_H
#define TESTS_PLATFORM_KERNEL_PEER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class Peer {
public:
  // uid >= 0: the child drops to that user before it runs the program.
  explicit Peer(const std::vector<std::string> &args, int uid = -1) {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    std::string prog = Dir() + "/kernel_peer";
    // Everything the child needs is prepared before fork: other threads may hold the allocator's lock.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(prog.c_str()));
    for (auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      if (uid >= 0 && (setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0))
        _exit(99);
      execv(prog.c_str(), argv.data());
      _exit(98);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Peer() {
    Kill();
    if (out_ >= 0)
      close(out_);
  }

  // The next output line, or "" after the time-out or at the end of the output.
  std::string Line(int timeoutMs = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      int left = int(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0 || out_ < 0)
        return std::string();
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0)
        return std::string();
      char tmp[256];
      ssize_t n = read(out_, tmp, sizeof(tmp));
      if (n <= 0)
        return std::string();
      buf_.append(tmp, size_t(n));
    }
  }

  // Waits for the process to end; its exit status (as waitpid gives it), or -1.
  int Wait() {
    if (pid_ <= 0)
      return -1;
    int st = 0;
    pid_t r = waitpid(pid_, &st, 0);
    pid_ = 0;
    return r > 0 ? st : -1;
  }
  void Signal(int sig) {
    if (pid_ > 0)
      kill(pid_, sig);
  }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  pid_t pid() const { return pid_; }

  static std::string Dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
      return ".";
    buf[n] = 0;
    char *s = std::strrchr(buf, '/');
    if (s)
      *s = 0;
    return buf;
  }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

// A fresh runtime directory and user profile for one test, removed afterwards.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/vantrel-test-XXXXXX";
    char *d = mkdtemp(tmpl);
    path_ = d ? d : "/tmp";
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

#endif
