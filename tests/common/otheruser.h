// Tests that start a program of the build as another user: that user must be able to reach and run it,
// which a build under a directory only its owner may enter (such as root's home) does not allow. Such a
// test asks first and skips with the reason instead of failing for it.
#ifndef TESTS_COMMON_OTHERUSER_H
#define TESTS_COMMON_OTHERUSER_H

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace orvtest {

// The user the tests run other programs as.
constexpr int kOtherUser = 65534;

// Empty when 'uid' can run each program of 'programs' (full paths) with each directory of 'dirs' as its
// working directory; otherwise why not, for GTEST_SKIP. Asked in a child that has become that user, so
// every directory on the way counts as it does for the real start.
inline std::string WhyOtherUserCannotRun(const std::vector<std::string> &programs,
                                         const std::vector<std::string> &dirs = {}, int uid = kOtherUser) {
  if (geteuid() != 0) return "needs root to start a process as another user (uid " + std::to_string(uid) + ")";
  std::vector<std::string> paths(programs);
  paths.insert(paths.end(), dirs.begin(), dirs.end());
  int fds[2];
  if (pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (pid == 0) {
    // Only system calls here: the test process may run other threads.
    close(fds[0]);
    unsigned char answer[2] = {0, 0};  // index of the first path refused, errno
    if (setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0) {
      answer[0] = 255;
      answer[1] = (unsigned char)errno;
    } else {
      for (size_t i = 0; i < paths.size() && i < 250; ++i) {
        const int mode = i < programs.size() ? X_OK : X_OK | R_OK;
        if (access(paths[i].c_str(), mode) != 0) {
          answer[0] = (unsigned char)(i + 1);
          answer[1] = (unsigned char)errno;
          break;
        }
      }
    }
    if (write(fds[1], answer, 2) != 2) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  unsigned char answer[2] = {255, 0};
  const ssize_t n = read(fds[0], answer, 2);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  const std::string who = "uid " + std::to_string(uid);
  if (n != 2) return who + ": the access check did not answer";
  if (answer[0] == 0) return "";
  if (answer[0] == 255) return "cannot become " + who + ": " + std::strerror(answer[1]);
  const size_t i = answer[0] - 1u;
  return who + (i < programs.size() ? " cannot run " : " cannot enter ") + paths[i] + " (" +
         std::strerror(answer[1]) + ")";
}

}  // namespace orvtest

#endif
