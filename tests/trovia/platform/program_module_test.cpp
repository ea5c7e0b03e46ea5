#include "src/platform/program_module.h"

#include <gtest/gtest.h>

#include <set>

namespace trovia::platform {
namespace {

// Modules of this build, copied beside the test executables.
constexpr ProgramModule kModules[] = {
    {"trovia-secrets.so", "secret service module", "trovia_secrets_build", "trovia_secrets_calls"},
    {"trovia-archive.so", "archive module", "trovia_archive_build", "trovia_archive_calls"},
    {"trovia-network.so", "network module", "trovia_network_build", "trovia_network_calls"},
};

// Modules loaded one after another in one process each load as themselves: the
// descriptor a module was loaded through is not handed to the next one, whose
// "/proc/self/fd/N" the dynamic loader would otherwise take for the module
// already loaded under that name (and refuse it as another build's).
TEST(ProgramModule, ModulesLoadedOneAfterAnotherAreEachTheirOwn) {
  std::set<void*> entries;
  for (const ProgramModule& module : kModules) {
    SCOPED_TRACE(module.file);
    auto entry = load_program_module(module);
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_NE(*entry, nullptr);
    entries.insert(*entry);
  }
  EXPECT_EQ(entries.size(), std::size(kModules));
}

}  // namespace
}  // namespace trovia::platform
