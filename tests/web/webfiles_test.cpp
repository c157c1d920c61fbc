// The browser viewer's files as the program carries them: the table's sizes and the resources equal the
// files of the build byte for byte, every file the page and its modules load is in the table, and the
// zlib port comes with its licence.
#include <gtest/gtest.h>
#include <os2.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "orvwebfiles.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileOf(const orvWebFile &f) { return ReadFile(std::string(ORV_WEB_DIR) + (f.path + 4)); }

TEST(WebFiles, ResourcesEqualTheFilesByteForByte) {
  ASSERT_GT(orvWebFileCount, 0);
  EXPECT_STREQ(orvWebFiles[0].path, "/web/index.html");
  for (int i = 0; i < orvWebFileCount; ++i) {
    const orvWebFile &f = orvWebFiles[i];
    SCOPED_TRACE(f.path);
    std::string file = FileOf(f);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(f.bytes, file.size());
    PVOID data = nullptr;
    ULONG size = 0;
    ASSERT_EQ(DosGetResource(0, f.type, f.id, &data), 0u);
    ASSERT_EQ(DosQueryResourceSize(0, f.type, f.id, &size), 0u);
    EXPECT_EQ(size, f.bytes);
    EXPECT_EQ(std::string(static_cast<const char *>(data), size), file);
    DosFreeResource(data);
  }
}

// The names that follow each marker up to the closing quote.
std::vector<std::string> Referenced(const std::string &text, const std::vector<std::string> &markers, char quote) {
  std::vector<std::string> names;
  for (const std::string &marker : markers) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      size_t from = at + marker.size(), to = text.find(quote, from);
      if (to != std::string::npos) names.push_back(text.substr(from, to - from));
    }
  }
  return names;
}

bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(WebFiles, EverythingThePageLoadsIsCarried) {
  std::set<std::string> carried;
  for (int i = 0; i < orvWebFileCount; ++i) carried.insert(orvWebFiles[i].path + 5);
  int references = 0;
  for (int i = 0; i < orvWebFileCount; ++i) {
    const std::string path = orvWebFiles[i].path;
    std::vector<std::string> names;
    if (EndsWith(path, ".html")) names = Referenced(FileOf(orvWebFiles[i]), {"src=\"", "href=\""}, '"');
    if (EndsWith(path, ".js") && !EndsWith(path, ".min.js"))
      names = Referenced(FileOf(orvWebFiles[i]), {"from './", "import './"}, '\'');
    for (const std::string &name : names) {
      if (name.find(':') != std::string::npos) continue;  // a data: address, not a file
      EXPECT_EQ(carried.count(name), 1u) << path << " loads " << name;
      ++references;
    }
  }
  EXPECT_GT(references, 5);
}

TEST(WebFiles, ContentTypesAndTheZlibLicence) {
  for (int i = 0; i < orvWebFileCount; ++i) {
    std::string path = orvWebFiles[i].path, type = orvWebFiles[i].contentType;
    if (EndsWith(path, ".js")) {
      EXPECT_EQ(type, "text/javascript") << path;
    }
  }
  bool licence = false;
  for (int i = 0; i < orvWebFileCount; ++i) {
    if (std::string(orvWebFiles[i].path) == "/web/pako-LICENSE.txt") {
      std::string text = FileOf(orvWebFiles[i]);
      licence = text.find("Zlib") != std::string::npos && text.find("pako") != std::string::npos;
    }
  }
  EXPECT_TRUE(licence);
}

}  // namespace
