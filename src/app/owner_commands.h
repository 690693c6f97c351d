#pragma once
// The owner's commands: save the settings, save the secrets, the emergency
// stop, opening a web address, and opening the bridge folder.
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "core/result.h"

namespace mokuren {

std::vector<CommandSpec> owner_commands();

// The address to hand to the browser: the trimmed text when it begins with
// "https://" or "http://" (byte for byte, lower case), else the refusal
// "http/https 以外のURLは開けません".
Result<std::string> external_url_to_open(std::string_view url);

}  // namespace mokuren
