/*
 * Checks which logger decides about a message, which appenders then receive it, and that a scoped
 * capture gives way to the earlier setup. The configuration is shared by the whole process and
 * replaced by install, so each test ends by installing one with no appenders and level Off, lest
 * the next inherit its own.
 */
#include "tessera/log/log.h"

#include <gtest/gtest.h>

namespace tessera::log {
namespace {

// Points at a counter in the test, so that formatting the argument leaves a trace.
struct CountingArg {
  int* formatted;
};

}  // namespace
}  // namespace tessera::log

// The log namespaces are closed around this because a specialisation of an fmt template cannot be
// declared inside them.
template <>
struct fmt::formatter<tessera::log::CountingArg> : fmt::formatter<std::string_view> {
  auto format(const tessera::log::CountingArg& a, format_context& ctx) const {
    ++*a.formatted;
    return fmt::formatter<std::string_view>::format("x", ctx);
  }
};

namespace tessera::log {
namespace {

TEST(Log, RoutingByMostSpecificLoggerAndAdditivity) {
  auto engine = std::make_shared<CaptureAppender>();
  auto root = std::make_shared<CaptureAppender>();
  Config c;
  c.loggers.push_back({"tessera", Level::Error, {engine}, false});
  // Both loggers share one appender, and false stops a message from passing further up, so the
  // error below arrives once and never reaches the root.
  c.loggers.push_back({"tessera::directory", Level::Error, {engine}, false});
  c.root_level = Level::Warn;
  c.root_appenders = {root};
  install(c);

  LOG_WARN("tessera::indexer::segment_updater", "dropped");
  LOG_ERROR("tessera::directory::mmap_directory", "kept {}", 1);
  LOG_WARN("trovia::utils", "program warn");
  // The shared letters do not count without a "::" after them, so the root's level and appender
  // apply.
  LOG_WARN("tesseract", "not below tessera");
  int formatted = 0;
  LOG_INFO("trovia::utils", "{}", CountingArg{&formatted});

  EXPECT_EQ(engine->messages(), std::vector<std::string>{"kept 1"});
  EXPECT_EQ(root->messages(), (std::vector<std::string>{"program warn", "not below tessera"}));
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(max_level(), Level::Warn);

  // A new configuration invalidates the per-site caches.
  c.root_level = Level::Info;
  install(c);
  LOG_INFO("trovia::utils", "{}", CountingArg{&formatted});
  EXPECT_EQ(formatted, 1);
  install(Config{{}, Level::Off, {}});
}

TEST(Log, MostSpecificLoggerWinsWhateverTheOrderOfTheTable) {
  auto general = std::make_shared<CaptureAppender>();
  auto specific = std::make_shared<CaptureAppender>();
  auto middle = std::make_shared<CaptureAppender>();
  auto root = std::make_shared<CaptureAppender>();
  Config c;
  c.loggers.push_back({"a", Level::Error, {general}, true});
  c.loggers.push_back({"a::b::c", Level::Debug, {specific}, true});
  // Listed after the deeper a::b::c, so taking either the first or the last matching entry would
  // choose wrongly for a::b::c::d.
  c.loggers.push_back({"a::b", Level::Warn, {middle}, true});
  c.loggers.push_back({"x", Level::Trace, {general}, false});
  c.root_level = Level::Warn;
  c.root_appenders = {root};
  install(c);

  LOG_DEBUG("a::b::c::d", "deep debug");  // decided by a::b::c, passed on up to the root
  LOG_DEBUG("a::b::x", "filtered by a::b");
  LOG_WARN("a::z", "filtered by a");
  LOG_TRACE("x::y", "kept by x alone");
  EXPECT_EQ(specific->messages(), std::vector<std::string>{"deep debug"});
  // The levels of a::b, a and the root would each refuse a debug message, but only the deciding
  // logger's level is asked.
  EXPECT_EQ(middle->messages(), std::vector<std::string>{"deep debug"});
  EXPECT_EQ(general->messages(), (std::vector<std::string>{"deep debug", "kept by x alone"}));
  EXPECT_EQ(root->messages(), std::vector<std::string>{"deep debug"});
  EXPECT_EQ(level_for("a::b::c"), Level::Debug);
  EXPECT_EQ(level_for("a::bc"), Level::Error);
  // The most verbose level of any logger counts, here Trace from x.
  EXPECT_EQ(max_level(), Level::Trace);
  install(Config{{}, Level::Off, {}});
}

TEST(Log, ScopedCaptureRestoresPrevious) {
  auto root = std::make_shared<CaptureAppender>();
  install(Config{{}, Level::Warn, {root}});
  {
    ScopedCapture capture;
    // Passes although the installed root level is Warn, and the root appender does not see it.
    LOG_DEBUG("trovia::x", "seen {}", 2);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"seen 2"});
  }
  LOG_DEBUG("trovia::x", "filtered");
  LOG_WARN("trovia::x", "back");
  EXPECT_EQ(root->messages(), std::vector<std::string>{"back"});
  install(Config{{}, Level::Off, {}});
}

}  // namespace
}  // namespace tessera::log
