// The benchmark corpus.
#include "corpus.h"

#include <limits.h>
#include <math.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <utility>

namespace corpus {

namespace {

const int kVideoW = 640, kVideoH = 360;
const int kLine = 18;  // text line height
const int kVideoFrames = 8, kScrollFrames = 8;

uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

int Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : (int)v; }

struct Blob {
  double cx, cy, rx, ry;
  double r, g, b;
  bool textured;
};

// The scene's objects, the same for every frame and seed.
const std::vector<Blob> &Scene() {
  static const std::vector<Blob> blobs = [] {
    std::mt19937 rng(77);
    std::vector<Blob> v;
    for (int i = 0; i < 14; i++) {
      Blob b;
      b.cx = rng() % 2000;
      b.cy = rng() % 1100;
      b.rx = 60 + rng() % 260;
      b.ry = 40 + rng() % 200;
      b.r = rng() % 256;
      b.g = rng() % 256;
      b.b = rng() % 256;
      b.textured = i % 3 == 0;
      v.push_back(b);
    }
    return v;
  }();
  return blobs;
}

// Glyphs of 7 x 12 cells: strokes in black, their edges in two greys, as anti-aliased text shows.
uint8_t GlyphLevel(unsigned ch, int gx, int gy) {
  if (gx >= 6 || gy >= 11 || gy < 2) return 0;
  const uint32_t h = Hash(ch, (uint32_t)gx, (uint32_t)gy);
  const bool stem = gx == (int)(ch % 5) || gy == 2 + (int)(ch % 8) || (ch % 3 == 0 && gx == gy - 3);
  if (stem) return 3;
  return (h & 7) == 0 ? 1 + (h >> 3) % 2 : 0;
}

void PaintText(Screen &s, const rfb::Rect &area, int firstLine) {
  const uint32_t shades[4] = {s.Colour(255, 255, 255), s.Colour(200, 200, 200), s.Colour(120, 120, 120),
                              s.Colour(0, 0, 0)};
  s.FillRect(area.left, area.top, area.width(), area.height(), shades[0]);
  for (int row = 0; area.top + row * kLine + kLine <= area.bottom; row++) {
    const unsigned line = (unsigned)(firstLine + row);
    const int length = 20 + (int)(Hash(line, 1, 2) % (unsigned)((area.width() - 16) / 7 - 20));
    for (int c = 0; c < length; c++) {
      const unsigned ch = Hash(line, (unsigned)c, 3) % 40;
      if (ch < 6) continue;  // spaces between words
      const int x = area.left + 8 + c * 7, y = area.top + row * kLine + 3;
      for (int gy = 0; gy < 12; gy++)
        for (int gx = 0; gx < 7; gx++) {
          const uint8_t level = GlyphLevel(ch, gx, gy);
          if (level) s.Set(x + gx, y + gy, shades[level]);
        }
    }
  }
}

void PaintWindows(Screen &s, unsigned seed) {
  std::mt19937 rng(seed);
  const uint32_t black = s.Colour(0, 0, 0), white = s.Colour(255, 255, 255), grey = s.Colour(212, 208, 200);
  const uint32_t title = s.Colour(10, 36, 106);
  for (int k = 0; k < 3; k++) {
    const int w = s.width / 4 + (int)(rng() % (unsigned)(s.width / 4)),
              h = s.height / 4 + (int)(rng() % (unsigned)(s.height / 4));
    const int x = (int)(rng() % (unsigned)(s.width - w)), y = (int)(rng() % (unsigned)(s.height - h));
    s.FillRect(x, y, w, h, grey);
    s.FillRect(x, y, w, 1, white);
    s.FillRect(x, y + h - 1, w, 1, black);
    s.FillRect(x, y, 1, h, white);
    s.FillRect(x + w - 1, y, 1, h, black);
    s.FillRect(x + 3, y + 3, w - 6, 18, title);
    PaintText(s, rfb::Rect(x + 4, y + 24, x + w - 4, y + h - 4), (int)rng() % 1000);
  }
}

}  // namespace

void PaintPhotograph(Screen &s, int x, int y, int w, int h, int x0, int y0, unsigned seed) {
  const std::vector<Blob> &scene = Scene();
  for (int j = 0; j < h; j++) {
    const double py = j + y0;
    for (int i = 0; i < w; i++) {
      const double px = i + x0;
      // Sky to ground, with slow colour waves.
      double r = 90 + 70 * sin(px * 0.0031 + py * 0.0017) + 40 * (py / 1100);
      double g = 110 + 60 * sin(py * 0.0043 + 1.3) + 30 * cos(px * 0.0021);
      double b = 170 - 90 * (py / 1100) + 30 * sin((px + py) * 0.0027);
      for (const Blob &o : scene) {
        const double dx = (px - o.cx) / o.rx, dy = (py - o.cy) / o.ry, d = dx * dx + dy * dy;
        if (d >= 1) continue;
        const double shade = 1.0 - 0.55 * d;  // lit in the middle, darker to the rim
        r = o.r * shade;
        g = o.g * shade;
        b = o.b * shade;
        if (o.textured) {
          const double t = 14 * sin(px * 0.35) * sin(py * 0.29);
          r += t;
          g += t;
          b += t;
        }
      }
      const uint32_t n = Hash((uint32_t)(int)px, (uint32_t)(int)py, seed);
      const double noise = (double)(n % 13) - 6;
      s.Set(x + i, y + j,
            s.Colour(Clamp(r + noise), Clamp(g + noise + (double)((n >> 8) % 5) - 2), Clamp(b + noise)));
    }
  }
}

const char *Name(Item item) {
  switch (item) {
    case desktop:
      return "desktop";
    case photoDesktop:
      return "photodesktop";
    case scrollText:
      return "scrolltext";
    case video:
      return "video";
    case photo:
      return "photo";
    case workstation:
      return "workstation";
    case itemCount:
      break;
  }
  return "?";
}

int Frames(Item item) {
  if (item == scrollText) return kScrollFrames;
  if (item == video) return kVideoFrames;
  return 1;
}

namespace {
rfb::Rect TextArea(const Screen &s) {
  return rfb::Rect(s.width / 8, s.height / 10, s.width * 7 / 8, s.height * 9 / 10);
}
rfb::Rect VideoArea(const Screen &s) {
  const int x = (s.width - kVideoW) / 2, y = (s.height - kVideoH) / 2;
  return rfb::Rect(x, y, x + kVideoW, y + kVideoH);
}
}  // namespace

namespace {

bool ReadAll(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    const ssize_t k = read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= (size_t)k;
  }
  return true;
}

// The demo desktop at w x h as 0x00RRGGBB words, rows top-down: run once per size, from the program
// beside this one. Empty when it cannot be had.
const std::vector<uint32_t> &WorkstationPixels(int w, int h) {
  static std::map<std::pair<int, int>, std::vector<uint32_t>> captures;
  auto found = captures.find({w, h});
  if (found != captures.end()) return found->second;
  std::vector<uint32_t> &pixels = captures[{w, h}];
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return pixels;
  self[n] = 0;
  std::string program(self);
  program = program.substr(0, program.rfind('/') + 1) + "bench-workstation-capture";
  const std::string ws = std::to_string(w), hs = std::to_string(h);
  char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(ws.c_str()),
                  const_cast<char *>(hs.c_str()), nullptr};
  int out[2];
  if (pipe(out) != 0) return pixels;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::vector<uint32_t> got;
  if (spawned == 0) {
    uint8_t size[8];
    if (ReadAll(out[0], size, sizeof(size)) &&
        (int)(size[0] | size[1] << 8 | size[2] << 16 | (uint32_t)size[3] << 24) == w &&
        (int)(size[4] | size[5] << 8 | size[6] << 16 | (uint32_t)size[7] << 24) == h) {
      std::vector<uint8_t> bytes((size_t)w * h * 4);
      if (ReadAll(out[0], bytes.data(), bytes.size())) {
        got.resize((size_t)w * h);
        for (size_t i = 0; i < got.size(); i++)
          got[i] = bytes[i * 4] | bytes[i * 4 + 1] << 8 | bytes[i * 4 + 2] << 16;
      }
    }
  }
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty())
    fprintf(stderr, "corpus: no capture of the demo desktop from %s\n", program.c_str());
  else
    pixels = std::move(got);
  return pixels;
}

}  // namespace

bool Paint(Item item, int k, Screen &s) {
  switch (item) {
    case desktop:
      PaintDesktop(s, 1);
      break;
    case photoDesktop:
      PaintPhotograph(s, 0, 0, s.width, s.height, 0, 0, 3);
      PaintWindows(s, 4);
      break;
    case scrollText:
      PaintDesktop(s, 1);
      PaintText(s, TextArea(s), k);
      break;
    case video: {
      PaintDesktop(s, 1);
      const rfb::Rect v = VideoArea(s);
      PaintPhotograph(s, v.left, v.top, v.width(), v.height(), 300 + 6 * k, 200 + 3 * k, 10 + (unsigned)k);
      break;
    }
    case photo:
      PaintPhotograph(s, 0, 0, s.width, s.height, 0, 0, 5);
      break;
    case workstation: {
      const std::vector<uint32_t> &rgb = WorkstationPixels(s.width, s.height);
      if (rgb.empty()) return false;
      for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++) {
          const uint32_t v = rgb[(size_t)y * s.width + x];
          s.Set(x, y, s.Colour((int)(v >> 16) & 255, (int)(v >> 8) & 255, (int)v & 255));
        }
      break;
    }
    case itemCount:
      return false;
  }
  return true;
}

rfb::Rect Changed(Item item, int k, const Screen &s) {
  if (k > 0 && item == scrollText) return TextArea(s);
  if (k > 0 && item == video) return VideoArea(s);
  return rfb::Rect(0, 0, s.width, s.height);
}

}  // namespace corpus
