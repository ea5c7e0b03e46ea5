/*
 * Hands out the archive module's calls, loaded through the checked module loader.
 */
#include "src/zip/archive_module.h"

namespace trovia::zip {

const std::expected<const ArchiveCalls*, std::string>& archive_calls() {
  return platform::program_module_calls<kArchiveModule, ArchiveCalls>();
}

}  // namespace trovia::zip
