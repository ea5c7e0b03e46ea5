// The events the reindex sends to the pages, and the seam through which it
// sends them: the desktop shell implements EventEmitter over its application
// handle (`app.emit(name, event_message_json(message))`).
//
//   event               message
//   reindex_started     "重新索引已开始"
//   index_cleared       "索引已清理，请更新状态"
//   reindex_completed   "重新索引已完成"
#pragma once

#include <string>
#include <string_view>

namespace trovia::indexing {

inline constexpr std::string_view kReindexStarted = "reindex_started";
inline constexpr std::string_view kIndexCleared = "index_cleared";
inline constexpr std::string_view kReindexCompleted = "reindex_completed";

// The payload of every event: {"message":"…"}.
struct EventMessage {
  std::string message;
  friend bool operator==(const EventMessage&, const EventMessage&) = default;
};

// The compact JSON text of the payload.
std::string event_message_json(const EventMessage& message);

// Where events go. Implementations may be called from any thread and must not
// wait for the pages; a failure to deliver is theirs to ignore.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, const EventMessage& message) = 0;
};

}  // namespace trovia::indexing
