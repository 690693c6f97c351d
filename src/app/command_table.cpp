// The one place where every area's commands are put together. An area adds
// one line here for its own `<area>_commands()` provider.
#include <iterator>

#include "app/browsing.h"
#include "app/dispatcher.h"
#include "app/draft_commands.h"
#include "app/owner_commands.h"
#include "automation/inbox.h"
#include "automation/my_ai_commands.h"
#include "app/snapshot.h"
#include "local_mcp/local_mcp_commands.h"

namespace mokuren {

namespace {

void append(std::vector<CommandSpec>& all, std::vector<CommandSpec> more) {
  all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

std::vector<CommandSpec> all_commands() {
  std::vector<CommandSpec> all;
  append(all, browsing_commands());
  append(all, draft_commands());
  append(all, owner_commands());
  append(all, my_ai_commands());
  append(all, inbox_commands());
  append(all, snapshot_commands());
  append(all, local_mcp_commands());
  return all;
}

}  // namespace mokuren
