// The updater's release manifest: any text against a running version is an
// offer, no offer or an error; an offer is of a higher version than the running
// one, and its JSON for the pages reads back.
#include "context/config/semver.h"
#include "fuzz/fuzz_input.h"
#include "src/updater/updater.h"
#include "tessera/json/reader.h"
#include "tessera/json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trovia;
  tessera::fuzz::FuzzInput in(data, size);
  static const char* const kRunning[] = {"0.2.8", "1.0.0-rc.1", "0.0.0", "2.10.3+build.7"};
  const auto current = context::SemVer::parse(kRunning[in.take_u8() % 4]);
  if (!current) __builtin_trap();
  auto offer = updater::parse_manifest(in.rest_text(), *current);
  if (!offer || !offer->has_value()) return 0;
  const updater::Update& update = **offer;
  const auto offered = context::SemVer::parse(update.version);
  if (!offered || updater::compare_precedence(*offered, *current) <= 0) __builtin_trap();
  if (updater::compare_precedence(*current, *offered) >= 0) __builtin_trap();
  if (!tessera::json::parse(tessera::json::to_string(updater::update_to_json(update)))) __builtin_trap();
  return 0;
}
