// Collects the log lines written while it lives (every level, every target).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessera/log/log.h"

namespace trovia::shell::testing {

class LogCapture {
 public:
  // The sink already exists here, because member initializers run before this body; the config
  // shares it.
  LogCapture() {
    tessera::log::Config config;
    config.root_level = tessera::log::Level::Debug;
    config.root_appenders.push_back(sink_);
    tessera::log::install(std::move(config));
  }
  // Installs an empty configuration, so later lines no longer go to this sink.
  ~LogCapture() { tessera::log::install({}); }

  // Returns a copy made under the lock, so callers can walk it while other threads append.
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  bool contains(std::string_view text) const {
    for (const std::string& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  struct Sink final : tessera::log::Appender {
    // Stores "level message", so a search may include the level; the target is not kept.
    void append(const tessera::log::Record& record) override {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(tessera::log::level_name(record.level)) + " " + std::string(record.message));
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace trovia::shell::testing
