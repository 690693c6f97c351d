#pragma once
// The page's draft commands: queue a manual draft, approve, reject, and the
// synchronous safety preview.
#include <vector>

#include "app/dispatcher.h"

namespace mokuren {

std::vector<CommandSpec> draft_commands();

}  // namespace mokuren
