/*
 * Answers page calls by looking the command name up in a table built once and handing the body a
 * copy of the call. A sync body runs inside the handler; an async one is spawned through
 * run_async_command, and both finish in answer(), which resolves or rejects the reply. The
 * argument readers all go through member(), so absent and null look the same to them, and they
 * report refusals as failed Results rather than exceptions. The table is shared by the handler and
 * its running tasks and isn't changed once the handler exists.
 */
#include "app/dispatcher.h"

#include <exception>
#include <limits>
#include <unordered_map>
#include <utility>

namespace mokuren {

namespace {

using nlohmann::json;

// The replace handler turns invalid UTF-8 into U+FFFD; the library's default would throw while the
// reply is being written.
std::string dump_compact(const auto& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Error argument_error(std::string_view command, std::string_view name) {
  return fail(shell_argument_error_text(std::string(command), std::string(name)));
}

// The member, or nullptr when absent or null (both mean "not given").
const json* member(const json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// A whole JSON integer from 0 to `max`. nlohmann keeps 12.0 and 2^64 as
// floating numbers and -1 as a signed integer, so checking the stored kind
// refuses exactly what the page's type rules refuse.
std::optional<std::uint64_t> unsigned_value(const json& value, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= max) return v;
    return std::nullopt;
  }
  // Reached for values stored as signed: -1 is refused here, while a json built in C++ from the
  // int 5 passes although it isn't stored as unsigned.
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// Has three outcomes: a failure for a refused value, an empty optional for an absent or null one,
// and the number itself. Callers have to test the Result before the optional inside it.
Result<std::optional<std::uint64_t>> optional_unsigned(const json& args, std::string_view command,
                                                       std::string_view name, std::uint64_t max) {
  const json* value = member(args, name);
  if (!value) return std::optional<std::uint64_t>{};
  auto v = unsigned_value(*value, max);
  if (!v) return argument_error(command, name);
  return std::optional<std::uint64_t>{*v};
}

struct Table {
  std::unordered_map<std::string, CommandSpec> by_name;
};

void answer(const PageReply& reply, const CommandOutcome& outcome) {
  if (outcome.ok())
    reply.resolve_raw(outcome->text);
  else
    reply.reject(outcome.error());
}

// Holds the table alive for as long as the task runs.
Task<void> run_async_command(std::shared_ptr<const Table> table, const CommandSpec* spec, CommandContext context,
                             PageReply reply) {
  // The task is detached, so nobody awaits its failure; turning exceptions into a rejection here
  // gives the page an answer. The table parameter lives in the coroutine frame and keeps `spec`, a
  // pointer into that table, valid across suspensions.
  try {
    auto outcome = co_await spec->run_async(std::move(context));
    answer(reply, outcome);
  } catch (const std::exception& e) {
    reply.reject(e.what());
  } catch (...) {
    reply.reject("内部エラーが発生しました");
  }
  (void)table;
}

}  // namespace

JsonText json_text(const nlohmann::json& value) { return JsonText{dump_compact(value)}; }
JsonText json_text(const nlohmann::ordered_json& value) { return JsonText{dump_compact(value)}; }
JsonText json_null() { return JsonText{"null"}; }

Result<std::string> read_text_arg(const json& args, std::string_view command, std::string_view name) {
  const json* value = member(args, name);
  if (!value || !value->is_string()) return argument_error(command, name);
  return value->get<std::string>();
}

Result<std::optional<std::string>> read_optional_text_arg(const json& args, std::string_view command,
                                                          std::string_view name) {
  const json* value = member(args, name);
  if (!value) return std::optional<std::string>{};
  if (!value->is_string()) return argument_error(command, name);
  return std::optional<std::string>{value->get<std::string>()};
}

Result<std::uint64_t> read_u64_arg(const json& args, std::string_view command, std::string_view name) {
  auto v = optional_unsigned(args, command, name, std::numeric_limits<std::uint64_t>::max());
  if (!v) return fail(v.error());
  // The outer Result succeeded, so an empty optional means the argument was not given, which a
  // required argument turns into the same error text.
  if (!v.value()) return argument_error(command, name);
  return *v.value();
}

Result<std::optional<std::uint64_t>> read_optional_u64_arg(const json& args, std::string_view command,
                                                           std::string_view name) {
  return optional_unsigned(args, command, name, std::numeric_limits<std::uint64_t>::max());
}

Result<std::optional<std::uint32_t>> read_optional_u32_arg(const json& args, std::string_view command,
                                                           std::string_view name) {
  auto v = optional_unsigned(args, command, name, std::numeric_limits<std::uint32_t>::max());
  if (!v) return fail(v.error());
  if (!v.value()) return std::optional<std::uint32_t>{};
  // The narrowing loses nothing, as the limit was checked before: 4294967295 passes, 4294967296
  // has already been refused.
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(*v.value())};
}

Result<bool> read_bool_arg(const json& args, std::string_view command, std::string_view name) {
  const json* value = member(args, name);
  if (!value || !value->is_boolean()) return argument_error(command, name);
  return value->get<bool>();
}

CommandSpec async_command(std::string name, AsyncCommandBody body) {
  return CommandSpec{std::move(name), std::move(body), nullptr};
}

CommandSpec sync_command(std::string name, SyncCommandBody body) {
  return CommandSpec{std::move(name), nullptr, std::move(body)};
}

InvokeHandler make_invoke_handler(SharedStatePtr state, Runtime& runtime) {
  return make_invoke_handler(std::move(state), runtime, all_commands());
}

InvokeHandler make_invoke_handler(SharedStatePtr state, Runtime& runtime, std::vector<CommandSpec> commands) {
  auto table = std::make_shared<Table>();
  for (auto& spec : commands) {
    // An entry without a body stays out of the table, so calling its name gives the same result as
    // an unknown name.
    if (!spec.run_async && !spec.run_sync) continue;
    // The key is a separate copy because the whole spec, its own name included, is moved into the
    // map. With duplicate names the later entry replaces the earlier one.
    std::string name = spec.name;
    table->by_name.insert_or_assign(std::move(name), std::move(spec));
  }
  std::shared_ptr<const Table> shared_table = table;
  Runtime* rt = &runtime;
  return [shared_table, state = std::move(state), rt](const std::string& command, const json& args, PageReply reply,
                                                      AppHandle app) -> bool {
    auto it = shared_table->by_name.find(command);  // exact, case-sensitive
    // False tells the shell that no such command exists; the reply is left unanswered here.
    if (it == shared_table->by_name.end()) return false;
    const CommandSpec* spec = &it->second;
    // Command and arguments arrive as references, so they are copied for a task that may run on
    // after this call has returned.
    CommandContext context{command, args, state, std::move(app)};
    // The sync body is tested first and would win if an entry had both.
    if (spec->run_sync) {
      try {
        answer(reply, spec->run_sync(context));
      } catch (const std::exception& e) {
        reply.reject(e.what());
      } catch (...) {
        reply.reject("内部エラーが発生しました");
      }
      return true;
    }
    rt->spawn(run_async_command(shared_table, spec, std::move(context), std::move(reply)));
    return true;
  };
}

}  // namespace mokuren
