/*
 * Wraps an event's text in a one-key JSON object, leaving the quoting to append_quoted.
 */
#include "src/indexing/events.h"

#include "tessera/json/writer.h"

namespace trovia::indexing {

std::string event_message_json(const EventMessage& message) {
  std::string out = "{\"message\":";
  tessera::json::append_quoted(out, message.message);
  out += '}';
  return out;
}

}  // namespace trovia::indexing
