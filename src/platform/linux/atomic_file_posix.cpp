/*
 * Writes the new content to a temporary file beside the target and then renames it over the
 * target, so the swap is a single step. The bytes pass through write_all, fsync, close and rename
 * in that order; an error in one of them skips the rename or reports its failure, and the
 * temporary file is removed. A symbolic link is resolved first, so the rename lands on the file
 * behind it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/system.h"

namespace mokuren {
namespace {

std::string system_error_text(int err) { return std::system_category().message(err); }

// Gives two digits per byte: 6 bytes make 12 characters, and 0xa3 becomes "a3". n_bytes must not
// exceed 8, the size of the buffer.
std::string random_hex(std::size_t n_bytes) {
  std::array<std::byte, 8> bytes{};
  fill_secure_random(std::span(bytes.data(), n_bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n_bytes; ++i) {
    const auto b = std::to_integer<unsigned>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered: if it takes 4 of 10, the loop offers the remaining
    // 6.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& link_or_file, std::string_view bytes) {
  // A link at that name stays a link: the file it points to is replaced.
  std::error_code ec;
  std::filesystem::path target = link_or_file;
  if (std::filesystem::is_symlink(link_or_file, ec)) {
    auto resolved = std::filesystem::weakly_canonical(link_or_file, ec);
    if (!ec) target = resolved;
  }
  const auto folder = target.parent_path();
  // The temporary file shares the target's folder because rename cannot cross file systems. A bare
  // file name has an empty parent, which becomes ".".
  const auto temp = (folder.empty() ? std::filesystem::path(".") : folder) /
                    ("." + target.filename().string() + "." + random_hex(6) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(system_error_text(errno));

  // Keep the permissions the owner gave the old file.
  struct stat old_file {};
  if (::stat(target.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode)) {
    (void)::fchmod(fd, old_file.st_mode & 07777);
  }

  Status written = write_all(fd, bytes);
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  if (written.ok() && ::fsync(fd) != 0) written = fail(system_error_text(errno));
  // close comes first in the condition so that it also runs after a failed write; the earlier
  // error is kept.
  if (::close(fd) != 0 && written.ok()) written = fail(system_error_text(errno));
  if (written.ok() && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(system_error_text(errno));
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return written;
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  const int dir = ::open((folder.empty() ? std::filesystem::path(".") : folder).c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return success();
}

}  // namespace mokuren
