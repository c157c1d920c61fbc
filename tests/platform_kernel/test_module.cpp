// Module loading and entry binding, and resources compiled into the program and into a module.
#include <os2.h>

#include "pmkernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Module, LoadBindFree) {
  char failed[64] = "untouched";
  HMODULE h = 0;
  ASSERT_EQ(DosLoadModule(failed, sizeof(failed), "KTESTMOD", &h), NO_ERROR);
  EXPECT_TRUE(pmkernel::IsModuleHandle(h));
  HMODULE again = 0;
  ASSERT_EQ(DosLoadModule(nullptr, 0, "ktestmod.dll", &again), NO_ERROR);
  EXPECT_EQ(again, h); // one handle per module, counted
  HMODULE found = 0;
  EXPECT_EQ(DosQueryModuleHandle("KTESTMOD", &found), NO_ERROR);
  EXPECT_EQ(found, h);

  PFN fn = nullptr;
  ASSERT_EQ(DosQueryProcAddr(h, 0, "KTestAdd", &fn), NO_ERROR);
  auto add = reinterpret_cast<int (*)(int, int)>(reinterpret_cast<void *>(fn));
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(DosQueryProcAddr(h, 0, "NoSuchEntry", &fn), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(DosQueryProcAddr(h, 5, nullptr, &fn), ERROR_INVALID_ORDINAL);

  char name[512];
  ASSERT_EQ(DosQueryModuleName(h, sizeof(name), name), NO_ERROR);
  EXPECT_NE(std::strstr(name, "ktestmod"), nullptr);
  EXPECT_EQ(DosQueryModuleName(h, 3, name), ERROR_BUFFER_OVERFLOW);

  EXPECT_EQ(DosFreeModule(h), NO_ERROR);
  EXPECT_EQ(DosQueryProcAddr(h, 0, "KTestAdd", &fn), NO_ERROR); // still loaded once
  EXPECT_EQ(DosFreeModule(h), NO_ERROR);
  // Stale now.
  EXPECT_FALSE(pmkernel::IsModuleHandle(h));
  EXPECT_EQ(DosQueryProcAddr(h, 0, "KTestAdd", &fn), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFreeModule(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosQueryModuleHandle("KTESTMOD", &found), ERROR_MOD_NOT_FOUND);
}

TEST(Module, MissingModuleReportsItsName) {
  char failed[64];
  HMODULE h = 0;
  EXPECT_EQ(DosLoadModule(failed, sizeof(failed), "NOSUCHMOD", &h), ERROR_MOD_NOT_FOUND);
  EXPECT_STREQ(failed, "NOSUCHMOD");
  char tiny[4];
  EXPECT_EQ(DosLoadModule(tiny, sizeof(tiny), "NOSUCHMOD", &h), ERROR_MOD_NOT_FOUND);
  EXPECT_STREQ(tiny, "NOS");
  EXPECT_EQ(DosLoadModule(nullptr, 0, "", &h), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosLoadModule(nullptr, 0, std::string(400, 'A').c_str(), &h), ERROR_FILENAME_EXCED_RANGE);
}

std::string Resource(HMODULE mod, ULONG type, ULONG id) {
  ULONG size = 0;
  if (DosQueryResourceSize(mod, type, id, &size) != NO_ERROR)
    return "<none>";
  PVOID p = nullptr;
  if (DosGetResource(mod, type, id, &p) != NO_ERROR)
    return "<get failed>";
  std::string s(static_cast<const char *>(p), size);
  EXPECT_EQ(DosFreeResource(p), NO_ERROR);
  return s;
}

TEST(Resource, ProgramAndModuleResourcesByTypeAndId) {
  EXPECT_EQ(Resource(0, 300, 1), "Program resource one\n");
  EXPECT_EQ(Resource(0, 301, 7), std::string("\x00\x01\x02\xff\x00zero", 9));
  EXPECT_EQ(Resource(0, 301, 8), "");
  EXPECT_EQ(Resource(0, 301, 1), "<none>"); // the id belongs to another type
  EXPECT_EQ(Resource(0, 300, 2), "<none>");
  PVOID p = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(DosGetResource(0, 300, 99, &p), ERROR_RESOURCE_NOT_FOUND);
  EXPECT_EQ(p, nullptr);

  HMODULE h = 0;
  ASSERT_EQ(DosLoadModule(nullptr, 0, "KTESTMOD", &h), NO_ERROR);
  EXPECT_EQ(Resource(h, 300, 1), "Module resource\n"); // same type and id, the module's own data
  EXPECT_EQ(Resource(h, 301, 7), "<none>");
  EXPECT_EQ(DosFreeModule(h), NO_ERROR);
  EXPECT_EQ(DosGetResource(h, 300, 1, &p), ERROR_INVALID_HANDLE);

  int local = 0;
  EXPECT_EQ(DosFreeResource(&local), ERROR_INVALID_ADDRESS);
}

} // namespace
