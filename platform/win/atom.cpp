// Atom tables: the system atom table and tables a program creates, with integer atoms ("#123").
#include "wm.h"

#include <cstring>
#include <strings.h>

namespace pmwin {

namespace {

constexpr ATOM kFirstAtom = 0xc000;
constexpr size_t kMaxAtoms = 0x4000;
constexpr size_t kMaxAtomName = 255;
constexpr HATOMTBL kSystemTable = 0x41540001u;

struct AtomEntry {
  std::string name;
  ULONG uses = 0;
};
struct AtomTable {
  std::vector<AtomEntry> entries;  // index = atom - kFirstAtom; empty name = free
};
std::mutex g_atomMu;
std::map<HATOMTBL, AtomTable> g_atoms;
uint32_t g_nextTable = 2;

AtomTable *Table(HATOMTBL h) {
  if (h == kSystemTable) return &g_atoms[kSystemTable];
  auto it = g_atoms.find(h);
  return it == g_atoms.end() ? nullptr : &it->second;
}

// Integer atoms: "#123" or MAKEINTATOM(123); 0 when the name is not one (or is out of range).
bool IntegerAtom(PCSZ name, ATOM *out) {
  uintptr_t v = (uintptr_t)name;
  if (v && v <= 0xffffffffu && (v & 0xffff0000u) == 0xffff0000u) {
    *out = (ATOM)(v & 0xffff);
    return true;
  }
  if (name[0] != '#') return false;
  ULONG n = 0;
  const char *p = name + 1;
  if (!*p) return false;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (ULONG)(*p - '0');
    if (n >= kFirstAtom) break;
  }
  *out = n;
  return true;
}

int FindName(const AtomTable &t, const std::string &name) {
  for (size_t i = 0; i < t.entries.size(); i++)
    if (!t.entries[i].name.empty() && strcasecmp(t.entries[i].name.c_str(), name.c_str()) == 0) return (int)i;
  return -1;
}

}  // namespace

void StopAtoms() {
  std::lock_guard<std::mutex> l(g_atomMu);
  g_atoms.clear();
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

HATOMTBL APIENTRY WinQuerySystemAtomTable(VOID) { return kSystemTable; }

HATOMTBL APIENTRY WinCreateAtomTable(ULONG, ULONG) {
  std::lock_guard<std::mutex> l(g_atomMu);
  if (g_atoms.size() > 1024) return 0;
  HATOMTBL h = 0x41540000u | (g_nextTable++ & 0xffff);
  if (h == kSystemTable) h = 0x41540000u | (g_nextTable++ & 0xffff);
  g_atoms[h] = AtomTable{};
  return h;
}

HATOMTBL APIENTRY WinDestroyAtomTable(HATOMTBL h) {
  std::lock_guard<std::mutex> l(g_atomMu);
  if (h == kSystemTable || !g_atoms.erase(h)) return h;
  return 0;
}

ATOM APIENTRY WinAddAtom(HATOMTBL h, PCSZ pszAtomName) {
  if (!pszAtomName) {
    SetError(PMERR_INVALID_ATOM_NAME);
    return 0;
  }
  ATOM a;
  if (IntegerAtom(pszAtomName, &a)) {
    if (a == 0 || a >= kFirstAtom) {
      SetError(PMERR_INVALID_INTEGER_ATOM);
      return 0;
    }
    return a;
  }
  size_t len = strnlen(pszAtomName, kMaxAtomName + 1);
  if (len == 0 || len > kMaxAtomName) {
    SetError(PMERR_INVALID_ATOM_NAME);
    return 0;
  }
  std::lock_guard<std::mutex> l(g_atomMu);
  AtomTable *t = Table(h);
  if (!t) {
    SetError(PMERR_INVALID_HATOMTBL);
    return 0;
  }
  std::string name(pszAtomName, len);
  int i = FindName(*t, name);
  if (i >= 0) {
    t->entries[(size_t)i].uses++;
    return kFirstAtom + (ATOM)i;
  }
  size_t slot = 0;
  while (slot < t->entries.size() && !t->entries[slot].name.empty()) slot++;
  if (slot >= kMaxAtoms) {
    SetError(PMERR_INSUFFICIENT_MEMORY);
    return 0;
  }
  if (slot == t->entries.size()) t->entries.push_back(AtomEntry{});
  t->entries[slot].name = name;
  t->entries[slot].uses = 1;
  return kFirstAtom + (ATOM)slot;
}

ATOM APIENTRY WinFindAtom(HATOMTBL h, PCSZ pszAtomName) {
  if (!pszAtomName) return 0;
  ATOM a;
  if (IntegerAtom(pszAtomName, &a)) return a < kFirstAtom ? a : 0;
  std::lock_guard<std::mutex> l(g_atomMu);
  AtomTable *t = Table(h);
  if (!t) {
    SetError(PMERR_INVALID_HATOMTBL);
    return 0;
  }
  int i = FindName(*t, std::string(pszAtomName, strnlen(pszAtomName, kMaxAtomName + 1)));
  if (i < 0) {
    SetError(PMERR_ATOM_NAME_NOT_FOUND);
    return 0;
  }
  return kFirstAtom + (ATOM)i;
}

ATOM APIENTRY WinDeleteAtom(HATOMTBL h, ATOM atom) {
  if (atom && atom < kFirstAtom) return 0;  // integer atoms are never stored
  std::lock_guard<std::mutex> l(g_atomMu);
  AtomTable *t = Table(h);
  size_t i = atom - kFirstAtom;
  if (!t || atom < kFirstAtom || i >= t->entries.size() || t->entries[i].name.empty()) {
    SetError(t ? PMERR_INVALID_ATOM : PMERR_INVALID_HATOMTBL);
    return atom;
  }
  if (--t->entries[i].uses == 0) t->entries[i].name.clear();
  return 0;
}

ULONG APIENTRY WinQueryAtomUsage(HATOMTBL h, ATOM atom) {
  if (atom && atom < kFirstAtom) return 0xffff;
  std::lock_guard<std::mutex> l(g_atomMu);
  AtomTable *t = Table(h);
  size_t i = atom - kFirstAtom;
  if (!t || atom < kFirstAtom || i >= t->entries.size() || t->entries[i].name.empty()) return 0;
  return t->entries[i].uses;
}

ULONG APIENTRY WinQueryAtomName(HATOMTBL h, ATOM atom, PSZ pchBuffer, ULONG cchBufferMax) {
  if (!pchBuffer || !cchBufferMax) return 0;
  std::string name;
  if (atom && atom < kFirstAtom) {
    name = "#" + std::to_string(atom);
  } else {
    std::lock_guard<std::mutex> l(g_atomMu);
    AtomTable *t = Table(h);
    size_t i = atom - kFirstAtom;
    if (!t || atom < kFirstAtom || i >= t->entries.size() || t->entries[i].name.empty()) {
      SetError(PMERR_INVALID_ATOM);
      pchBuffer[0] = 0;
      return 0;
    }
    name = t->entries[i].name;
  }
  size_t n = std::min<size_t>(name.size(), cchBufferMax - 1);
  memcpy(pchBuffer, name.data(), n);
  pchBuffer[n] = 0;
  return (ULONG)n;
}

ULONG APIENTRY WinQueryAtomLength(HATOMTBL h, ATOM atom) {
  char buf[kMaxAtomName + 2];
  return WinQueryAtomName(h, atom, buf, sizeof(buf));
}

}  // extern "C"
