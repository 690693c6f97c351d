/*
 * Builds the shell's two error texts; command and argument names go in as given, without escaping
 * or length limits.
 */
#include "platform/shell.h"

namespace mokuren {

std::string shell_not_found_text(const std::string& command) { return "command " + command + " not found"; }

std::string shell_argument_error_text(const std::string& command, const std::string& argument) {
  return "invalid args `" + argument + "` for command `" + command + "`: missing or of the wrong type";
}

}  // namespace mokuren
