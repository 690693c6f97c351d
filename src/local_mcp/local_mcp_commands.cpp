#include "local_mcp/local_mcp_commands.h"

#include "local_mcp/local_mcp_token.h"

namespace mokuren {
namespace {

Task<CommandOutcome> run_get_local_mcp_setup_info(CommandContext ctx) {
  auto info = co_await get_local_mcp_setup_info(ctx.state);
  if (!info) co_return fail(info.error());
  co_return JsonText{serialize_local_mcp_setup_info(*info)};
}

Task<CommandOutcome> run_regenerate_local_mcp_token(CommandContext ctx) {
  OptionalAppHandle app = ctx.app;
  auto info = co_await regenerate_local_mcp_token(ctx.state, app);
  if (!info) co_return fail(info.error());
  co_return JsonText{serialize_local_mcp_setup_info(*info)};
}

}  // namespace

std::vector<CommandSpec> local_mcp_commands() {
  return {
      async_command("get_local_mcp_setup_info", run_get_local_mcp_setup_info),
      async_command("regenerate_local_mcp_token", run_regenerate_local_mcp_token),
  };
}

}  // namespace mokuren
