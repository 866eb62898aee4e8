// POSIX only: the file a launch is verified against.
//
// POSIX cannot keep others from writing, renaming or deleting a file we hold
// open; the launch instead starts the program from this very descriptor, so a
// path swapped after the digest is never what runs.

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "process/process.h"

namespace helper::process {

UniqueHandle open_for_digest(std::string_view path) noexcept {
  if (path.find('\0') != std::string_view::npos) return {};  // would name another file
  std::string name;
  try {
    name.assign(path);
  } catch (...) {
    return {};
  }
  // O_NONBLOCK: a FIFO at the path must not hold the request's thread in open().
  UniqueHandle file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return {};
  struct stat info {};
  // Only a regular file has an end: a FIFO, a device or a directory is no program.
  if (::fstat(static_cast<int>(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return file;
}

std::ptrdiff_t read_file(NativeHandle file, std::span<std::byte> buffer) noexcept {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(file), buffer.data(), buffer.size());
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

}  // namespace helper::process
