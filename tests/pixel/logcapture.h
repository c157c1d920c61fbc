// Sends the global log to a temporary file for the life of the object, so a test can read the lines.
#ifndef TESTS_PIXEL_LOGCAPTURE_H
#define TESTS_PIXEL_LOGCAPTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "orvlog.h"

class LogCapture {
public:
  explicit LogCapture(int level = 10) {
    char name[] = "/tmp/orvlogtestXXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
    orvlog.SetFile(path.c_str(), true);
    orvlog.SetMode(OrvLog::ModeFile);
    orvlog.SetLevel(level);
  }
  ~LogCapture() {
    orvlog.SetMode(0);
    orvlog.SetLevel(0);
    unlink(path.c_str());
  }
  std::string Text() const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Has(const std::string &line) const { return Text().find(line) != std::string::npos; }

private:
  std::string path;
};

#endif
