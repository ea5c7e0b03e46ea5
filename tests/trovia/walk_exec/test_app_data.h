// One application-data folder for a whole test executable: LOCALAPPDATA is set
// to a fresh temporary folder before any process-wide store of the program is
// first used (call it from each test's set-up).
#pragma once

#include <stdlib.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace trovia::testing {

inline const std::string& test_app_data_dir() {
  static tessera::testing::TempDir* dir = [] {
    auto* d = new tessera::testing::TempDir("trovia-app");
    ::setenv("LOCALAPPDATA", d->str().c_str(), 1);
    return d;
  }();
  static const std::string path = dir->str() + "/com.trovia";
  return path;
}

}  // namespace trovia::testing
