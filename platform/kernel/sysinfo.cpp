// System information (with the configurable version), path search, tones, sleeping, date and
// environment.
#include "kernelint.h"
#include "pmkernel.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>

namespace pmkernel {

namespace {

std::mutex g_verMutex;
bool g_verSet = false;
ULONG g_major = 20, g_minor = 45;

void Version(ULONG &major, ULONG &minor) {
  std::lock_guard<std::mutex> lk(g_verMutex);
  if (!g_verSet) {
    g_verSet = true;
    // OS2_VERSION is "major.minor" with decimal numbers, e.g. 20.45; anything else keeps the default.
    if (const char *v = getenv("OS2_VERSION")) {
      char *end = nullptr;
      unsigned long a = strtoul(v, &end, 10);
      if (end != v && *end == '.' && end[1] >= '0' && end[1] <= '9') {
        char *end2 = nullptr;
        unsigned long b = strtoul(end + 1, &end2, 10);
        if (*end2 == 0 && a < 256 && b < 256) {
          g_major = ULONG(a);
          g_minor = ULONG(b);
        }
      }
    }
  }
  major = g_major;
  minor = g_minor;
}

std::mutex g_beepMutex;
std::function<void(ULONG, ULONG)> g_beepHandler;
std::deque<BeepRecord> g_beeps;

bool IsFile(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks for name in dir: exactly, then without regard to case. Fills the found path.
bool FindIn(const std::string &dir, const std::string &name, std::string &found) {
  std::string d = dir.empty() ? "." : dir;
  std::string p = d + (d.back() == '/' ? "" : "/") + name;
  if (IsFile(p)) {
    found = p;
    return true;
  }
  DIR *dh = opendir(d.c_str());
  if (!dh)
    return false;
  bool ok = false;
  while (dirent *e = readdir(dh)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      std::string q = d + (d.back() == '/' ? "" : "/") + e->d_name;
      if (IsFile(q)) {
        found = q;
        ok = true;
        break;
      }
    }
  }
  closedir(dh);
  return ok;
}

} // namespace

void SetSystemVersion(ULONG major, ULONG minor) {
  std::lock_guard<std::mutex> lk(g_verMutex);
  g_verSet = true;
  g_major = major;
  g_minor = minor;
}

void ResetSystemVersion() {
  std::lock_guard<std::mutex> lk(g_verMutex);
  g_verSet = false;
  g_major = 20;
  g_minor = 45;
}

void SetBeepHandler(std::function<void(ULONG, ULONG)> handler) {
  std::lock_guard<std::mutex> lk(g_beepMutex);
  g_beepHandler = std::move(handler);
}

std::vector<BeepRecord> BeepHistory() {
  std::lock_guard<std::mutex> lk(g_beepMutex);
  return std::vector<BeepRecord>(g_beeps.begin(), g_beeps.end());
}

} // namespace pmkernel

using namespace pmkernel;

extern "C" {

APIRET APIENTRY DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf) {
  if (iStart < 1 || iLast > QSV_MAX || iStart > iLast || !pBuf)
    return ERROR_INVALID_PARAMETER;
  ULONG count = iLast - iStart + 1;
  if (cbBuf < count * sizeof(ULONG))
    return ERROR_BUFFER_OVERFLOW;
  ULONG major, minor;
  Version(major, minor);
  long pages = sysconf(_SC_PHYS_PAGES), avail = sysconf(_SC_AVPHYS_PAGES), psize = sysconf(_SC_PAGESIZE);
  auto clampMem = [](long long v) { return ULONG(v > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : (v < 0 ? 0 : v)); };
  timespec mono;
  clock_gettime(CLOCK_MONOTONIC, &mono);
  uint64_t now = uint64_t(time(nullptr));
  ULONG *out = static_cast<ULONG *>(pBuf);
  for (ULONG i = iStart; i <= iLast; ++i) {
    ULONG v = 0;
    switch (i) {
    case QSV_MAX_PATH_LENGTH: v = CCHMAXPATH; break;
    case QSV_MAX_TEXT_SESSIONS: v = 16; break;
    case QSV_MAX_PM_SESSIONS: v = 16; break;
    case QSV_MAX_VDM_SESSIONS: v = 0; break;
    case QSV_BOOT_DRIVE: v = 3; break;
    case QSV_DYN_PRI_VARIATION: v = 1; break;
    case QSV_MAX_WAIT: v = 3; break;
    case QSV_MIN_SLICE: v = 32; break;
    case QSV_MAX_SLICE: v = 248; break;
    case QSV_PAGE_SIZE: v = 4096; break;
    case QSV_VERSION_MAJOR: v = major; break;
    case QSV_VERSION_MINOR: v = minor; break;
    case QSV_VERSION_REVISION: v = 0; break;
    case QSV_MS_COUNT: v = ULONG(uint64_t(mono.tv_sec) * 1000 + uint64_t(mono.tv_nsec / 1000000)); break;
    case QSV_TIME_LOW: v = ULONG(now); break;
    case QSV_TIME_HIGH: v = ULONG(now >> 32); break;
    case QSV_TOTPHYSMEM: v = clampMem((long long)pages * psize); break;
    case QSV_TOTRESMEM: v = 0; break;
    case QSV_TOTAVAILMEM: v = clampMem((long long)avail * psize); break;
    case QSV_MAXPRMEM: v = 512u * 1024 * 1024; break;
    case QSV_MAXSHMEM: v = 512u * 1024 * 1024; break;
    case QSV_TIMER_INTERVAL: v = 320; break;
    case QSV_MAX_COMP_LENGTH: v = CCHMAXPATHCOMP - 1; break;
    case QSV_FOREGROUND_FS_SESSION: v = 1; break;
    case QSV_FOREGROUND_PROCESS: v = CurrentProcess()->pid; break;
    case QSV_NUMPROCESSORS: v = ULONG(sysconf(_SC_NPROCESSORS_ONLN)); break;
    }
    *out++ = v;
  }
  return NO_ERROR;
}

APIRET APIENTRY DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFilename, PBYTE pBuf, ULONG cbBuf) {
  if (!pszPathOrName || !pszFilename || !*pszFilename || !pBuf || !cbBuf)
    return ERROR_INVALID_PARAMETER;
  if (strnlen(pszFilename, CCHMAXPATH) >= CCHMAXPATH)
    return ERROR_FILENAME_EXCED_RANGE;
  std::string list;
  if (flag & SEARCH_ENVIRONMENT) {
    const char *v = getenv(pszPathOrName);
    if (v)
      list = v;
  } else {
    list = pszPathOrName;
  }
  std::vector<std::string> dirs;
  if (flag & SEARCH_CUR_DIRECTORY)
    dirs.push_back(".");
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t e = list.find_first_of(";:", pos);
    if (e == std::string::npos)
      e = list.size();
    if (e > pos)
      dirs.push_back(list.substr(pos, e - pos));
    pos = e + 1;
  }
  std::string found;
  for (auto &d : dirs)
    if (FindIn(d, pszFilename, found)) {
      if (found.size() + 1 > cbBuf)
        return ERROR_BUFFER_OVERFLOW;
      memcpy(pBuf, found.c_str(), found.size() + 1);
      return NO_ERROR;
    }
  return ERROR_FILE_NOT_FOUND;
}

APIRET APIENTRY DosBeep(ULONG freq, ULONG dur) {
  if (freq < 0x25 || freq > 0x7FFF)
    return ERROR_INVALID_FREQUENCY;
  std::function<void(ULONG, ULONG)> handler;
  {
    std::lock_guard<std::mutex> lk(g_beepMutex);
    g_beeps.push_back(BeepRecord{freq, dur});
    if (g_beeps.size() > 64)
      g_beeps.pop_front();
    handler = g_beepHandler;
  }
  if (handler)
    handler(freq, dur);
  // The tone lasts its duration: the caller waits, as with a real speaker.
  std::this_thread::sleep_for(std::chrono::milliseconds(dur));
  return NO_ERROR;
}

APIRET APIENTRY DosSleep(ULONG msec) {
  if (msec == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(msec));
  return NO_ERROR;
}

APIRET APIENTRY DosGetDateTime(PDATETIME pdt) {
  if (!pdt)
    return ERROR_INVALID_PARAMETER;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t now = ts.tv_sec;
  tm lt;
  localtime_r(&now, &lt);
  pdt->hours = UCHAR(lt.tm_hour);
  pdt->minutes = UCHAR(lt.tm_min);
  pdt->seconds = UCHAR(lt.tm_sec);
  pdt->hundredths = UCHAR(ts.tv_nsec / 10000000);
  pdt->day = UCHAR(lt.tm_mday);
  pdt->month = UCHAR(lt.tm_mon + 1);
  pdt->year = USHORT(lt.tm_year + 1900);
  pdt->timezone = SHORT(-lt.tm_gmtoff / 60);
  pdt->weekday = UCHAR(lt.tm_wday);
  return NO_ERROR;
}

APIRET APIENTRY DosScanEnv(PCSZ pszName, PCSZ *ppszValue) {
  if (!pszName || !ppszValue)
    return ERROR_INVALID_PARAMETER;
  const char *v = getenv(pszName);
  if (!v)
    return ERROR_ENVVAR_NOT_FOUND;
  *ppszValue = v;
  return NO_ERROR;
}

} // extern "C"
