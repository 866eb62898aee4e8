// Windows only: creation of a child process with CreateProcessW.
//
// Handles are inherited wholesale (bInheritHandles TRUE), so every
// inheritable handle this process holds reaches the child. The only ones made
// here are the child's copies of its standard handles, and they exist only
// while the process-creation lock is held: a child created by anyone else at
// the same moment cannot receive them.

#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "process/command_line.h"
#include "process/process.h"
#include "process/windows/native_pipe.h"
#include "process/windows/windows_support.h"

namespace helper::process {
namespace {

using windows::from_handle;
using windows::os_error;
using windows::to_handle;

// The size the system expects of the start-up record on x86-64.
constexpr DWORD STARTUP_RECORD_SIZE = 104;
static_assert(sizeof(STARTUPINFOW) == STARTUP_RECORD_SIZE);

constexpr std::array<DWORD, 3> STANDARD_HANDLE_IDS = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
constexpr std::size_t STANDARD_INPUT = 0;

// What the child will run: the application name for CreateProcessW and the
// command line it receives.
struct Invocation {
  std::wstring application_name;
  std::wstring command_line;
};

std::variant<Invocation, CreateError> invocation_of(const ChildSpec& spec) {
  if (!program_has_file_name(spec.program)) return CreateError{std::string(PROGRAM_HAS_NO_FILE_NAME)};
  const std::u16string program = utf8_to_utf16(spec.program);
  if (program.find(u'\0') != std::u16string::npos) return CreateError{std::string(NUL_IN_PROGRAM)};

  // The same absolute name the digest opened: no search, no extension added.
  const windows::FullPathName full = windows::full_path_name(program);
  if (full.error != ERROR_SUCCESS) return os_error(full.error);

  std::vector<std::u16string> args;
  args.reserve(spec.args.size());
  for (const std::string& arg : spec.args) args.push_back(utf8_to_utf16(arg));

  Invocation invocation;
  CommandLineResult line;
  if (is_batch_file(full.name)) {
    wchar_t system_directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return os_error(length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    invocation.application_name.assign(system_directory, length);
    invocation.application_name += windows::to_wide(COMMAND_INTERPRETER_FILE);
    line = batch_command_line(full.name, args);
  } else {
    invocation.application_name = windows::to_wide(extended_length_form(full.name));
    line = program_command_line(program, args);
  }
  if (auto* error = std::get_if<CreateError>(&line)) return std::move(*error);
  invocation.command_line = windows::to_wide(std::get<std::u16string>(line));
  return invocation;
}

// An inheritable copy of this process's own standard handle `id` for the
// child, or an empty owner when this process has none. Returns the error
// code of a failed duplication, else ERROR_SUCCESS.
DWORD inherited_standard_handle(DWORD id, UniqueHandle& out) noexcept {
  const HANDLE own = GetStdHandle(id);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return GetLastError();
  }
  out.reset(from_handle(copy));
  return ERROR_SUCCESS;
}

}  // namespace

std::mutex& process_creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::variant<ManagedProcess, CreateError> create_child_process(const ChildSpec& spec) {
  auto prepared = invocation_of(spec);
  if (auto* error = std::get_if<CreateError>(&prepared)) return std::move(*error);
  Invocation& invocation = std::get<Invocation>(prepared);

  // Everything declared after the lock is gone before it is released: the
  // child's copies close on every path, and so do the service's ends when
  // creation fails.
  std::lock_guard lock(process_creation_mutex());
  ManagedProcess child;
  std::array<UniqueHandle, 3> child_handles;
  const std::array<StdStream, 3> streams = {spec.std_input, spec.std_output, spec.std_error};
  const std::array<UniqueHandle*, 3> service_ends = {&child.std_input_pipe, &child.std_output_pipe,
                                                     &child.std_error_pipe};
  for (std::size_t stream = 0; stream < streams.size(); ++stream) {
    if (streams[stream] == StdStream::Inherit) {
      if (const DWORD error = inherited_standard_handle(STANDARD_HANDLE_IDS[stream], child_handles[stream])) {
        return os_error(error);
      }
    } else {
      windows::NativePipe pipe;
      if (const DWORD error = windows::make_native_pipe(stream != STANDARD_INPUT, pipe)) return os_error(error);
      child_handles[stream] = std::move(pipe.child_end);
      *service_ends[stream] = std::move(pipe.service_end);
    }
  }

  STARTUPINFOW startup{};
  startup.cb = STARTUP_RECORD_SIZE;
  if (child_handles[0] || child_handles[1] || child_handles[2]) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    // An absent stream stays NULL (an empty owner holds -1, which would name
    // this very process).
    auto handle_or_null = [](const UniqueHandle& h) { return h ? to_handle(h.get()) : nullptr; };
    startup.hStdInput = handle_or_null(child_handles[0]);
    startup.hStdOutput = handle_or_null(child_handles[1]);
    startup.hStdError = handle_or_null(child_handles[2]);
  }

  PROCESS_INFORMATION info{};
  if (!CreateProcessW(invocation.application_name.c_str(), invocation.command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info)) {
    return os_error(GetLastError());
  }
  child.process.reset(from_handle(info.hProcess));
  child.thread.reset(from_handle(info.hThread));
  child.pid = static_cast<std::int64_t>(info.dwProcessId);
  return child;
}

}  // namespace helper::process
