#pragma once
// Windows only: what the process layer's Windows files share: the handle
// type behind NativeHandle, the absolute file name that both the digest and
// the launch use, and errors as display texts.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "process/process.h"

namespace helper::process::windows {

inline HANDLE to_handle(NativeHandle h) noexcept { return reinterpret_cast<HANDLE>(h); }
inline NativeHandle from_handle(HANDLE h) noexcept { return reinterpret_cast<NativeHandle>(h); }

// The absolute name of `name` made by GetFullPathNameW against the current
// directory (no search, no extension added), or the error code of the call.
struct FullPathName {
  std::u16string name;
  DWORD error = ERROR_SUCCESS;
};
FullPathName full_path_name(std::u16string_view name);

// `text` as a NUL-terminated wide string for the system.
std::wstring to_wide(std::u16string_view text);

inline CreateError os_error(DWORD code) { return CreateError{os_error_display_text(code)}; }

}  // namespace helper::process::windows
