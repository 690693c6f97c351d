#pragma once
// The page commands of the local MCP card: setup information and a new token.
#include <vector>

#include "app/dispatcher.h"

namespace mokuren {

std::vector<CommandSpec> local_mcp_commands();

}  // namespace mokuren
