// A child process for the shell tests: started from the test binary's directory with the test's
// environment, its standard output read line by line, ended by the test however it leaves.
#ifndef TESTS_SHELL_CHILD_H
#define TESTS_SHELL_CHILD_H

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace shelltest {

// Directory of the running test binary (where orvex, the probe and TALINHK are built).
inline std::string BinDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string path(buf);
  return path.substr(0, path.rfind('/'));
}

class Child {
public:
  // argv[0] names a program in BinDir(); cwd is the child's working directory; uid switches user when
  // not negative (root only); with withStderr its standard error is read along with its output.
  Child(const std::vector<std::string> &argv, const std::string &cwd, int uid = -1, bool withStderr = false) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (withStderr) dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
      if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      std::vector<char *> args;
      std::string prog = BinDir() + "/" + argv[0];
      for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execv(prog.c_str(), args.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  pid_t Pid() const { return pid_; }

  // The next line of output without its newline; "<timeout>" or "<eof>" when there is none.
  std::string Line(int ms = 15000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      if (eof_) return "<eof>";
      int left =
          (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
              .count();
      if (left <= 0) return "<timeout>";
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char chunk[512];
      ssize_t n = read(fd_, chunk, sizeof(chunk));
      if (n <= 0)
        eof_ = true;
      else
        buf_.append(chunk, (size_t)n);
    }
  }
  // Every remaining line until the child closes its output.
  std::vector<std::string> Rest(int ms = 15000) {
    std::vector<std::string> lines;
    for (;;) {
      std::string l = Line(ms);
      if (l == "<eof>" || l == "<timeout>") break;
      lines.push_back(l);
    }
    return lines;
  }
  // Exit status, or -1 when it did not end in time (it is then killed), or 128 + signal.
  int Wait(int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 10) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    Kill();
    return -1;
  }
  void Kill(int sig = SIGKILL) {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, sig);
      if (sig == SIGKILL) {
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
      }
    }
  }

private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  bool eof_ = false;
  std::string buf_;
};

}  // namespace shelltest

#endif
