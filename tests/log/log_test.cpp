// OrvLog: threshold, time lines, thread-stamped lines, file rotation, literal text, the line limit and
// the fallback to standard error.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvlog.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

// Matches a line against a pattern: 'A' upper-case letter, 'a' lower-case, '9' digit, '_' digit or
// blank, any other character itself.
bool Fits(const std::string &line, const char *pattern) {
  size_t n = strlen(pattern);
  if (line.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = line[i], p = pattern[i];
    bool ok = p == 'A'   ? isupper(static_cast<unsigned char>(c)) != 0
              : p == 'a' ? islower(static_cast<unsigned char>(c)) != 0
              : p == '9' ? isdigit(static_cast<unsigned char>(c)) != 0
              : p == '_' ? (c == ' ' || isdigit(static_cast<unsigned char>(c)))
                         : c == p;
    if (!ok) return false;
  }
  return true;
}

// "Mon Dec 21 07:59:35 2026": weekday, month, day padded with a blank, time, year.
bool IsTimeLine(const std::string &line) { return Fits(line, "Aaa Aaa _9 99:99:99 9999"); }

// The log lines of a text, without the time lines.
std::vector<std::string> MessageLines(const std::string &text) {
  std::vector<std::string> out;
  for (const std::string &l : Lines(text))
    if (!IsTimeLine(l)) out.push_back(l);
  return out;
}

std::string Prefix() { return "[" + std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] "; }

// Redirects a standard stream's descriptor into a temporary file until Take.
class Capture {
public:
  explicit Capture(int fd) : fd_(fd) {
    fflush(stdout);
    saved_ = dup(fd_);
    tmp_ = tmpfile();
    dup2(fileno(tmp_), fd_);
  }
  ~Capture() { Take(); }
  std::string Take() {
    if (tmp_ == nullptr) return text_;
    fflush(stdout);
    dup2(saved_, fd_);
    close(saved_);
    rewind(tmp_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp_)) > 0) text_.append(buf, n);
    fclose(tmp_);
    tmp_ = nullptr;
    return text_;
  }

private:
  int fd_, saved_;
  FILE *tmp_;
  std::string text_;
};

class LogTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvlogtestXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = tmpl;
    name = dir + "/orvex.log";
  }
  void TearDown() override {
    for (const char *f : {"/orvex.log", "/orvex.log.bak", "/other.log", "/other.log.bak"})
      unlink((dir + f).c_str());
    rmdir(dir.c_str());
  }
  std::string dir, name;
};

TEST_F(LogTest, NewLogWritesNothingAnywhere) {
  OrvLog log;
  EXPECT_EQ(0, log.GetLevel());
  EXPECT_FALSE(log.GetToFile());
  EXPECT_FALSE(log.GetToStderr());
  EXPECT_FALSE(log.GetToConsole());
  EXPECT_EQ(nullptr, log.GetFile());
  Capture err(STDERR_FILENO), out(STDOUT_FILENO);
  log.Print(0, "orvtest : dropped\n");
  EXPECT_EQ("", err.Take());
  EXPECT_EQ("", out.Take());
}

TEST_F(LogTest, ThresholdDecidesWhatIsWritten) {
  struct Case {
    int threshold;
    std::vector<std::string> expect;
  } cases[] = {
      {1, {"level 0", "level 1"}}, {0, {"level 0"}}, {-1, {}}, {10, {"level 0", "level 1", "level 9", "level 10"}}};
  for (const Case &c : cases) {
    unlink(name.c_str());
    {
      OrvLog log;
      log.SetLevel(c.threshold);
      log.SetFile(name.c_str(), false);
      log.SetMode(OrvLog::ModeFile);
      for (int level : {0, 1, 9, 10}) log.Print(level, "level %d\n", level);
    }
    std::vector<std::string> expect;
    for (const std::string &e : c.expect) expect.push_back(Prefix() + e);
    std::string text = ReadFile(name);
    EXPECT_EQ(expect, MessageLines(text)) << "threshold " << c.threshold;
    if (c.expect.empty()) {
      EXPECT_EQ("", text) << "no line, no time line";
    }
  }
}

TEST_F(LogTest, TimeLineOncePerSecond) {
  OrvLog log;
  log.SetFile(name.c_str(), false);
  log.SetMode(OrvLog::ModeFile);
  // Two calls in one second: retried if the clock happens to turn between them.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 10);
    log.SetFile(name.c_str(), false);
    time_t before = time(nullptr);
    log.Print(0, "first\n");
    log.Print(0, "second\n");
    if (time(nullptr) != before) continue;
    break;
  }
  // A call in a later second gets a time line of its own before its line.
  time_t start = time(nullptr);
  while (time(nullptr) == start) usleep(20000);
  time_t third = time(nullptr);
  log.Print(0, "third\n");
  bool sameSecond = time(nullptr) == third;
  std::vector<std::string> lines = Lines(ReadFile(name));
  ASSERT_GE(lines.size(), 5u);
  // A retry above may have left a further time line, so count only what belongs to the last attempt.
  size_t n = lines.size();
  EXPECT_TRUE(IsTimeLine(lines[n - 5])) << lines[n - 5];
  EXPECT_EQ(Prefix() + "first", lines[n - 4]);
  EXPECT_EQ(Prefix() + "second", lines[n - 3]);
  EXPECT_TRUE(IsTimeLine(lines[n - 2])) << lines[n - 2];
  EXPECT_EQ(Prefix() + "third", lines[n - 1]);
  EXPECT_EQ(24u, lines[n - 2].size());  // 25 characters with the newline
  if (sameSecond) {
    char expect[64];
    struct tm local;
    localtime_r(&third, &local);
    strftime(expect, sizeof expect, "%a %b %e %H:%M:%S %Y", &local);  // the C locale's names
    EXPECT_EQ(expect, lines[n - 2]);
  }
}

TEST_F(LogTest, LinesCarryTheCallingThreadsNumber) {
  OrvLog log;
  log.SetFile(name.c_str(), false);
  log.SetMode(OrvLog::ModeFile);
  log.Print(0, "orvtest : main\n");
  std::string other;
  std::thread t([&] {
    other = Prefix();
    log.Print(0, "orvtest : worker\n");
  });
  t.join();
  std::vector<std::string> lines = MessageLines(ReadFile(name));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(Prefix() + "orvtest : main", lines[0]);
  EXPECT_EQ(other + "orvtest : worker", lines[1]);
  EXPECT_NE(Prefix(), other);
}

TEST_F(LogTest, RotationKeepsThePreviousRunAsBak) {
  WriteFile(name, "run 1\n");
  WriteFile(name + ".bak", "run 0\n");
  {
    OrvLog log;
    log.SetFile(name.c_str(), false);
    log.SetMode(OrvLog::ModeFile);
    log.Print(0, "run 2\n");
  }
  EXPECT_EQ("run 1\n", ReadFile(name + ".bak"));
  EXPECT_EQ(std::vector<std::string>({Prefix() + "run 2"}), MessageLines(ReadFile(name)));
  {
    OrvLog log;
    log.SetFile(name.c_str(), false);
    log.SetMode(OrvLog::ModeFile);
    log.Print(0, "run 3\n");
  }
  EXPECT_EQ(std::vector<std::string>({Prefix() + "run 2"}), MessageLines(ReadFile(name + ".bak")));
  EXPECT_EQ(std::vector<std::string>({Prefix() + "run 3"}), MessageLines(ReadFile(name)));
}

TEST_F(LogTest, NoOldFileStillCreatesTheLog) {
  OrvLog log;
  log.SetFile(name.c_str(), false);
  log.SetMode(OrvLog::ModeFile);
  log.Print(0, "fresh\n");
  EXPECT_TRUE(log.GetToFile());
  EXPECT_FALSE(Exists(name + ".bak"));
  EXPECT_EQ(std::vector<std::string>({Prefix() + "fresh"}), MessageLines(ReadFile(name)));
}

TEST_F(LogTest, AppendKeepsTheFile) {
  WriteFile(name, "earlier\n");
  {
    OrvLog log;
    log.SetFile(name.c_str(), true);
    log.SetMode(OrvLog::ModeFile);
    log.Print(0, "later\n");
  }
  EXPECT_FALSE(Exists(name + ".bak"));
  std::vector<std::string> lines = MessageLines(ReadFile(name));
  EXPECT_EQ(std::vector<std::string>({"earlier", Prefix() + "later"}), lines);
}

TEST_F(LogTest, SetFileWithItsOwnNameAndModeChanges) {
  OrvLog log;
  log.SetFile(name.c_str(), false);
  log.SetMode(OrvLog::ModeFile);
  log.Print(0, "one\n");
  // The dialog passes the current name back when only the append flag changes.
  log.SetFile(log.GetFile(), true);
  EXPECT_EQ(name, log.GetFile());
  EXPECT_TRUE(log.GetAppend());
  log.Print(0, "two\n");
  log.SetMode(0);
  EXPECT_FALSE(log.GetToFile());
  log.Print(0, "three\n");
  EXPECT_EQ(std::vector<std::string>({Prefix() + "one", Prefix() + "two"}), MessageLines(ReadFile(name)));
  // Switching to another file re-opens at once, rotating that one.
  std::string other = dir + "/other.log";
  WriteFile(other, "old other\n");
  log.SetMode(OrvLog::ModeFile);
  log.SetFile(other.c_str(), false);
  log.Print(0, "four\n");
  EXPECT_EQ("old other\n", ReadFile(other + ".bak"));
  EXPECT_EQ(std::vector<std::string>({Prefix() + "four"}), MessageLines(ReadFile(other)));
}

TEST_F(LogTest, PercentSignsInArgumentsAreWrittenLiterally) {
  OrvLog log;
  log.SetFile(name.c_str(), false);
  Capture err(STDERR_FILENO), out(STDOUT_FILENO);
  log.SetMode(OrvLog::ModeFile | OrvLog::ModeStderr | OrvLog::ModeConsole);
  log.Print(0, "orvserver : host %s rejected\n", "%s%n%d%%.example");
  std::string expect = Prefix() + "orvserver : host %s%n%d%%.example rejected";
  std::vector<std::string> onErr = MessageLines(err.Take()), onOut = MessageLines(out.Take());
  EXPECT_EQ(std::vector<std::string>({expect}), onErr);
  EXPECT_EQ(std::vector<std::string>({expect}), onOut);
  EXPECT_EQ(std::vector<std::string>({expect}), MessageLines(ReadFile(name)));
}

TEST_F(LogTest, LongMessageIsCutTo1023Characters) {
  OrvLog log;
  log.SetFile(name.c_str(), false);
  log.SetMode(OrvLog::ModeFile);
  std::string longText(3000, 'x');
  log.Print(0, "orvtest : %s\n", longText.c_str());
  std::string fits(1023 - Prefix().size() - 1, 'y');  // exactly fills the line with its newline
  log.Print(0, "%s\n", fits.c_str());
  std::string text = ReadFile(name);
  size_t start = text.find(Prefix());
  ASSERT_NE(std::string::npos, start);
  std::string cut = text.substr(start, 1023);
  EXPECT_EQ(Prefix() + "orvtest : " + std::string(1023 - Prefix().size() - 10, 'x'), cut);
  EXPECT_EQ(Prefix() + fits + "\n", text.substr(start + 1023));
}

TEST_F(LogTest, FileThatCannotBeOpenedFallsBackToStderr) {
  struct Case {
    bool withName;
    std::string path, message;
  } cases[] = {{false, "", "Error opening log file"},
               {true, "/nonexistent-dir/orvex.log", "Error opening log file /nonexistent-dir/orvex.log"}};
  for (const Case &c : cases) {
    OrvLog log;
    if (c.withName) log.SetFile(c.path.c_str(), false);
    Capture err(STDERR_FILENO);
    log.SetMode(OrvLog::ModeFile);
    EXPECT_FALSE(log.GetToFile()) << c.path;
    EXPECT_TRUE(log.GetToStderr()) << c.path;
    log.Print(0, "orvtest : still running\n");
    EXPECT_EQ(std::vector<std::string>({Prefix() + c.message, Prefix() + "orvtest : still running"}),
              MessageLines(err.Take()));
  }
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
  OrvLog log;
  log.SetLevel(9);
  log.SetFile(name.c_str(), false);
  log.SetMode(OrvLog::ModeFile);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i)
        log.Print(9, "orvtest : thread %d line %d %s\n", t, i, "payload-payload-payload");
    });
  for (auto &th : threads) th.join();
  std::vector<std::string> lines = MessageLines(ReadFile(name));
  EXPECT_EQ(800u, lines.size());
  for (const std::string &l : lines) {
    long tid;
    int t, i, end = 0;
    ASSERT_EQ(3,
              sscanf(l.c_str(), "[%ld] orvtest : thread %d line %d payload-payload-payload%n", &tid, &t, &i, &end))
        << l;
    ASSERT_EQ(l.size(), static_cast<size_t>(end)) << l;
  }
}

}  // namespace
