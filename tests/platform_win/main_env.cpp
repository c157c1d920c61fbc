#include "wmtest.h"

static ::testing::Environment *const g_workstation = ::testing::AddGlobalTestEnvironment(new wmtest::Workstation);
