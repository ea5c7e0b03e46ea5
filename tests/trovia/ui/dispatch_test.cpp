/*
 * Drives CommandDispatcher, which looks a name up in a command table, runs the body on a thread
 * pool and hands the result to the invocation's callback. The fixture turns that callback into a
 * blocking call by way of a promise. Commands run through invoke and through the fixture's ok
 * share env_, so one can check what the other stored. Tests about timing and reply counts use
 * small tables of their own in place of the real one.
 */
#include "src/ui/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <vector>

#include "src/ui/invoke_cli.h"
#include "tests/support/eventually.h"
#include "tests/support/set_up.h"
#include "tests/trovia/ui/command_fixture.h"

namespace trovia::ui {
namespace {

namespace json = tessera::json;

class Dispatch : public testing::CommandFixture {
 protected:
  Dispatch() : dispatcher_(env_, pool(), command_table()) {}

  // Each call makes a new pool of two threads, so a dispatcher built inside a test does not
  // compete with dispatcher_ for threads.
  static std::shared_ptr<tessera::core::Executor> pool() {
    auto p = tessera::core::executor_thread_pool(2, "cmd-test");
    EXPECT_TRUE(p.has_value());
    return p ? std::move(*p) : nullptr;
  }

  // Dispatches and waits for the one reply; nullopt when the name is unknown.
  std::optional<CommandReply> invoke(const CommandDispatcher& d, std::string name, std::string_view args) {
    auto value = json::parse(args);
    ::tessera::testing::require_set_up(value);
    // The callback shares ownership of the promise because get() may return here while the pool
    // thread is still finishing set_value; a promise on this stack could be destroyed under it.
    auto done = std::make_shared<std::promise<CommandReply>>();
    auto reply = done->get_future();
    // For an unknown name the callback never runs, so waiting on the future would block for ever;
    // hence the early return.
    if (!d.dispatch(Invocation{std::move(name), std::move(*value), [done](CommandReply r) { done->set_value(std::move(r)); }}))
      return std::nullopt;
    return reply.get();
  }
  std::optional<CommandReply> invoke(std::string name, std::string_view args = "{}") {
    return invoke(dispatcher_, std::move(name), args);
  }

  CommandDispatcher dispatcher_;
};

TEST_F(Dispatch, NamesMatchExactly) {
  // The near misses differ from real names in case, one letter or surrounding white space, so any
  // trimming or case folding in the lookup would make one of them match.
  for (const char* name : {"Search", "search ", "get_them", "Get_theme", "get_theme ", " get_theme", "", "get_theme\n"}) {
    EXPECT_FALSE(invoke(name).has_value()) << '"' << name << '"';
  }
  EXPECT_EQ(invoke("get_theme"), CommandReply("0"));
  // Every table name dispatches; nothing else does.
  for (const Command& c : command_table()) EXPECT_TRUE(invoke(std::string(c.name)).has_value()) << c.name;
}

TEST_F(Dispatch, NotFoundLeavesTheInvocationWithTheCaller) {
  bool replied = false;
  Invocation inv{"get_them", json::Value::object(), [&](CommandReply) { replied = true; }};
  // std::move is only a cast here: dispatch may take the contents only after the name is found.
  // Moving earlier would leave the caller without the name and callback it needs to report the
  // failure.
  EXPECT_FALSE(dispatcher_.dispatch(std::move(inv)));
  EXPECT_EQ(inv.name, "get_them");
  ASSERT_TRUE(inv.reply);
  EXPECT_FALSE(replied);
  EXPECT_EQ(command_not_found("get_them"), reply_error("command get_them not found"));
}

TEST_F(Dispatch, ThemeOutOfRangeOrOfAnotherTypeIsRejectedNamingKeyAndCommand) {
  // Stores a known value first, so the last check can show that none of the rejected calls changed
  // it.
  ok("change_theme", R"({"theme":3})");
  // The list covers numbers out of range, fractions, other types and a missing key. 1.0 is refused
  // although it is whole, and arguments that are not an object still get an error naming the key.
  for (const char* args : {R"({"theme":256})", R"({"theme":-1})", R"({"theme":1.5})", R"({"theme":1.0})",
                           R"({"theme":"1"})", R"({"theme":null})", R"({})", R"([3])", R"(3)"}) {
    auto r = invoke("change_theme", args);
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value()) << args;
    EXPECT_NE(r->error().find("`theme`"), std::string::npos) << r->error();
    EXPECT_NE(r->error().find("`change_theme`"), std::string::npos) << r->error();
    // The error is itself a JSON document: its text, quotes included, must parse to a string.
    EXPECT_TRUE(json::parse(r->error()).value_or(json::Value()).is_string()) << r->error();
  }
  EXPECT_EQ(ok("get_theme"), "3");
}

TEST_F(Dispatch, RequiredStringMissingOrNull) {
  for (const char* args : {"{}", R"({"lang":null})", R"({"lang":5})"}) {
    auto r = invoke("change_lang", args);
    // There are two layers: the outer optional says the name was found, the inner result says the
    // command refused its arguments.
    ASSERT_TRUE(r && !r->has_value()) << args;
    EXPECT_NE(r->error().find("`lang`"), std::string::npos) << r->error();
  }
  EXPECT_NE(invoke("change_lang", "{}")->error().find("missing required key lang"), std::string::npos);
  EXPECT_EQ(ok("get_lang"), R"("en")");
}

TEST_F(Dispatch, UnknownKeysAreIgnored) {
  // This theme value would fail in change_theme, but change_lang reads only its own key and so
  // never looks at it.
  EXPECT_EQ(invoke("change_lang", R"({"lang":"fr","theme":"not a number","x":[1]})"), CommandReply("null"));
  EXPECT_EQ(ok("get_lang"), R"("fr")");
}

TEST(DispatchArgs, OptionalKeys) {
  // An absent key and a null one both read as no value, as extOpt and isDirOpt show. A present
  // value of another type is an error: size is 4, so reading it as a string fails and does not
  // count as absent.
  auto v = json::parse(R"({"kw":"a","isDirOpt":null,"size":4})").value();
  Args args(v, "search");
  EXPECT_EQ(args.optional_boolean("isDirOpt").value(), std::nullopt);
  EXPECT_EQ(args.optional_string("extOpt").value(), std::nullopt);
  EXPECT_EQ(args.optional_integer("size").value(), 4u);
  EXPECT_FALSE(args.optional_string("size").has_value());
  EXPECT_EQ(args.string("kw").value(), "a");
}

CommandReply slow_body(CommandEnv&, const Args&);
CommandReply quick_body(CommandEnv&, const Args&) { return reply_null(); }
CommandReply throwing_body(CommandEnv&, const Args&) { throw std::runtime_error("broken body"); }

// The command bodies capture nothing, so the test hands its latch over through this pointer, which
// must be set before "slow" is dispatched.
std::latch* slow_may_end = nullptr;
CommandReply slow_body(CommandEnv&, const Args&) {
  slow_may_end->wait();
  return reply_json(json::Value::string("slow"));
}

TEST_F(Dispatch, QuickCommandDoesNotWaitForASlowOne) {
  std::latch release(1);
  slow_may_end = &release;
  const Command table[] = {{"quick", quick_body}, {"slow", slow_body}};
  // The pool needs its second thread here: "slow" occupies one until the latch opens, and the
  // latch opens only after "quick" has replied. With a single thread the test would hang.
  CommandDispatcher d(env_, pool(), table);

  auto slow_done = std::make_shared<std::promise<CommandReply>>();
  auto slow_reply = slow_done->get_future();
  // Dispatched by hand because invoke would block on the reply.
  ASSERT_TRUE(d.dispatch(Invocation{"slow", json::Value::object(), [slow_done](CommandReply r) { slow_done->set_value(std::move(r)); }}));
  // The slow body is held until the quick one has replied.
  EXPECT_EQ(invoke(d, "quick", "{}"), CommandReply("null"));
  // A wait of zero seconds only polls, so timeout means that the slow reply has not been sent yet.
  EXPECT_EQ(slow_reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(slow_reply.get(), CommandReply(R"("slow")"));
}

TEST_F(Dispatch, EveryInvocationGetsExactlyOneReply) {
  const Command table[] = {{"quick", quick_body}, {"throws", throwing_body}};
  CommandDispatcher d(env_, pool(), table);
  constexpr int kCalls = 200;
  std::vector<std::atomic<int>> replies(kCalls);
  std::atomic<int> errors{0};
  std::atomic<int> total{0};
  for (int i = 0; i < kCalls; ++i) {
    // Every fourth call throws: 0, 4, up to 196, which makes 50 of the 200. The index is captured
    // by value because the loop variable changes while earlier calls may still be running.
    ASSERT_TRUE(d.dispatch(Invocation{i % 4 == 0 ? "throws" : "quick", json::Value::object(), [&, i](CommandReply r) {
      if (!r) {
        EXPECT_EQ(r.error(), R"("broken body")");
        errors.fetch_add(1);
      }
      replies[i].fetch_add(1);
      // Raised after the call's own counter, so once the total reaches 200 the counters behind it
      // are already written.
      total.fetch_add(1);
    }}));
  }
  ASSERT_TRUE(tessera::testing::eventually([&] { return total.load() == kCalls; }));
  // Leaves time for a surplus reply to arrive before the counters are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The total alone could mislead: one call answered twice and another not at all also gives 200,
  // but shows here as 2 and 0.
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(replies[i].load(), 1) << i;
  EXPECT_EQ(errors.load(), kCalls / 4);
}

TEST_F(Dispatch, CommandLinePrintsTheReplyOrTheRejection) {
  auto dispatch = [this](Invocation&& inv) { return dispatcher_.dispatch(std::move(inv)); };
  struct Row {
    const char* name;
    const char* args;
    int status;
    const char* out;
    const char* err;
  };
  // The rows run in order on the same settings, so the second reads the 4 that the first stored.
  // Status 0 means a reply on out, 1 a rejection by the command and 2 a name that was not found,
  // both of these on err.
  const Row rows[] = {
      {"change_theme", R"({"theme":4})", 0, "null\n", ""},
      {"get_theme", "{}", 0, "4\n", ""},
      {"get_stored_token", "{}", 1, "", "\"No auth token found\"\n"},
      {"get_them", "{}", 2, "", "trovia: \"command get_them not found\"\n"},
  };
  for (const Row& row : rows) {
    char* out_buf = nullptr;
    char* err_buf = nullptr;
    std::size_t out_len = 0, err_len = 0;
    std::FILE* out = open_memstream(&out_buf, &out_len);
    std::FILE* err = open_memstream(&err_buf, &err_len);
    EXPECT_EQ(invoke_from_command_line(dispatch, row.name, row.args, out, err), row.status) << row.name;
    // The memory stream's buffer and length are settled only by a flush or close, so both streams
    // are closed before they are read. The buffers then belong to the test, which frees them.
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(std::string(out_buf, out_len), row.out) << row.name;
    EXPECT_EQ(std::string(err_buf, err_len), row.err) << row.name;
    std::free(out_buf);
    std::free(err_buf);
  }
  char* err_buf = nullptr;
  std::size_t err_len = 0;
  std::FILE* err = open_memstream(&err_buf, &err_len);
  // The command name is valid here, so status 2 comes from the malformed arguments alone.
  EXPECT_EQ(invoke_from_command_line(dispatch, "get_theme", "{not json", stdout, err), 2);
  std::fclose(err);
  EXPECT_TRUE(std::string(err_buf, err_len).starts_with("trovia: the arguments are not JSON")) << err_buf;
  std::free(err_buf);
}

}  // namespace
}  // namespace trovia::ui
