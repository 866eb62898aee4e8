#pragma once
// Capture of a managed process's standard error: the bytes of its pipe are
// cut into lines and each line becomes one LogRing entry.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "process/process.h"
#include "service/hub/log_ring.h"

namespace helper {

inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 8192;

// Whether `bytes` are valid UTF-8: shortest forms only, no surrogates, no
// code point above U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The reader loop. Fills an OUTPUT_BUFFER_SIZE buffer with `read` until end
// of stream or a read error, and hands every line to `push` with its
// terminator removed (one LF, then one CR before it). A last line without LF
// at end of stream is pushed whole; a read error discards the line being
// gathered; a line that is not valid UTF-8 (its LF included) ends the loop
// without being pushed, and nothing after it is read.
void read_lines(const std::function<process::PipeRead(std::span<char>)>& read,
                const std::function<void(std::string)>& push);

// Starts a detached thread that runs the reader loop over `read_end` into
// `ring` and closes `read_end` when it ends. Returns false, with `read_end`
// closed, when the thread cannot be created.
bool start_output_reader(process::UniqueHandle read_end, LogRing& ring);

}  // namespace helper
