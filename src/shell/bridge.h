// The page side of the command bridge and the messages it sends.
//
// The shell injects bridge_script() into the top frame of every page on our scheme, before
// the page's own scripts run. It defines two globals, which the front end tests to know that
// it runs inside the desktop shell:
//
//   window.__TROVIA_INTERNALS__
//     invoke(cmd, args = {}) -> Promise       resolves with the command's JSON result,
//                                             rejects with its error value (a text)
//     listen(event, handler) -> Promise<unlisten>   handler({event, id, payload})
//     unlisten(event, id) -> Promise
//   window.__TROVIA_OS_PLUGIN_INTERNALS__     {platform: "linux", family: "unix", arch}
//
// and the drag region: a primary-button press whose target is itself an element with the
// attribute data-trovia-drag-region sends plugin:window|start_dragging, a double press
// plugin:window|internal_toggle_maximize. A press on a descendant of such an element (a
// text area, a button) is the descendant's own and starts nothing.
//
// invoke posts {"token","cmd","args"} as JSON text to the script-message handler "trovia"
// and awaits its reply, {"ok":<result>} or {"err":<error>}. The token is a random text of
// this process, known only to the injected script: a frame of another origin that posts to
// the handler itself cannot send it, and is refused. Events arrive through
// __TROVIA_INTERNALS__.deliverEvent(name, payload), which the shell evaluates in the page.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/ui/command.h"
#include "tessera/json/value.h"

namespace trovia::shell {

inline constexpr std::string_view BRIDGE_HANDLER = "trovia";

// A random token of 32 hex digits.
std::string new_bridge_token();

// The script injected into every top frame, carrying `token`. With `report_first_frame`
// it also posts the page's stages of FIRST_FRAME_REPORT_ENV to the handler
// FIRST_FRAME_HANDLER, each as "<stage> <URL>".
std::string bridge_script(std::string_view token, bool report_first_frame = false);

// When this variable names a file, the shell appends one line to it at each stage of the
// start, "<stage> <milliseconds of the monotonic clock> [<URL>]": its own ("shell-start",
// the shell's construction begins; "shell", the window and its view exist; "web-process",
// WebKit is about to start a web process; "request", it answers a request of the page),
// and each document's ("script", its first script runs; "frame", the first frame once its
// scripts have run; "page", the first frame that shows a route's page, an element with
// data-page). The start-up benchmark reads it.
inline constexpr std::string_view FIRST_FRAME_REPORT_ENV = "TROVIA_FIRST_FRAME_REPORT";
inline constexpr std::string_view FIRST_FRAME_HANDLER = "troviaFirstFrame";

// Appends to `report`, the file FIRST_FRAME_REPORT_ENV names, the line of `stage` at this
// moment, with `detail` (a URL) when there is one.
void report_start_stage(const std::string& report, std::string_view stage, std::string_view detail = {});
// The same for a message the page's script posted to FIRST_FRAME_HANDLER, "<stage> <URL>";
// a message of another form is left out.
void report_page_stage(const std::string& report, std::string_view message);

struct PageMessage {
  std::string token;
  std::string cmd;
  tessera::json::Value args;  // an object; {} when the page sent none
};

// Decodes one message of the page; an error text for anything that is not one.
std::expected<PageMessage, std::string> parse_page_message(std::string_view json);

// The reply text the page's invoke() reads.
std::string reply_envelope(const ui::CommandReply& reply);

// The script that hands the event `name` with JSON `payload` to the page's listeners.
std::string event_delivery_script(std::string_view name, std::string_view payload_json);

}  // namespace trovia::shell
