/*
 * Runs the updater and OAuth commands off the main loop and answers each through its callback.
 * run() picks the handler by command name; the handlers move their blocking work to detached
 * threads that capture `this`, so the object must outlive them. The updater's two commands are
 * linked by offered_: check stores the offer, download_and_install takes it from there.
 */
#include "src/shell/network_plugins.h"

#include <thread>

#include "context/config/plugin_config.h"
#include "src/oauth/redirect_listener.h"
#include "tessera/json/writer.h"

namespace trovia::shell {

namespace {

// Runs `work` on a thread of its own; the plugins' work waits on the network.
void off_main_loop(std::function<void()> work) { std::thread(std::move(work)).detach(); }

// The events carry JSON payloads, so a URL is quoted and escaped before it is emitted.
std::string json_string_of(std::string_view text) {
  std::string out;
  tessera::json::append_quoted(out, text);
  return out;
}

}  // namespace

NetworkPlugins::NetworkPlugins(const context::AppContext& context, const std::string& app_data_dir,
                               ui::AppHandle& app, updater::Installer install)
    : app_(app),
      updater_(updater::UpdaterConfig{.endpoints = {std::string(context::updater_endpoint())},
                                      .public_key = std::string(context::updater_public_key()),
                                      .current = context.package_version(),
                                      .download_dir = app_data_dir + "/updates"},
               std::move(install)) {}

// On false, `answer` has not been called and will not be; the caller still owes the page a reply.
bool NetworkPlugins::run(const std::string& cmd, const tessera::json::Value& args, Answer answer) {
  if (cmd == "plugin:updater|check") {
    check(std::move(answer));
  } else if (cmd == "plugin:updater|download_and_install") {
    download_and_install(std::move(answer));
  } else if (cmd == "plugin:oauth|start") {
    oauth_start(args, std::move(answer));
  } else if (cmd == "plugin:oauth|cancel") {
    oauth_cancel(args, std::move(answer));
  } else {
    return false;
  }
  return true;
}

void NetworkPlugins::check(Answer answer) {
  off_main_loop([this, answer = std::move(answer)] {
    auto result = updater_.check();
    // A failed check leaves the earlier offer in place, while a successful one that finds nothing
    // clears it.
    if (!result) return answer(ui::reply_error(result.error()));
    std::lock_guard lock(offered_mutex_);
    offered_ = *result;
    answer(offered_ ? ui::reply_json(updater::update_to_json(*offered_)) : ui::reply_null());
  });
}

void NetworkPlugins::download_and_install(Answer answer) {
  off_main_loop([this, answer = std::move(answer)] {
    std::optional<updater::Update> update;
    {
      std::lock_guard lock(offered_mutex_);
      // Copied under the lock, so the long download runs without holding it and a check meanwhile
      // can replace the offer.
      update = offered_;
    }
    if (!update) return answer(ui::reply_error("no update was offered by the last check"));
    auto done = updater_.download_and_install(*update);
    answer(done ? ui::reply_null() : ui::reply_error(done.error()));
  });
}

void NetworkPlugins::oauth_start(const tessera::json::Value& args, Answer answer) {
  // Parsed before the thread starts, because `args` is a reference that may not outlive this call.
  // Bad arguments are therefore answered at once, on the calling thread.
  auto listener = oauth::listener_config_from_args(args);
  if (!listener) return answer(ui::reply_error(listener.error()));
  off_main_loop([this, listener = std::move(*listener), answer = std::move(answer)] {
    auto port = oauth::redirect_listeners().start(
        listener, [this](std::string url) { app_.emit("oauth://url", json_string_of(url)); },
        [this](std::string url) { app_.emit("oauth://invalid-url", json_string_of(url)); });
    // The port's decimal digits are already valid JSON, so they need no quoting.
    answer(port ? ui::CommandReply(std::to_string(*port)) : ui::reply_error(port.error()));
  });
}

void NetworkPlugins::oauth_cancel(const tessera::json::Value& args, Answer answer) {
  const tessera::json::Value* port = args.find("port");
  // The bound keeps the cast to 16 bits below exact: 65536 would otherwise become port 0.
  if (port == nullptr || port->kind() != tessera::json::Kind::U64 || port->as_u64() > 65535) {
    return answer(ui::reply_error("cancel needs a port number"));
  }
  off_main_loop([port = static_cast<std::uint16_t>(port->as_u64()), answer = std::move(answer)] {
    oauth::redirect_listeners().cancel(port);
    answer(ui::reply_null());
  });
}

}  // namespace trovia::shell
