#include "support/recording_opener.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_env.h"

namespace mokuren::test {

namespace fs = std::filesystem;

const fs::path& recording_opener_home() {
  static const fs::path home = [] {
    fs::path dir = fresh_temp_dir("opener");
    fs::create_directories(dir / "data" / "applications");
    fs::create_directories(dir / "config");
    const fs::path received = dir / "received";
    const fs::path recorder = dir / "record.sh";
    // Written aside and renamed, so a reader never sees half an argument.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << received.string() << ".tmp\"\nmv \""
                            << received.string() << ".tmp\" \"" << received.string() << "\"\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(dir / "data" / "applications" / "mokuren-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n";
    std::ofstream(dir / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=mokuren-test-recorder.desktop\n"
        << "x-scheme-handler/https=mokuren-test-recorder.desktop\ninode/directory=mokuren-test-recorder.desktop\n";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
    return dir;
  }();
  return home;
}

std::string wait_for_opened() {
  const fs::path file = recording_opener_home() / "received";
  for (int i = 0; i < 100; ++i) {
    if (fs::exists(file)) {
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      fs::remove(file);
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "<nothing received>";
}

void set_recording_opener_fails(bool fails) {
  fs::permissions(recording_opener_home() / "record.sh",
                  fails ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_all);
}

}  // namespace mokuren::test
