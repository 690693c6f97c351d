// The draft files the stdio mode leaves in the bridge outbox when the window
// is not running; the window's outbox intake takes them in later.
#include <string>
#include <system_error>

#include "automation/file_bridge.h"
#include "core/state.h"
#include "local_mcp/stdio_mode.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;

// Enough for any burst of writes within one second.
constexpr int kMaxNameTries = 1000;

std::string outbox_file_name(const std::string& time_text, int attempt) {
  std::string name = "mcp_stdio_" + time_text;
  if (attempt > 1) name += "_" + std::to_string(attempt);
  return name + ".json";
}

bool name_taken(const fs::path& target) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(target, ec));
}

}  // namespace

std::string outbox_draft_text(const std::string& action, const std::optional<std::string>& board_id,
                              std::optional<std::uint64_t> thread_id, const std::optional<std::string>& title,
                              const std::string& body) {
  nlohmann::json draft = {
      {"action", action},
      {"board_id", board_id ? nlohmann::json(*board_id) : nlohmann::json(nullptr)},
      {"thread_id", thread_id ? nlohmann::json(*thread_id) : nlohmann::json(nullptr)},
      {"title", title ? nlohmann::json(*title) : nlohmann::json(nullptr)},
      {"body", body},
  };
  return draft.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> save_outbox_draft(const fs::path& outbox, const std::string& time_text,
                                      const std::string& content) {
  // The whole file is written under a hidden name (the intake skips names
  // beginning with "."), then linked to a free final name: a hard link never
  // replaces an existing file, so a draft not yet taken in is never lost.
  const fs::path staged = outbox / bridge_path("." + outbox_file_name(time_text, 1) + "." + new_uuid_v4() + ".pending");
  if (Status written = write_text_file(staged, content); !written) return fail(written.error());

  std::error_code ignored;
  for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
    const std::string name = outbox_file_name(time_text, attempt);
    const fs::path target = outbox / bridge_path(name);
    std::error_code ec;
    fs::create_hard_link(staged, target, ec);
    if (!ec) {
      fs::remove(staged, ignored);
      return name;
    }
    if (ec == std::errc::file_exists || name_taken(target)) continue;
    // A file system without hard links: move the file to the free name.
    fs::rename(staged, target, ec);
    if (!ec) return name;
    fs::remove(staged, ignored);
    return fail(ec.message());
  }
  fs::remove(staged, ignored);
  return fail(std::make_error_code(std::errc::file_exists).message());
}

}  // namespace mokuren
