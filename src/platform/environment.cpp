/*
 * Looks variables up in the process environment or in a fixed map, reporting an unset name as
 * nullopt and an empty value as an empty string.
 */
#include "src/platform/environment.h"

#include <cstdlib>

namespace trovia::platform {

namespace {

class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // getenv needs a terminated string, which a string_view does not promise.
    std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment env;
  return env;
}

void MapEnvironment::unset(std::string_view name) {
  auto it = vars_.find(name);
  if (it != vars_.end()) vars_.erase(it);
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

}  // namespace trovia::platform
