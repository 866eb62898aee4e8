// POSIX only: descriptors, OS error texts and reads of a child's pipe.

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "process/process.h"

namespace helper::process {

bool is_valid_native_handle(NativeHandle h) noexcept { return h >= 0; }

void close_native_handle(NativeHandle h) noexcept {
  const int saved = errno;
  ::close(static_cast<int>(h));
  errno = saved;
}

PipeRead read_pipe(NativeHandle pipe, std::span<char> buffer) noexcept {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(pipe), buffer.data(), buffer.size());
    if (n > 0) return {PipeRead::Data, static_cast<std::size_t>(n)};
    if (n == 0) return {PipeRead::End, 0};
    if (errno != EINTR) return {PipeRead::Error, 0};
  }
}

std::string os_error_display_text(std::uint32_t code) {
  char buffer[256];
  // The GNU strerror_r: returns the message, which may or may not live in `buffer`.
  std::string text = ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace helper::process
