// vantrel-check: takes one full frame from an RFB 3.3 server, as a viewer would, and says so.
//
//   vantrel-check [-passwd FILE] [-png FILE] HOST[:DISPLAY]
//
// A display below 100 means TCP port 5900 plus the display, a larger number is the port itself. The
// password is read from the terminal without echo, or from FILE (the stored 8-byte form that ORVEX and
// Glimra use). The session is shared, so connected viewers stay. Exit code 0 once every pixel of the
// screen has arrived; 1 when the server cannot be reached, refuses, or the frame stays incomplete; 2 for
// a usage error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <png.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "password.h"

namespace {

const int kBasePort = 5900;
const int kTimeoutSeconds = 30;
const uint32_t kMaxCutText = 1u << 20;

int Fail(const char *format, const char *detail = "") {
  std::fprintf(stderr, "vantrel-check: ");
  std::fprintf(stderr, format, detail);
  std::fprintf(stderr, "\n");
  return 1;
}

bool ReadAll(int fd, void *buffer, size_t length) {
  auto *p = static_cast<uint8_t *>(buffer);
  while (length > 0) {
    ssize_t n = recv(fd, p, length, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void *buffer, size_t length) {
  const auto *p = static_cast<const uint8_t *>(buffer);
  while (length > 0) {
    ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
void Put16(uint8_t *p, unsigned v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Splits HOST[:DISPLAY], where HOST may be an IPv6 address in brackets; false when the number is not one.
bool ParseTarget(const std::string &text, std::string &host, int &port) {
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close == 1)
      return false;
    std::string rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':')
      return false;
    if (!ParseTarget("localhost" + rest, host, port))
      return false;
    host = text.substr(1, close - 1);
    return true;
  }
  const size_t colon = text.rfind(':');
  host = text.substr(0, colon);
  port = kBasePort;
  if (colon == std::string::npos)
    return !host.empty();
  const std::string number = text.substr(colon + 1);
  if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int n = std::atoi(number.c_str());
  port = n < 100 ? kBasePort + n : n;
  if (host.empty())
    host = "localhost";
  return port <= 65535;
}

int Connect(const std::string &host, int port, std::string &error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    error = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  error = "no address";
  for (addrinfo *a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0)
      continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd >= 0) {
    timeval tv{kTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  return fd;
}

// Reads the password from the terminal without echo, into a buffer that the caller wipes.
bool AskPassword(char *out, size_t size) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0)
    return false;
  termios saved{};
  const bool isTerm = tcgetattr(tty, &saved) == 0;
  if (isTerm) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(tty, TCSANOW, &quiet);
  }
  const char prompt[] = "Password: ";
  if (write(tty, prompt, sizeof(prompt) - 1) < 0) { /* the prompt is a courtesy */
  }
  size_t n = 0;
  char c;
  bool ok = false;
  while (read(tty, &c, 1) == 1) {
    if (c == '\n' || c == '\r') {
      ok = true;
      break;
    }
    if (n + 1 < size)
      out[n++] = c;
  }
  out[n] = '\0';
  if (isTerm)
    tcsetattr(tty, TCSANOW, &saved);
  if (write(tty, "\n", 1) < 0) {
  }
  close(tty);
  return ok;
}

bool ReadPasswordFile(const char *path, char *out, size_t size) {
  FILE *f = std::fopen(path, "rb");
  if (!f)
    return false;
  uint8_t stored[orvdes::StoredPasswordSize];
  const bool whole = std::fread(stored, 1, sizeof(stored), f) == sizeof(stored);
  std::fclose(f);
  if (!whole)
    return false;
  char *clear = orvdes::DecryptPassword(stored);
  orvdes::Wipe(stored, sizeof(stored));
  if (!clear)
    return false;
  std::snprintf(out, size, "%s", clear);
  orvdes::FreeClearText(clear);
  return true;
}

bool SavePng(const char *path, const std::vector<uint32_t> &pixels, int width, int height) {
  FILE *f = std::fopen(path, "wb");
  if (!f)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    if (png)
      png_destroy_write_struct(&png, nullptr);
    std::fclose(f);
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      row[3 * static_cast<size_t>(x)] = static_cast<png_byte>(p >> 16);
      row[3 * static_cast<size_t>(x) + 1] = static_cast<png_byte>(p >> 8);
      row[3 * static_cast<size_t>(x) + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

double Seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int Usage() {
  std::fprintf(stderr, "usage: vantrel-check [-passwd FILE] [-png FILE] HOST[:DISPLAY]\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  const char *passwordFile = nullptr;
  const char *pngFile = nullptr;
  const char *target = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-passwd") == 0 && i + 1 < argc) {
      passwordFile = argv[++i];
    } else if (std::strcmp(argv[i], "-png") == 0 && i + 1 < argc) {
      pngFile = argv[++i];
    } else if (argv[i][0] != '-' && target == nullptr) {
      target = argv[i];
    } else {
      return Usage();
    }
  }
  std::string host;
  int port = 0;
  if (target == nullptr || !ParseTarget(target, host, port))
    return Usage();
  const std::string where = host + " port " + std::to_string(port);

  std::string error;
  const int fd = Connect(host, port, error);
  if (fd < 0)
    return Fail("cannot connect to %s", (where + ": " + error).c_str());
  const double start = Seconds();

  uint8_t version[12];
  if (!ReadAll(fd, version, sizeof(version)) || std::memcmp(version, "RFB 003.", 8) != 0)
    return Fail("%s does not speak RFB", where.c_str());
  if (!WriteAll(fd, "RFB 003.003\n", 12))
    return Fail("the connection to %s broke", where.c_str());
  uint8_t word[4];
  if (!ReadAll(fd, word, 4))
    return Fail("the connection to %s broke", where.c_str());
  const uint32_t security = Be32(word);
  if (security == 0) {
    std::string reason = "(no reason given)";
    if (ReadAll(fd, word, 4)) {
      const uint32_t length = Be32(word);
      if (length > 0 && length <= 4096) {
        std::string text(length, '\0');
        if (ReadAll(fd, &text[0], length)) {
          for (char &c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
              c = '?';
          reason = text;
        }
      }
    }
    return Fail("the server refused the connection: %s", reason.c_str());
  }
  if (security == 2) {
    char password[64];
    const bool got = passwordFile ? ReadPasswordFile(passwordFile, password, sizeof(password))
                                  : AskPassword(password, sizeof(password));
    if (!got) {
      orvdes::Wipe(password, sizeof(password));
      return Fail(passwordFile ? "cannot read the password file %s"
                               : "no password given (no terminal to ask on%s; -passwd FILE reads a password file)",
                  passwordFile ? passwordFile : "");
    }
    uint8_t challenge[orvdes::ChallengeSize];
    const bool read = ReadAll(fd, challenge, sizeof(challenge));
    if (read)
      orvdes::EncryptChallenge(challenge, password);
    orvdes::Wipe(password, sizeof(password));
    if (!read || !WriteAll(fd, challenge, sizeof(challenge)) || !ReadAll(fd, word, 4))
      return Fail("the connection to %s broke", where.c_str());
    const uint32_t result = Be32(word);
    if (result != 0)
      return Fail(result == 2 ? "too many authentication failures%s" : "authentication failed%s");
  } else if (security != 1) {
    return Fail("unknown security type from %s", where.c_str());
  }

  const uint8_t shared = 1; // viewers already connected stay
  uint8_t init[24];
  if (!WriteAll(fd, &shared, 1) || !ReadAll(fd, init, sizeof(init)))
    return Fail("the connection to %s broke", where.c_str());
  const int width = Be16(init), height = Be16(init + 2);
  const uint32_t nameLength = Be32(init + 20);
  std::string name(nameLength > 4096 ? 0 : nameLength, '\0');
  if (nameLength > 4096 || (nameLength > 0 && !ReadAll(fd, &name[0], nameLength)))
    return Fail("bad server initialisation from %s", where.c_str());
  if (width <= 0 || height <= 0)
    return Fail("the server at %s has an empty screen", where.c_str());
  for (char &c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';

  // 32 bits a pixel, little-endian, red in bits 16-23: the pixels arrive as 0x00RRGGBB.
  uint8_t format[20] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
  uint8_t encodings[8] = {2, 0, 0, 1, 0, 0, 0, 0}; // raw only
  uint8_t request[10] = {3, 0};
  Put16(request + 6, static_cast<unsigned>(width));
  Put16(request + 8, static_cast<unsigned>(height));
  if (!WriteAll(fd, format, sizeof(format)) || !WriteAll(fd, encodings, sizeof(encodings)) ||
      !WriteAll(fd, request, sizeof(request)))
    return Fail("the connection to %s broke", where.c_str());

  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  std::vector<bool> arrived(pixels.size(), false);
  size_t missing = pixels.size();
  std::vector<uint8_t> row;
  while (missing > 0) {
    uint8_t type;
    if (!ReadAll(fd, &type, 1))
      return Fail("the frame from %s stayed incomplete", where.c_str());
    if (type == 0) {
      uint8_t head[3];
      if (!ReadAll(fd, head, 3))
        return Fail("the connection to %s broke", where.c_str());
      for (unsigned r = Be16(head + 1); r > 0; r--) {
        uint8_t rect[12];
        if (!ReadAll(fd, rect, sizeof(rect)))
          return Fail("the connection to %s broke", where.c_str());
        const int x = Be16(rect), y = Be16(rect + 2), w = Be16(rect + 4), h = Be16(rect + 6);
        if (static_cast<int32_t>(Be32(rect + 8)) != 0)
          return Fail("an encoding other than raw from %s", where.c_str());
        if (x + w > width || y + h > height)
          return Fail("a rectangle outside the screen from %s", where.c_str());
        row.resize(static_cast<size_t>(w) * 4);
        for (int line = 0; line < h; line++) {
          if (!ReadAll(fd, row.data(), row.size()))
            return Fail("the connection to %s broke", where.c_str());
          for (int i = 0; i < w; i++) {
            const size_t at = static_cast<size_t>(y + line) * width + x + i;
            const uint8_t *p = &row[4 * static_cast<size_t>(i)];
            pixels[at] =
                static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
            if (!arrived[at]) {
              arrived[at] = true;
              missing--;
            }
          }
        }
      }
      if (missing > 0 && !WriteAll(fd, request, sizeof(request)))
        return Fail("the connection to %s broke", where.c_str());
    } else if (type == 1) {
      uint8_t head[5];
      if (!ReadAll(fd, head, 5))
        return Fail("the connection to %s broke", where.c_str());
      std::vector<uint8_t> colours(static_cast<size_t>(Be16(head + 3)) * 6);
      if (!ReadAll(fd, colours.data(), colours.size()))
        return Fail("the connection to %s broke", where.c_str());
    } else if (type == 2) {
      // bell
    } else if (type == 3) {
      uint8_t head[7];
      if (!ReadAll(fd, head, 7) || Be32(head + 3) > kMaxCutText)
        return Fail("bad clipboard text from %s", where.c_str());
      std::vector<uint8_t> text(Be32(head + 3));
      if (!ReadAll(fd, text.data(), text.size()))
        return Fail("the connection to %s broke", where.c_str());
    } else {
      return Fail("an unknown message from %s", where.c_str());
    }
  }
  const double took = Seconds() - start;
  close(fd);

  std::printf("vantrel-check: a full frame of %dx%d pixels arrived from \"%s\" (%s) in %.2f s\n", width, height,
              name.c_str(), where.c_str(), took);
  if (pngFile != nullptr) {
    if (!SavePng(pngFile, pixels, width, height))
      return Fail("cannot write %s", pngFile);
    std::printf("vantrel-check: the frame is in %s\n", pngFile);
  }
  return 0;
}
