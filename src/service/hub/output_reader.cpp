#include "service/hub/output_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/locale/utf.hpp>

namespace helper {

bool is_valid_utf8(std::string_view bytes) noexcept {
  using Utf8 = boost::locale::utf::utf_traits<char>;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    // Plain ASCII needs no decoding; most lines are nothing else, eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & HIGH_BITS) == 0) {
        p += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const boost::locale::utf::code_point c = Utf8::decode(p, end);
    if (c == boost::locale::utf::illegal || c == boost::locale::utf::incomplete) return false;
  }
  return true;
}

void read_lines(const std::function<process::PipeRead(std::span<char>)>& read,
                const std::function<void(std::string)>& push) {
  const auto buffer = std::make_unique<char[]>(OUTPUT_BUFFER_SIZE);
  std::size_t consumed = 0;  // bytes of the buffer already taken into a line
  std::size_t filled = 0;    // bytes the last read delivered
  bool at_end = false;

  while (!at_end) {
    std::string line;
    // Gather one line: up to and including a LF, or whatever is pending at
    // end of stream.
    for (;;) {
      if (consumed < filled) {
        const char* const start = buffer.get() + consumed;
        const std::size_t available = filled - consumed;
        const void* const lf = std::memchr(start, '\n', available);
        if (lf != nullptr) {
          const std::size_t taken = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
          line.append(start, taken);
          consumed += taken;
          break;
        }
        line.append(start, available);
        consumed = filled;
      }
      const process::PipeRead result = read(std::span<char>(buffer.get(), OUTPUT_BUFFER_SIZE));
      if (result.outcome == process::PipeRead::Error) return;  // the pending line is dropped
      if (result.outcome == process::PipeRead::End) {
        at_end = true;
        break;
      }
      consumed = 0;
      filled = std::min(result.count, OUTPUT_BUFFER_SIZE);
    }

    if (line.empty()) return;
    if (!is_valid_utf8(line)) return;  // capture of this process ends here
    if (line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    push(std::move(line));
  }
}

bool start_output_reader(process::UniqueHandle read_end, LogRing& ring) {
  // The thread owns the read end from here on; should the thread not start,
  // the end is closed when the lambda that holds it is destroyed.
  auto reader = [pipe = std::move(read_end), &ring]() {
    try {
      read_lines([&pipe](std::span<char> buffer) { return process::read_pipe(pipe.get(), buffer); },
                 [&ring](std::string line) { ring.push(std::move(line)); });
    } catch (const std::bad_alloc&) {
      // A line too long to hold ends this capture, not the service.
    }
  };
  try {
    std::thread(std::move(reader)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace helper
