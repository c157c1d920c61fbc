// Shared pieces of the on-screen tests: child processes started with posix_spawn and ended however the
// test leaves, an Xvfb on a display it picks itself, the X screen read as 0x00RRGGBB values, key presses
// sent to a window, and an RGB PNG writer for the screenshots.
#ifndef TESTS_COMMON_XVFB_H
#define TESTS_COMMON_XVFB_H

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace xvfb {

// Child processes, ended in reverse order of their start.
struct Children {
  std::vector<pid_t> pids;
  ~Children() { EndAll(); }
  void EndAll() {
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
      kill(*it, SIGTERM);
      waitpid(*it, nullptr, 0);
    }
    pids.clear();
  }
  // Starts a program (found on PATH) with the environment plus 'extraEnv' ("NAME=value"); standard
  // output goes to 'outFd' when it is not -1. Spawned rather than forked, so that a test process with
  // threads of its own may use it. Returns the process or -1.
  pid_t Spawn(std::vector<std::string> args, const std::vector<std::string> &extraEnv = {}, int outFd = -1) {
    std::vector<std::string> env = extraEnv;
    for (char **e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const std::string &x : extraEnv)
        replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(entry);
    }
    std::vector<char *> argv, envp;
    for (std::string &s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (std::string &s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) pids.push_back(pid);
    return pid;
  }
};

// Starts Xvfb with one screen of the given size ("1024x768x24") on a display it picks itself; returns
// ":N", or an empty text when it did not start within 30 seconds.
inline std::string StartXvfb(Children &children, const char *screen) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  // The child's copy of the write end keeps its number (dup2 onto itself clears close-on-exec).
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                   "-nolisten",     "tcp"};
  std::vector<char *> argv;
  for (std::string &s : args) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (pid > 0) children.pids.push_back(pid);
  std::string number;
  char c;
  pollfd pd{fds[0], POLLIN, 0};
  while (pid > 0 && poll(&pd, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

// The root window of screen 0 as 0x00RRGGBB values, rows top-down; empty when it cannot be read.
inline std::vector<uint32_t> ReadRoot(Display *dpy, int &width, int &height) {
  width = DisplayWidth(dpy, 0);
  height = DisplayHeight(dpy, 0);
  std::vector<uint32_t> out;
  XImage *img = XGetImage(dpy, RootWindow(dpy, 0), 0, 0, width, height, AllPlanes, ZPixmap);
  if (!img) return out;
  out.resize(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out[size_t(y) * width + x] = XGetPixel(img, x, y) & 0xffffff;
  XDestroyImage(img);
  return out;
}

// Reports X errors (a window that went away, one not yet shown) as failed calls instead of Xlib's
// default of ending the program.
inline int IgnoreXError(Display *, XErrorEvent *) { return 0; }
inline Display *Open(const std::string &display) {
  XSetErrorHandler(IgnoreXError);
  return XOpenDisplay(display.c_str());
}

inline bool Viewable(Display *dpy, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// The first shown window below 'w' whose name contains 'title', or 0.
inline Window FindTitled(Display *dpy, Window w, const char *title, std::string *name = nullptr) {
  char *text = nullptr;
  if (XFetchName(dpy, w, &text) && text) {
    bool match = strstr(text, title) != nullptr && Viewable(dpy, w);
    if (match && name) *name = text;
    XFree(text);
    if (match) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindTitled(dpy, kids[i], title, name);
  if (kids) XFree(kids);
  return found;
}

// Presses and releases the keys of 'keysyms' in window w, which gets the input focus first.
inline void SendKeys(Display *dpy, Window w, const std::vector<KeySym> &keysyms) {
  if (Viewable(dpy, w)) XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
  for (KeySym sym : keysyms) {
    XKeyEvent e = {};
    e.display = dpy;
    e.window = w;
    e.root = DefaultRootWindow(dpy);
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(dpy, sym);
    e.type = KeyPress;
    XSendEvent(dpy, w, True, KeyPressMask, reinterpret_cast<XEvent *>(&e));
    e.type = KeyRelease;
    XSendEvent(dpy, w, True, KeyReleaseMask, reinterpret_cast<XEvent *>(&e));
  }
  XSync(dpy, False);
}

// Types the keys of 'keysyms' through the XTEST extension, as a keyboard would: the pointer is moved into
// window w first and the keys go where the X server sends keyboard input. The extension's library comes
// with the Java runtime's X support (libXtst); false when it or the extension is missing.
inline bool TypeKeys(Display *dpy, Window w, const std::vector<KeySym> &keysyms) {
  typedef int (*FakeKey)(Display *, unsigned, Bool, unsigned long);
  typedef Bool (*Query)(Display *, int *, int *, int *, int *);
  static void *lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  FakeKey fakeKey = reinterpret_cast<FakeKey>(dlsym(lib, "XTestFakeKeyEvent"));
  Query query = reinterpret_cast<Query>(dlsym(lib, "XTestQueryExtension"));
  int event, error, major, minor;
  if (!fakeKey || !query || !query(dpy, &event, &error, &major, &minor)) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return false;
  XWarpPointer(dpy, None, w, 0, 0, 0, 0, a.width / 2, a.height / 2);
  for (KeySym sym : keysyms) {
    const unsigned code = XKeysymToKeycode(dpy, sym);
    if (code == 0) return false;
    fakeKey(dpy, code, True, 0);
    fakeKey(dpy, code, False, 0);
  }
  XSync(dpy, False);
  return true;
}

// Writes 0x00RRGGBB values (w x h, rows top-down) as an 8-bit RGB PNG; false on failure.
inline bool SavePng(const std::string &path, const std::vector<uint32_t> &rgb, int w, int h) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t p = rgb[size_t(y) * w + x];
      row[x * 3] = uint8_t(p >> 16);
      row[x * 3 + 1] = uint8_t(p >> 8);
      row[x * 3 + 2] = uint8_t(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return true;
}

}  // namespace xvfb

#endif
