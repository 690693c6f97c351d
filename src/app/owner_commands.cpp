/*
 * Carries out the owner's commands: each body reads its arguments, performs the outside effect and
 * reports a failure as the command's error. Shared settings and the stop flag are changed only
 * under the state lock, and the lock's scope closes before add_log is awaited.
 */
#include "app/owner_commands.h"

#include "automation/file_bridge.h"
#include "core/activity_log.h"
#include "core/config.h"
#include "core/secrets.h"
#include "core/text.h"
#include "platform/opener.h"

namespace mokuren {

namespace {

// The file is written first, so a failed save leaves the settings in memory untouched. Memory and
// reply both take the record save_config returned, not the one the page sent.
Task<CommandOutcome> save_app_config_command(CommandContext ctx) {
  auto config = ctx.app_config("newConfig");
  if (!config) co_return fail(config.error());
  auto saved = save_config(*config);
  if (!saved) co_return fail(saved.error());
  (void)ensure_bridge_dirs(saved->bridge_dir);
  {
    auto guard = co_await ctx.state->lock.lock();
    ctx.state->inner.config = *saved;
  }
  co_await add_log(*ctx.state, ctx.app, "info", "config", "アプリ設定を保存しました");
  co_return JsonText{serialize_app_config(*saved)};
}

// An absent or null secret is skipped and keeps its stored value. The two writes are independent:
// if the second fails, the first stays written although the command reports an error.
Task<CommandOutcome> save_secrets_command(CommandContext ctx) {
  auto mcp_token = ctx.optional_text("mcpToken");
  if (!mcp_token) co_return fail(mcp_token.error());
  auto llm_api_key = ctx.optional_text("llmApiKey");
  if (!llm_api_key) co_return fail(llm_api_key.error());
  if (*mcp_token) {
    auto written = write_secret(kMcpTokenKey, **mcp_token);
    if (!written) co_return fail(written.error());
  }
  if (*llm_api_key) {
    auto written = write_secret(kLlmApiKeyKey, **llm_api_key);
    if (!written) co_return fail(written.error());
  }
  const SecretsStatus status = secrets_status();
  co_await add_log(*ctx.state, ctx.app, "success", "security", "認証情報を Windows 資格情報マネージャーへ安全に保存しました");
  co_return JsonText{serialize_secrets_status(status)};
}

Task<CommandOutcome> set_emergency_stop_command(CommandContext ctx) {
  auto stopped = ctx.boolean("stopped");
  if (!stopped) co_return fail(stopped.error());
  {
    auto guard = co_await ctx.state->lock.lock();
    auto& inner = ctx.state->inner;
    inner.emergency_stopped = *stopped;
    if (*stopped) {
      // Only switching the stop on touches this setting. Lifting the stop later clears
      // emergency_stopped but leaves ai_auto_graze_enabled false until the settings are saved with
      // it on again.
      inner.config.ai_auto_graze_enabled = false;
      // Written while the lock is held; the outcome is not the owner's concern here.
      (void)save_config(inner.config);
    }
  }
  if (*stopped)
    co_await add_log(*ctx.state, ctx.app, "warn", "security", "【緊急停止ON】すべての自動投稿・自動放牧を即時停止しました");
  else
    co_await add_log(*ctx.state, ctx.app, "info", "security", "緊急停止を解除しました");
  co_return json_text(nlohmann::json(*stopped));
}

Task<CommandOutcome> open_external_url_command(CommandContext ctx) {
  auto url = ctx.text("url");
  if (!url) co_return fail(url.error());
  auto address = external_url_to_open(*url);
  if (!address) co_return fail(address.error());
  // Opens the trimmed address returned by the check, not the page's raw text.
  auto opened = open_url_in_browser(*address);
  if (!opened) co_return fail("ブラウザ起動失敗: " + opened.error());
  co_return json_null();
}

Task<CommandOutcome> open_bridge_folder_command(CommandContext ctx) {
  auto opened = co_await open_bridge_folder(ctx.state);
  if (!opened) co_return fail(opened.error());
  co_return json_null();
}

}  // namespace

Result<std::string> external_url_to_open(std::string_view url) {
  // Trimming comes before the prefix test, so surrounding whitespace doesn't cause a refusal.
  std::string trimmed = trim_unicode(url);
  if (trimmed.starts_with("https://") || trimmed.starts_with("http://")) return trimmed;
  return fail("http/https 以外のURLは開けません");
}

std::vector<CommandSpec> owner_commands() {
  std::vector<CommandSpec> commands;
  commands.push_back(async_command("save_app_config", save_app_config_command));
  commands.push_back(async_command("save_secrets", save_secrets_command));
  commands.push_back(async_command("set_emergency_stop", set_emergency_stop_command));
  commands.push_back(async_command("open_external_url", open_external_url_command));
  commands.push_back(async_command("open_bridge_folder", open_bridge_folder_command));
  return commands;
}

}  // namespace mokuren
