#pragma once
// The page's named commands: one table of name -> body, argument readers with
// the page's type rules, and the handler the shell calls for every page call.
//
// Each area provides its commands from its own file as a
// `std::vector<CommandSpec> <area>_commands()` and adds one line for it to
// all_commands() in app/command_table.cpp.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

// A command's result, already written as JSON text.
struct JsonText {
  std::string text;
};
using CommandOutcome = Result<JsonText>;

JsonText json_text(const nlohmann::json& value);
JsonText json_text(const nlohmann::ordered_json& value);
JsonText json_null();

// Argument readers. Each answers the shell's argument error text (naming the
// command and the argument) for a missing value where one is required, or for
// a value of a refused JSON type: integers must be whole JSON integers in the
// type's range (12.0, -1, 2^64 and "20" are refused). `args` that is not an
// object has no members. Keys nobody reads are ignored.
Result<std::string> read_text_arg(const nlohmann::json& args, std::string_view command, std::string_view name);
Result<std::optional<std::string>> read_optional_text_arg(const nlohmann::json& args, std::string_view command,
                                                          std::string_view name);
Result<std::uint64_t> read_u64_arg(const nlohmann::json& args, std::string_view command, std::string_view name);
Result<std::optional<std::uint64_t>> read_optional_u64_arg(const nlohmann::json& args, std::string_view command,
                                                           std::string_view name);
Result<std::optional<std::uint32_t>> read_optional_u32_arg(const nlohmann::json& args, std::string_view command,
                                                           std::string_view name);
Result<bool> read_bool_arg(const nlohmann::json& args, std::string_view command, std::string_view name);
// By the settings reading rules; a reading error is named after the argument
// error text.
Result<AppConfig> read_app_config_arg(const nlohmann::json& args, std::string_view command, std::string_view name);

// What a command body receives: its own copy of the call.
struct CommandContext {
  std::string command;
  nlohmann::json args;
  SharedStatePtr state;
  AppHandle app;

  Result<std::string> text(std::string_view name) const { return read_text_arg(args, command, name); }
  Result<std::optional<std::string>> optional_text(std::string_view name) const {
    return read_optional_text_arg(args, command, name);
  }
  Result<std::uint64_t> u64(std::string_view name) const { return read_u64_arg(args, command, name); }
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view name) const {
    return read_optional_u64_arg(args, command, name);
  }
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view name) const {
    return read_optional_u32_arg(args, command, name);
  }
  Result<bool> boolean(std::string_view name) const { return read_bool_arg(args, command, name); }
  Result<AppConfig> app_config(std::string_view name) const { return read_app_config_arg(args, command, name); }
};

using AsyncCommandBody = std::function<Task<CommandOutcome>(CommandContext)>;
using SyncCommandBody = std::function<CommandOutcome(const CommandContext&)>;

// One entry of the table: exactly one of the two bodies is set. Async bodies
// run as a detached task on the runtime; a sync body runs in the dispatcher
// and must neither block nor take the state lock.
struct CommandSpec {
  std::string name;
  AsyncCommandBody run_async;
  SyncCommandBody run_sync;
};

CommandSpec async_command(std::string name, AsyncCommandBody body);
CommandSpec sync_command(std::string name, SyncCommandBody body);

// The 20 names the page may call. A name in this list whose body has not been
// registered answers the not-found text like any unknown name.
inline constexpr std::array<std::string_view, 20> kCommandNames = {
    "get_runtime_snapshot",      "save_app_config",        "save_secrets",
    "set_emergency_stop",        "test_mcp_connection",    "fetch_boards",
    "fetch_threads",             "fetch_thread_detail",    "export_thread_to_inbox",
    "sync_bridge_inbox_now",     "list_ollama_models",     "generate_local_ai_draft",
    "enqueue_manual_draft",      "approve_and_publish_draft", "reject_draft",
    "open_bridge_folder",        "open_external_url",      "validate_draft_preview",
    "get_local_mcp_setup_info",  "regenerate_local_mcp_token",
};

// Every registered command of every area (app/command_table.cpp).
std::vector<CommandSpec> all_commands();

// The shell's handler over all_commands(), or over a given table (tests).
InvokeHandler make_invoke_handler(SharedStatePtr state, Runtime& runtime);
InvokeHandler make_invoke_handler(SharedStatePtr state, Runtime& runtime, std::vector<CommandSpec> table);

}  // namespace mokuren
