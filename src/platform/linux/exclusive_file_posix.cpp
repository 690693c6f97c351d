/*
 * Relies on O_EXCL to make the existence check and the creation one step, then wraps the
 * descriptor in a stdio stream.
 */
#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace mokuren {

std::FILE* create_new_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

}  // namespace mokuren
