// The two plugins of the shell that talk to the network: the updater (check,
// then download, verify and install what the check offered) and the OAuth
// redirect listener of a cloud-drive binding (start, cancel, the event
// "oauth://url" with the redirect's full URL, and "oauth://invalid-url" with the
// query-less URL of each request that was not the redirect).
//
// Concurrency: run() is called on the main loop and returns at once; the work
// runs on a thread of its own and answers through `answer` from there (the
// shell marshals replies and events back to the main loop). The offered update
// is guarded by one mutex.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "context/config/app_context.h"
#include "src/ui/app_handle.h"
#include "src/ui/command.h"
#include "src/updater/updater.h"
#include "tessera/json/value.h"

namespace trovia::shell {

class NetworkPlugins {
 public:
  using Answer = std::function<void(ui::CommandReply)>;

  // `install` opens a verified package with the desktop's program for it.
  NetworkPlugins(const context::AppContext& context, const std::string& app_data_dir, ui::AppHandle& app,
                 updater::Installer install);

  // True when `cmd` is one of these plugins' commands; its answer comes later.
  bool run(const std::string& cmd, const tessera::json::Value& args, Answer answer);

 private:
  void check(Answer answer);
  void download_and_install(Answer answer);
  void oauth_start(const tessera::json::Value& args, Answer answer);
  void oauth_cancel(const tessera::json::Value& args, Answer answer);

  ui::AppHandle& app_;
  updater::Updater updater_;
  std::mutex offered_mutex_;
  std::optional<updater::Update> offered_;  // what the last check offered
};

}  // namespace trovia::shell
