// glimra_xshot: helpers for the viewer's on-screen check under Xvfb.
//   glimra_xshot FILE.png          saves the X display's root window as an RGB PNG
//   glimra_xshot -passwd FILE PW   writes the stored 8-byte form of PW (a password file for -passwd)
//   glimra_xshot -key TITLE KEY    sends a key press and release (X key name, e.g. Return) to the top-level
//                                  window with that title, as a person at the keyboard would
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "password.h"

namespace {

void Chunk(FILE *f, const char *type, const std::vector<unsigned char> &data) {
  unsigned char len[4] = {(unsigned char)(data.size() >> 24), (unsigned char)(data.size() >> 16),
                          (unsigned char)(data.size() >> 8), (unsigned char)data.size()};
  fwrite(len, 1, 4, f);
  fwrite(type, 1, 4, f);
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), (uInt)data.size());
  unsigned char c[4] = {(unsigned char)(crc >> 24), (unsigned char)(crc >> 16), (unsigned char)(crc >> 8),
                        (unsigned char)crc};
  fwrite(c, 1, 4, f);
}

int Shot(const char *path) {
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    fprintf(stderr, "glimra_xshot: no X display\n");
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes a;
  XGetWindowAttributes(dpy, root, &a);
  XImage *img = XGetImage(dpy, root, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
  if (!img) {
    XCloseDisplay(dpy);
    return 1;
  }
  std::vector<unsigned char> raw;
  raw.reserve((size_t)a.height * (a.width * 3 + 1));
  for (int y = 0; y < a.height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < a.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      raw.push_back((unsigned char)((p & img->red_mask) >> 16));
      raw.push_back((unsigned char)((p & img->green_mask) >> 8));
      raw.push_back((unsigned char)(p & img->blue_mask));
    }
  }
  std::vector<unsigned char> z(compressBound(raw.size()));
  uLongf zn = z.size();
  compress2(z.data(), &zn, raw.data(), raw.size(), 6);
  z.resize(zn);
  FILE *f = fopen(path, "wb");
  if (!f) return 1;
  static const unsigned char sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  fwrite(sig, 1, 8, f);
  std::vector<unsigned char> ihdr = {(unsigned char)(a.width >> 24),
                                     (unsigned char)(a.width >> 16),
                                     (unsigned char)(a.width >> 8),
                                     (unsigned char)a.width,
                                     (unsigned char)(a.height >> 24),
                                     (unsigned char)(a.height >> 16),
                                     (unsigned char)(a.height >> 8),
                                     (unsigned char)a.height,
                                     8,
                                     2,
                                     0,
                                     0,
                                     0};
  Chunk(f, "IHDR", ihdr);
  Chunk(f, "IDAT", z);
  Chunk(f, "IEND", {});
  fclose(f);
  XDestroyImage(img);
  XCloseDisplay(dpy);
  return 0;
}

Window FindTitled(Display *dpy, Window w, const char *title) {
  char *name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    bool match = strstr(name, title) != nullptr;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindTitled(dpy, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

int Key(const char *title, const char *key) {
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  Window w = FindTitled(dpy, DefaultRootWindow(dpy), title);
  if (!w) {
    fprintf(stderr, "glimra_xshot: no window \"%s\"\n", title);
    XCloseDisplay(dpy);
    return 1;
  }
  XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  XKeyEvent e = {};
  e.display = dpy;
  e.window = w;
  e.root = DefaultRootWindow(dpy);
  e.same_screen = True;
  e.keycode = XKeysymToKeycode(dpy, XStringToKeysym(key));
  e.type = KeyPress;
  XSendEvent(dpy, w, True, KeyPressMask, reinterpret_cast<XEvent *>(&e));
  e.type = KeyRelease;
  XSendEvent(dpy, w, True, KeyReleaseMask, reinterpret_cast<XEvent *>(&e));
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && !strcmp(argv[1], "-passwd")) {
    uint8_t stored[8];
    orvdes::EncryptPassword(argv[3], stored);
    FILE *f = fopen(argv[2], "wb");
    if (!f || fwrite(stored, 1, 8, f) != 8) return 1;
    fclose(f);
    return 0;
  }
  if (argc == 4 && !strcmp(argv[1], "-key")) return Key(argv[2], argv[3]);
  if (argc != 2) {
    fprintf(stderr, "usage: glimra_xshot FILE.png | glimra_xshot -passwd FILE PASSWORD\n");
    return 2;
  }
  return Shot(argv[1]);
}
