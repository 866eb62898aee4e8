#pragma once
// Child processes, their standard-error pipe and the file a launch is verified
// against. The contracts are the same on every platform; each platform folder
// (windows/, posix/) implements them once, and nothing here names an OS type.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace helper::process {

// A HANDLE on Windows, a file descriptor or process id on POSIX.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle INVALID_NATIVE_HANDLE = -1;

// Whether `h` names something that must be closed (NULL and -1 never do on
// Windows; only -1 is empty on POSIX, where 0 is standard input).
bool is_valid_native_handle(NativeHandle h) noexcept;
// Closes `h` without disturbing the thread's last-error value.
void close_native_handle(NativeHandle h) noexcept;

// Move-only owner of one handle, closed when the owner goes.
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(NativeHandle h) noexcept : h_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  NativeHandle get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return is_valid_native_handle(h_); }
  NativeHandle release() noexcept {
    NativeHandle h = h_;
    h_ = INVALID_NATIVE_HANDLE;
    return h;
  }
  void reset(NativeHandle h = INVALID_NATIVE_HANDLE) noexcept {
    if (is_valid_native_handle(h_)) close_native_handle(h_);
    h_ = h;
  }

 private:
  NativeHandle h_ = INVALID_NATIVE_HANDLE;
};

enum class StdStream { Inherit, Pipe };

// What a launch asks of process creation.
struct ChildSpec {
  std::string program;            // UTF-8, used as given (no search, no extension added)
  std::vector<std::string> args;  // UTF-8, each one argument of the child
  StdStream std_input = StdStream::Inherit;
  StdStream std_output = StdStream::Inherit;
  StdStream std_error = StdStream::Pipe;
  // The already opened, verified file of `program`. POSIX launches from this
  // descriptor so the path cannot be swapped after the digest; Windows keeps
  // the file open without write/delete sharing instead and ignores it here.
  NativeHandle verified_image = INVALID_NATIVE_HANDLE;
};

// The record of one created child. Releasing it closes its handles in the
// order process, main thread, then each pipe end still present (input,
// output, error); it never ends the process.
struct ManagedProcess {
  UniqueHandle process;  // Windows: process handle. POSIX: not a descriptor, see `pid`.
  UniqueHandle thread;   // Windows: main-thread handle. POSIX: always empty.
  std::int64_t pid = 0;  // the child's process id (POSIX relies on it; informational on Windows)
  UniqueHandle std_input_pipe;
  UniqueHandle std_output_pipe;
  UniqueHandle std_error_pipe;

  ManagedProcess() = default;
  ManagedProcess(ManagedProcess&&) noexcept = default;
  ManagedProcess& operator=(ManagedProcess&& other) noexcept {
    if (this != &other) {
      release();
      process = std::move(other.process);
      thread = std::move(other.thread);
      pid = other.pid;
      std_input_pipe = std::move(other.std_input_pipe);
      std_output_pipe = std::move(other.std_output_pipe);
      std_error_pipe = std::move(other.std_error_pipe);
    }
    return *this;
  }
  ~ManagedProcess() { release(); }

  void release() noexcept {
    process.reset();
    thread.reset();
    std_input_pipe.reset();
    std_output_pipe.reset();
    std_error_pipe.reset();
  }
};

// A failed creation: the text a client and the log see.
struct CreateError {
  std::string display_text;
};

// Creates the child of `spec`. On failure nothing that this call opened stays open.
std::variant<ManagedProcess, CreateError> create_child_process(const ChildSpec& spec);

// Held by anything that makes an inheritable handle, so that no other child
// created at the same moment can receive it.
std::mutex& process_creation_mutex();

// The stop contract: end the process forcibly (exit code 1 where the platform
// has one; a process that already ended is not an error), close the standard
// input pipe end if present, wait until the process has ended, collect and
// discard its status. Every failure is discarded. Handles are not released here.
void terminate_and_wait(ManagedProcess& child) noexcept;

// One blocking read from a pipe's reading end.
struct PipeRead {
  enum Outcome { Data, End, Error } outcome;
  std::size_t count;  // bytes delivered, when outcome is Data (1..buffer size)
};
PipeRead read_pipe(NativeHandle pipe, std::span<char> buffer) noexcept;

// Opens an existing file for reading while denying others write, rename and
// delete where the platform can. Empty on any failure (missing, a directory,
// no access, a sharing conflict).
UniqueHandle open_for_digest(std::string_view path) noexcept;
// Reads up to buffer.size() bytes: the count (0 at end of file), or -1 on failure.
std::ptrdiff_t read_file(NativeHandle file, std::span<std::byte> buffer) noexcept;

// The platform's message for an OS error code, trailing white space removed,
// then " (os error N)".
std::string os_error_display_text(std::uint32_t code);

}  // namespace helper::process
