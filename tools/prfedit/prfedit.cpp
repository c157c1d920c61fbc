// prfedit: reads and writes keys of the user profile or of a private profile file.
//
//   prfedit [-f FILE] list                     application names
//   prfedit [-f FILE] list APP                 keys of APP with their values
//   prfedit [-f FILE] get APP KEY              the value: text when it is a string, else hexadecimal
//   prfedit [-f FILE] get -x APP KEY           the value in hexadecimal
//   prfedit [-f FILE] set APP KEY TEXT         stores TEXT as a string (with its terminating zero)
//   prfedit [-f FILE] set -x APP KEY HEX       stores binary bytes given in hexadecimal ("0a1b..." or "0a 1b")
//   prfedit [-f FILE] delete APP [KEY]         deletes one key, or the whole application
//
// Without -f the user profile (OS2_INI) is used. Exit code 0 on success, 1 when a key is missing or a call
// fails, 2 for a usage error.
#include <os2.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: prfedit [-f FILE] list [APP]\n"
               "       prfedit [-f FILE] get [-x] APP KEY\n"
               "       prfedit [-f FILE] set [-x] APP KEY VALUE\n"
               "       prfedit [-f FILE] delete APP [KEY]\n");
  return 2;
}

bool Query(HINI h, const char *app, const char *key, std::string &out) {
  ULONG size = 0;
  if (!PrfQueryProfileSize(h, app, key, &size))
    return false;
  std::vector<char> buf(size ? size : 1);
  ULONG len = size;
  if (!PrfQueryProfileData(h, app, key, buf.data(), &len))
    return false;
  out.assign(buf.data(), len);
  return true;
}

std::vector<std::string> Names(const std::string &list) {
  std::vector<std::string> v;
  size_t pos = 0;
  while (pos < list.size() && list[pos] != '\0') {
    size_t z = list.find('\0', pos);
    if (z == std::string::npos)
      z = list.size();
    v.push_back(list.substr(pos, z - pos));
    pos = z + 1;
  }
  return v;
}

// A string value: printable text ending in one zero.
bool IsText(const std::string &v) {
  if (v.empty() || v.back() != '\0')
    return false;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 && c != '\t')
      return false;
    if (c == 0x7F)
      return false;
  }
  return true;
}

std::string Hex(const std::string &v) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : v) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

bool FromHex(const char *text, std::string &out) {
  out.clear();
  int hi = -1;
  for (const char *p = text; *p; ++p) {
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ':')
      continue;
    int v;
    if (*p >= '0' && *p <= '9')
      v = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      v = *p - 'A' + 10;
    else
      return false;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(char(hi << 4 | v));
      hi = -1;
    }
  }
  return hi < 0;
}

void PrintValue(const std::string &v, bool hex) {
  if (!hex && IsText(v))
    std::printf("%s\n", v.c_str());
  else
    std::printf("hex:%s\n", Hex(v).c_str());
}

} // namespace

int main(int argc, char **argv) {
  int i = 1;
  const char *file = nullptr;
  if (i + 1 < argc && std::strcmp(argv[i], "-f") == 0) {
    file = argv[i + 1];
    i += 2;
  }
  if (i >= argc)
    return Usage();
  std::string cmd = argv[i++];
  bool hex = false;
  if ((cmd == "get" || cmd == "set") && i < argc && std::strcmp(argv[i], "-x") == 0) {
    hex = true;
    ++i;
  }
  std::vector<const char *> args(argv + i, argv + argc);

  HINI h = HINI_USERPROFILE;
  if (file) {
    h = PrfOpenProfile(NULLHANDLE, file);
    if (!h) {
      std::fprintf(stderr, "prfedit: cannot open profile %s\n", file);
      return 1;
    }
  }
  int rc = 0;
  if (cmd == "list" && args.size() <= 1) {
    const char *app = args.empty() ? nullptr : args[0];
    std::string list;
    if (!Query(h, app, nullptr, list)) {
      if (app) {
        std::fprintf(stderr, "prfedit: no application %s\n", app);
        rc = 1;
      }
    } else if (!app) {
      for (auto &n : Names(list))
        std::printf("%s\n", n.c_str());
    } else {
      for (auto &k : Names(list)) {
        std::string v;
        if (!Query(h, app, k.c_str(), v))
          continue;
        std::printf("%s = ", k.c_str());
        PrintValue(v, false);
      }
    }
  } else if (cmd == "get" && args.size() == 2) {
    std::string v;
    if (!Query(h, args[0], args[1], v)) {
      std::fprintf(stderr, "prfedit: no key %s in %s\n", args[1], args[0]);
      rc = 1;
    } else {
      PrintValue(v, hex);
    }
  } else if (cmd == "set" && args.size() == 3) {
    BOOL ok;
    if (hex) {
      std::string bytes;
      if (!FromHex(args[2], bytes)) {
        std::fprintf(stderr, "prfedit: not hexadecimal: %s\n", args[2]);
        rc = 2;
        ok = TRUE;
      } else {
        ok = PrfWriteProfileData(h, args[0], args[1], bytes.data(), ULONG(bytes.size()));
      }
    } else {
      ok = PrfWriteProfileString(h, args[0], args[1], args[2]);
    }
    if (!ok) {
      std::fprintf(stderr, "prfedit: cannot write %s %s\n", args[0], args[1]);
      rc = 1;
    }
  } else if (cmd == "delete" && (args.size() == 1 || args.size() == 2)) {
    std::string v;
    bool exists = Query(h, args[0], args.size() == 2 ? args[1] : nullptr, v);
    if (!exists) {
      std::fprintf(stderr, "prfedit: nothing to delete\n");
      rc = 1;
    } else if (!PrfWriteProfileData(h, args[0], args.size() == 2 ? args[1] : nullptr, nullptr, 0)) {
      std::fprintf(stderr, "prfedit: cannot delete\n");
      rc = 1;
    }
  } else {
    rc = Usage();
  }
  if (file)
    PrfCloseProfile(h);
  return rc;
}
