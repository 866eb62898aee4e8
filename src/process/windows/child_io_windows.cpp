// Windows only: the forced end of a child and the reads of its pipe.

#include <windows.h>

#include <algorithm>

#include "process/process.h"
#include "process/windows/windows_support.h"

namespace helper::process {
namespace {

using windows::to_handle;

// Where the completion routine of one read leaves its outcome; it lives on
// the reading thread's stack and its address travels in OVERLAPPED::hEvent,
// which ReadFileEx leaves to the caller.
struct ReadCompletion {
  DWORD error = ERROR_SUCCESS;
  DWORD count = 0;
  bool complete = false;
};

void CALLBACK on_read_complete(DWORD error, DWORD count, LPOVERLAPPED overlapped) {
  auto* completion = static_cast<ReadCompletion*>(overlapped->hEvent);
  completion->error = error;
  completion->count = count;
  completion->complete = true;
}

// A pipe whose writers have all gone reports one of these codes.
bool is_end_of_stream(DWORD error) noexcept { return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA; }

PipeRead outcome_of(DWORD error, DWORD count) noexcept {
  if (error == ERROR_SUCCESS) return count == 0 ? PipeRead{PipeRead::End, 0} : PipeRead{PipeRead::Data, count};
  if (is_end_of_stream(error)) return {PipeRead::End, 0};
  return {PipeRead::Error, 0};
}

void collect_exit_code(HANDLE process) noexcept {
  DWORD exit_code = 0;
  GetExitCodeProcess(process, &exit_code);  // collected and discarded
}

}  // namespace

void terminate_and_wait(ManagedProcess& child) noexcept {
  if (!child.process) {
    // Without a process there is nothing to end (and an empty owner's -1
    // would name this very process).
    child.std_input_pipe.reset();
    return;
  }
  const HANDLE process = to_handle(child.process.get());
  if (!TerminateProcess(process, 1) && GetLastError() == ERROR_ACCESS_DENIED) {
    // What the system answers for a process that has already ended.
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) collect_exit_code(process);
  }
  child.std_input_pipe.reset();
  if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0) collect_exit_code(process);
}

PipeRead read_pipe(NativeHandle pipe, std::span<char> buffer) noexcept {
  ReadCompletion completion;
  OVERLAPPED overlapped{};
  overlapped.hEvent = &completion;
  const auto length = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  if (!ReadFileEx(to_handle(pipe), buffer.data(), length, &overlapped, on_read_complete)) {
    return outcome_of(GetLastError(), 0);  // no completion will come
  }
  // The completion routine runs inside this alertable wait, on this thread.
  while (!completion.complete) SleepEx(INFINITE, TRUE);
  return outcome_of(completion.error, completion.count);
}

}  // namespace helper::process
