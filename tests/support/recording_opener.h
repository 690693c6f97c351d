#pragma once
// The desktop's default handlers for http, https and folders, replaced by a
// recorder of the test's own: what would reach the browser or the file
// manager is checked for real.
#include <filesystem>
#include <string>

namespace mokuren::test {

// Sets up the recorder once per process (GIO reads the XDG folders once, so
// call this before anything opens). Returns its folder.
const std::filesystem::path& recording_opener_home();

// Waits (up to 5 s) for the next argument a handler was started with, and
// forgets it; "<nothing received>" when none came.
std::string wait_for_opened();

// While set, the recorder is not executable, so the desktop has no usable
// handler and every open fails at launch, with the desktop's own error text.
void set_recording_opener_fails(bool fails);

}  // namespace mokuren::test
