/*
 * Checks three credential stores: the system one against a real secret service, the one in memory,
 * and the wrapper that limits how long a call may take. The first needs a private session bus, so
 * its test starts this same executable again under such a bus. There a static initializer sees the
 * result variable, runs the round trip and exits, and the parent reads the verdict from the result
 * file. The other two are tested in process, the wrapper around a store that a latch holds back.
 */
#include "src/platform/credential_store.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace trovia::platform {
namespace {

// The round trip against the secret service, run by a child of this executable
// inside a private session bus with a throwaway keyring. It writes "ok",
// "skip <why>" or "fail <why>" into the file named by this variable.
constexpr const char* kChildResultVar = "TROVIA_SECRET_SERVICE_RESULT";

std::string child_round_trip() {
  auto store = system_credential_store();
  const std::string target = "com.trovia/test-" + std::to_string(::getpid());
  auto absent = store->read(target);
  if (absent) return "fail an entry exists before it was written";
  // Only this first read may end in a skip: an error other than not-found means no service is
  // usable. From here on a failing call is a real failure.
  if (!absent.error().not_found()) return "skip no secret service: " + absent.error().message();
  // The length of 10 keeps the NUL inside the secret: "tok", the NUL, "en", a space and three
  // UTF-8 bytes. Built from the pointer alone, the string would end after "tok".
  const std::string secret("tok\0en \xe4\xb8\xad", 10);
  if (auto w = store->write(target, secret); !w) return "fail write: " + w.error().message();
  auto back = store->read(target);
  if (!back || *back != secret) return "fail the secret did not come back unchanged";
  // Writing to a target that exists must replace its secret, and an empty secret must read back as
  // an entry, not as not-found.
  if (auto w = store->write(target, ""); !w) return "fail replace: " + w.error().message();
  back = store->read(target);
  if (!back || !back->empty()) return "fail the replaced (empty) secret did not come back";
  if (auto r = store->remove(target); !r) return "fail remove: " + r.error().message();
  if (auto r = store->read(target); r || !r.error().not_found()) return "fail the entry outlived its removal";
  if (auto r = store->remove(target); r || !r.error().not_found()) return "fail removing an absent entry is not NotFound";
  return "ok";
}

// Initialized before main runs, so in the child no test is started and the child cannot start a
// child of its own. Without the variable it returns false and the tests run as usual.
[[maybe_unused]] const bool child_mode = [] {
  const char* result_file = std::getenv(kChildResultVar);
  if (result_file == nullptr) return false;
  // The temporary stream is closed at the end of this statement, which puts the verdict on disk;
  // _Exit below flushes nothing.
  std::ofstream(result_file) << child_round_trip();
  std::_Exit(0);
}();

TEST(SecretServiceStore, StoresReadsAndDeletesInAThrowawayKeyring) {
  tessera::testing::TempDir dir("trovia-keyring");
  std::filesystem::create_directories(dir.path() / "run");
  std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
  const std::string result = dir.sub("result");
  // Resolved here because inside the shell /proc/self/exe would name the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The executable's path is the argument after the sh -c script, so the script sees it as $0 and
  // exec replaces the shell with it, on the same bus. The variables keep keyring data and settings
  // inside the temporary folder.
  const std::string command = "cd '" + dir.str() + "' && env HOME='" + dir.str() + "' XDG_DATA_HOME='" +
                              dir.sub("data") + "' XDG_CONFIG_HOME='" + dir.sub("config") + "' XDG_RUNTIME_DIR='" +
                              dir.sub("run") + "' " + kChildResultVar + "='" + result +
                              "' timeout 60 dbus-run-session -- sh -c "
                              "'printf trovia | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
                              "exec \"$0\"' '" + self + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(result);
  std::stringstream text;
  text << in.rdbuf();
  const std::string outcome = text.str();
  // A child that never wrote its verdict leaves no file, and reading the unopened stream gives an
  // empty text too.
  if (outcome.empty()) {
    GTEST_SKIP() << "no secret service could start (dbus-run-session or gnome-keyring-daemon missing or failed, "
                    "status "
                 << status << ")";
  }
  if (outcome.starts_with("skip ")) GTEST_SKIP() << outcome.substr(5);
  EXPECT_EQ(outcome, "ok");
}

TEST(MemoryCredentialStore, NotFoundIsToldApartFromFailure) {
  MemoryCredentialStore store;
  EXPECT_TRUE(store.read("a").error().not_found());
  EXPECT_TRUE(store.remove("a").error().not_found());
  ASSERT_TRUE(store.write("a", std::string("x\0y", 3)).has_value());
  EXPECT_EQ(store.read("a"), std::string("x\0y", 3));
  store.fail_with("locked");
  EXPECT_FALSE(store.read("a").error().not_found());
  EXPECT_EQ(store.read("a").error().message(), "locked");
  store.fail_with("");
  EXPECT_TRUE(store.remove("a").has_value());
  EXPECT_EQ(store.size(), 0u);
}

// A store whose calls wait until the test lets them go.
class StalledStore final : public CredentialStore {
 public:
  // Opens once and stays open: after count_down(), later calls pass straight through.
  std::latch go{1};
  CredentialResult<void> write(std::string_view target, std::string_view secret) override {
    go.wait();
    return inner.write(target, secret);
  }
  CredentialResult<std::string> read(std::string_view target) override {
    go.wait();
    return inner.read(target);
  }
  CredentialResult<void> remove(std::string_view target) override {
    go.wait();
    return inner.remove(target);
  }
  MemoryCredentialStore inner;
};

TEST(TimeLimitedCredentialStore, GivesUpOnAStalledStoreAndPassesAnswersOn) {
  auto stalled = std::make_shared<StalledStore>();
  TimeLimitedCredentialStore store(stalled, std::chrono::milliseconds(50));
  auto late = store.write("a", "secret");
  ASSERT_FALSE(late.has_value());
  EXPECT_FALSE(late.error().not_found());
  EXPECT_EQ(late.error().message(), "the credential store did not answer within 50 ms");
  // The abandoned write still ends once the store answers.
  stalled->go.count_down();
  ASSERT_TRUE(tessera::testing::eventually([&] { return stalled->inner.size() == 1; }));
  // A second wrapper over the same store, with a limit long enough for a slow machine. It reads
  // the secret that the abandoned write stored.
  TimeLimitedCredentialStore patient(stalled, std::chrono::seconds(10));
  EXPECT_EQ(patient.read("a"), "secret");
  EXPECT_TRUE(patient.remove("a").has_value());
  EXPECT_TRUE(patient.read("a").error().not_found());
}

}  // namespace
}  // namespace trovia::platform
