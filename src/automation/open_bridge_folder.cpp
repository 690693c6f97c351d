/*
 * Opens the configured bridge folder in the file manager, after copying its path under the state
 * lock and running ensure_bridge_dirs, whose failure ends the command.
 */
#include "automation/file_bridge.h"
#include "platform/opener.h"

namespace mokuren {

Task<Status> open_bridge_folder(SharedStatePtr state) {
  std::string bridge_dir;
  {
    auto guard = co_await state->lock.lock();
    bridge_dir = state->inner.config.bridge_dir;
  }
  auto made = ensure_bridge_dirs(bridge_dir);
  if (!made) co_return fail(made.error());
  auto opened = open_folder_in_file_manager(bridge_path(bridge_dir));
  if (!opened) co_return fail("エクスプローラー起動失敗: " + opened.error());
  co_return success();
}

}  // namespace mokuren
