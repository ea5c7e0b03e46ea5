/*
 * Checks how a second start finds the running instance, using real processes and sockets. The
 * first acquire on a folder yields the instance, whose serve takes handed-over starts and
 * invocations; a later start hands over its arguments and folder instead. The second process is
 * this same executable: a static initializer sees TROVIA_INSTANCE_CHILD_DIR, acts as the second
 * start and reports the outcome as its exit status. Other tests cover a socket file left behind,
 * folder permissions and the byte format of the messages.
 */
#include "src/shell/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace trovia::shell {
namespace {

// Child mode: started with TROVIA_INSTANCE_CHILD_DIR, this executable is a second start
// with the arguments below, from the folder /tmp, and reports how it ended.
constexpr int kChildHandedOver = 10;
// These codes differ from 0 and 1, which a normal test run ends with, so a child that ran the
// tests by mistake is not taken for a valid outcome.
constexpr int kChildBecameInstance = 11;
constexpr int kChildFailed = 12;
// Must stay above kInstanceChild: statics of one source file are initialized in order of
// definition, and that initializer reads this list. The space and the empty last entry show that
// argument boundaries survive the hand-over.
const std::vector<std::string> kChildArgs = {"trovia://oauth/callback?code=abc&state=xyz", "two words", ""};
// Runs during static initialization, before main. Without the variable it yields 0 and the tests
// run as usual; with it, the process ends in _exit and never reaches the tests.
const int kInstanceChild = [] {
  const char* dir = std::getenv("TROVIA_INSTANCE_CHILD_DIR");
  if (dir == nullptr) return 0;
  auto acquired = SingleInstance::acquire(dir, InstanceStart{kChildArgs, "/tmp"});
  if (!acquired) ::_exit(kChildFailed);
  ::_exit(std::holds_alternative<SingleInstance::HandedOver>(*acquired) ? kChildHandedOver : kChildBecameInstance);
}();

// Filled by the serve handler and read by the test, so starts is touched only under mutex. It is
// held by shared_ptr because the handler keeps its own share.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InstanceStart> starts;
};

TEST(SingleInstance, ASecondProcessHandsItsArgumentsAndFolderToTheFirst) {
  tessera::testing::TempDir dir;
  const std::string instance_dir = dir.str() + "/com.trovia";
  auto acquired = SingleInstance::acquire(instance_dir, InstanceStart{{}, "/"});
  ASSERT_TRUE(acquired) << acquired.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(*acquired));
  EXPECT_EQ(std::filesystem::status(instance_dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  auto received = std::make_shared<Received>();
  std::get<std::unique_ptr<SingleInstance>>(*acquired)->serve(
      [received](InstanceStart start) {
        std::lock_guard lock(received->mutex);
        received->starts.push_back(std::move(start));
        received->changed.notify_all();
      },
      [](HandedInvocation, InvocationReply) {});

  // The second round shows that the instance goes on listening after its first hand-over.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(tessera::testing::wait_exit_status(
                  tessera::testing::spawn_program("/proc/self/exe", {}, {"TROVIA_INSTANCE_CHILD_DIR=" + instance_dir})),
              kChildHandedOver);
  }
  std::unique_lock lock(received->mutex);
  // A child may exit before the handler has stored its start, so the exit status alone is not
  // enough. The predicate also covers a notification sent before this wait began.
  ASSERT_TRUE(received->changed.wait_for(lock, std::chrono::seconds(5), [&] { return received->starts.size() == 2; }));
  for (const InstanceStart& start : received->starts) {
    EXPECT_EQ(start.args, kChildArgs);
    EXPECT_EQ(start.cwd, "/tmp");
  }
}

// `trovia --invoke` beside a running instance: the command goes over the socket and the
// answer comes back, however late and from whichever thread the instance sends it.
TEST(SingleInstance, AnInvocationIsAnsweredByTheRunningInstance) {
  tessera::testing::TempDir dir;
  const std::string instance_dir = dir.str() + "/com.trovia";
  // The result has three forms: an error, an empty optional when no instance runs, or an answer. A
  // folder that does not exist yet counts as no instance, not as an error.
  EXPECT_EQ(invoke_running_instance(instance_dir, {"get_theme", "{}"}), std::nullopt) << "never started";
  auto acquired = SingleInstance::acquire(instance_dir, InstanceStart{});
  ASSERT_TRUE(acquired && std::holds_alternative<std::unique_ptr<SingleInstance>>(*acquired));
  std::get<std::unique_ptr<SingleInstance>>(*acquired)->serve(
      [](InstanceStart) {},
      [](HandedInvocation call, InvocationReply reply) {
        if (call.name == "unanswered") return;  // the reply is dropped unsent
        // The handler returns at once and the moved reply is sent 200 ms later from another
        // thread, so the connection has to stay open after the handler ends.
        std::thread([call = std::move(call), reply = std::move(reply)]() mutable {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          const std::uint8_t status = call.name == "refused" ? 1 : 0;
          reply.send({status, call.name == "big" ? std::string(3 << 20, 'x') : call.name + " " + call.args_json});
        }).detach();
      });
  struct Row {
    HandedInvocation call;
    std::uint8_t status;
    std::string text;
  };
  const Row rows[] = {
      {{"search_local_paginated", R"({"kw":"report","pageNo":1,"pageSize":20})"}, 0,
       R"(search_local_paginated {"kw":"report","pageNo":1,"pageSize":20})"},
      {{"refused", "{}"}, 1, "refused {}"},
      {{"walk_metrics", ""}, 0, "walk_metrics "},
      {{"big", "{}"}, 0, std::string(3 << 20, 'x')},  // more than a socket's buffer
  };
  // The rows check that the status and text arrive unchanged. Empty arguments stay empty, hence
  // the trailing space in "walk_metrics ", and 3 << 20 makes a text of 3145728 bytes that has to
  // be put together from several reads.
  for (const Row& row : rows) {
    auto answer = invoke_running_instance(instance_dir, row.call);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->has_value()) << row.call.name;
    EXPECT_EQ((*answer)->status, row.status) << row.call.name;
    EXPECT_EQ((*answer)->text, row.text) << row.call.name;
  }
  // Dropping the reply must end the call with an error; otherwise this caller would wait for an
  // answer that never comes.
  auto unanswered = invoke_running_instance(instance_dir, {"unanswered", "{}"});
  ASSERT_FALSE(unanswered);
  EXPECT_NE(unanswered.error().find("without an answer"), std::string::npos) << unanswered.error();

  acquired = std::unexpected(std::string("released"));  // the instance ends: its lock goes
  EXPECT_EQ(invoke_running_instance(instance_dir, {"get_theme", "{}"}), std::nullopt) << "its socket file stayed";
  std::filesystem::permissions(instance_dir, std::filesystem::perms::all);
  // This expects an error, not a missing instance: an empty optional would still be a success and
  // fail the check.
  EXPECT_FALSE(invoke_running_instance(instance_dir, {"get_theme", "{}"})) << "a folder others can enter";
}

TEST(SingleInstance, TheSocketOfAnInstanceThatDiedIsTakenOver) {
  tessera::testing::TempDir dir;
  const std::string instance_dir = dir.str() + "/com.trovia";
  {
    auto first = SingleInstance::acquire(instance_dir, InstanceStart{});
    ASSERT_TRUE(first && std::holds_alternative<std::unique_ptr<SingleInstance>>(*first));
  }  // its lock is released, its socket file stays behind
  ASSERT_TRUE(std::filesystem::exists(instance_dir + "/instance.sock"));
  // The leftover file must neither pass for a running instance nor stop the child from becoming
  // one.
  EXPECT_EQ(tessera::testing::wait_exit_status(
                tessera::testing::spawn_program("/proc/self/exe", {}, {"TROVIA_INSTANCE_CHILD_DIR=" + instance_dir})),
            kChildBecameInstance);
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
  tessera::testing::TempDir dir;
  const std::string open_dir = dir.str() + "/shared";
  std::filesystem::create_directory(open_dir);
  std::filesystem::permissions(open_dir, std::filesystem::perms::all);
  // The folder exists already with rights for everyone, and acquire refuses it instead of going
  // ahead.
  EXPECT_FALSE(SingleInstance::acquire(open_dir, InstanceStart{}));
}

TEST(SingleInstance, HandOverBytesDecodeOnlyWhenWellFormed) {
  const InstanceStart start{{"a", "", "trovia://x?y"}, "/home/u"};
  const std::string bytes = encode_instance_start(start);
  const auto decoded = decode_instance_start(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->args, start.args);
  EXPECT_EQ(decoded->cwd, start.cwd);

  // Low byte first, this count is 2147483647 with no entry behind it. A decoder has to hold it
  // against the bytes left before reserving room.
  std::string huge_count = "TRV1";
  huge_count += std::string("\xff\xff\xff\x7f", 4);
  std::string long_text = "TRV1";
  // One argument is announced with a length of 65535, but only three bytes follow.
  long_text += std::string("\x01\x00\x00\x00", 4) + std::string("\xff\xff\x00\x00", 4) + "abc";
  const std::string malformed[] = {
      "",
      "XXXX" + bytes.substr(4),
      bytes.substr(0, bytes.size() - 1),  // cwd cut short
      bytes + "x",                        // bytes after the cwd
      huge_count,
      long_text,
  };
  for (const std::string& bad : malformed) EXPECT_FALSE(decode_instance_start(bad)) << bad.size();

  const HandedInvocation call{"search", R"({"kw":"a"})"};
  const std::string invocation = encode_invocation(call);
  const auto back = decode_invocation(invocation);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, call.name);
  EXPECT_EQ(back->args_json, call.args_json);
  // The last entry is a well-formed instance start, so the two kinds of message must be told
  // apart.
  for (const std::string& bad : {invocation.substr(0, invocation.size() - 1), invocation + "x", bytes})
    EXPECT_FALSE(decode_invocation(bad)) << bad.size();
}

}  // namespace
}  // namespace trovia::shell
