#pragma once
// Windows only: the anonymous pipe of a child's standard stream, made with the
// native pipe calls so that the service's end can be read asynchronously
// (ReadFileEx) while the child's end is an ordinary synchronous handle.

#include <windows.h>

#include "process/process.h"

namespace helper::process::windows {

struct NativePipe {
  UniqueHandle service_end;  // never inheritable
  UniqueHandle child_end;    // inheritable
};

// Makes a pipe whose child's end is written (`service_reads`) or read by the
// child. On failure returns the Windows error code and leaves nothing open.
DWORD make_native_pipe(bool service_reads, NativePipe& pipe) noexcept;

}  // namespace helper::process::windows
