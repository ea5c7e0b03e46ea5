/*
 * Builds the script that links a page to the shell, and encodes and decodes the texts that cross
 * between them. In the page, invoke() wraps a command with the token and posts it;
 * parse_page_message turns that text into a PageMessage, and reply_envelope makes the text that
 * settles the promise. Events go the other way, as a script from event_delivery_script that calls
 * deliverEvent. The two report functions append timing lines for the stages of the start. Nothing
 * is kept between calls.
 */
#include "src/shell/bridge.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "tessera/json/reader.h"
#include "tessera/json/writer.h"

namespace trovia::shell {

namespace {

// %TOKEN% is replaced by the token as a JSON string.
constexpr std::string_view SCRIPT = R"JS((() => {
  if (location.protocol !== "trovia-app:" || window.__TROVIA_INTERNALS__) return;
  const token = %TOKEN%;
  const handler = window.webkit.messageHandlers.trovia;
  const listeners = new Map();
  const invoke = (cmd, args = {}) =>
    handler.postMessage(JSON.stringify({ token, cmd, args: args === undefined ? {} : args })).then((text) => {
      const reply = JSON.parse(text);
      if ("err" in reply) throw reply.err;
      return reply.ok;
    });
  const unlisten = (event, id) => {
    listeners.delete(id);
    return invoke("plugin:event|unlisten", { event, eventId: id });
  };
  const listen = (event, handlerFn) =>
    invoke("plugin:event|listen", { event }).then((id) => {
      listeners.set(id, { event, handler: handlerFn });
      return () => unlisten(event, id);
    });
  const deliverEvent = (event, payload) => {
    for (const [id, l] of listeners) {
      if (l.event === event) {
        try { l.handler({ event, id, payload }); } catch (e) { console.error(e); }
      }
    }
  };
  Object.defineProperty(window, "__TROVIA_INTERNALS__", {
    value: Object.freeze({ invoke, listen, unlisten, deliverEvent }),
  });
  Object.defineProperty(window, "__TROVIA_OS_PLUGIN_INTERNALS__", {
    value: Object.freeze({ platform: "linux", family: "unix", arch: %ARCH% }),
  });
  document.addEventListener("mousedown", (e) => {
    // Only a press on the region's own surface moves the window: controls inside a region
    // (the search box's text area, buttons) keep their clicks.
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute("data-trovia-drag-region")) return;
    e.preventDefault();
    invoke(e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging").catch(() => {});
  });
  if (%REPORT_FIRST_FRAME%) {
    const post = (stage) => window.webkit.messageHandlers.troviaFirstFrame.postMessage(stage + " " + location.href);
    post("script");
    const report = () => requestAnimationFrame(() => post("frame"));
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", report); else report();
    // The frame drawn after the route's page entered the document.
    const page = new MutationObserver(() => {
      if (!document.querySelector("[data-page]")) return;
      page.disconnect();
      requestAnimationFrame(() => post("page"));
    });
    page.observe(document, { childList: true, subtree: true });
  }
})();)JS";

std::string json_string(std::string_view s) {
  std::string out;
  tessera::json::append_quoted(out, s);
  return out;
}

// Each search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string new_bridge_token() {
  std::random_device device;
  std::string token;
  // Each draw is padded to eight digits, so the length does not depend on the values: a draw of
  // 0x2a adds "0000002a".
  for (int i = 0; i < 4; ++i) token += fmt::format("{:08x}", device());
  return token;
}

std::string bridge_script(std::string_view token, bool report_first_frame) {
  std::string script(SCRIPT);
#if defined(__x86_64__)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  // The token and the architecture go in as quoted literals, the flag as a bare true or false for
  // the script's if.
  replace_all(script, "%TOKEN%", json_string(token));
  replace_all(script, "%ARCH%", json_string(arch));
  replace_all(script, "%REPORT_FIRST_FRAME%", report_first_frame ? "true" : "false");
  return script;
}

void report_start_stage(const std::string& report, std::string_view stage, std::string_view detail) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // Append mode keeps the lines of earlier stages. A report that cannot be opened is skipped
  // without an error, so the start goes on.
  if (std::FILE* f = std::fopen(report.c_str(), "a")) {
    std::fputs(fmt::format("{} {:.3f}{}{}\n", stage, ms, detail.empty() ? "" : " ", detail).c_str(), f);
    std::fclose(f);
  }
}

void report_page_stage(const std::string& report, std::string_view message) {
  const std::size_t space = message.find(' ');
  // Only the first space separates: "frame X" gives the stage "frame" and the detail "X". Without
  // a space there is no stage to tell, and nothing is written.
  if (space != std::string_view::npos) report_start_stage(report, message.substr(0, space), message.substr(space + 1));
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view json) {
  auto value = tessera::json::parse(json);
  if (!value || !value->is_object()) return std::unexpected("the message is not a JSON object");
  const tessera::json::Value* token = value->find("token");
  const tessera::json::Value* cmd = value->find("cmd");
  const tessera::json::Value* args = value->find("args");
  if (cmd == nullptr || !cmd->is_string()) return std::unexpected("the message names no command");
  PageMessage message;
  message.cmd = cmd->str();
  // A missing token is no error here: it stays empty and then differs from the shell's token when
  // on_page_message compares the two.
  if (token != nullptr && token->is_string()) message.token = token->str();
  // Absent and null arguments both become {}, so a command's lookups by key need no null case.
  message.args = args != nullptr && !args->is_null() ? *args : tessera::json::Value::object();
  return message;
}

std::string reply_envelope(const ui::CommandReply& reply) {
  // Both sides are inserted as they are and must already be JSON: the result 3 gives {"ok":3}. The
  // doubled braces are fmt's escape for a single one.
  return reply ? fmt::format(R"({{"ok":{}}})", *reply) : fmt::format(R"({{"err":{}}})", reply.error());
}

std::string event_delivery_script(std::string_view name, std::string_view payload_json) {
  // The test in front makes the script do nothing in a document without the bridge. The name is
  // quoted here; the payload must already be JSON.
  return fmt::format("window.__TROVIA_INTERNALS__ && window.__TROVIA_INTERNALS__.deliverEvent({}, {});",
                     json_string(name), payload_json);
}

}  // namespace trovia::shell
