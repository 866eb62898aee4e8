// Windows only: handles, absolute file names and the system's error texts.

#include <windows.h>

#include <string>

#include "process/command_line.h"
#include "process/process.h"
#include "process/windows/windows_support.h"

namespace helper::process {
namespace {

// Room for the system's message of one error code; the longest are a few
// hundred characters.
constexpr DWORD MESSAGE_BUFFER_SIZE = 2048;

// Unicode white space, which the system's messages end with ("\r\n" as a rule).
bool is_white_space(char16_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_native_handle(NativeHandle h) noexcept { return h != 0 && h != INVALID_NATIVE_HANDLE; }

void close_native_handle(NativeHandle h) noexcept {
  const DWORD saved = GetLastError();
  CloseHandle(windows::to_handle(h));
  SetLastError(saved);
}

std::string os_error_display_text(std::uint32_t code) {
  wchar_t buffer[MESSAGE_BUFFER_SIZE];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, MESSAGE_BUFFER_SIZE, nullptr);
  if (length == 0) {
    const DWORD format_error = GetLastError();
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " + std::to_string(format_error) +
           ")";
  }
  std::u16string message(buffer, buffer + length);
  while (!message.empty() && is_white_space(message.back())) message.pop_back();
  return utf16_to_utf8(message) + " (os error " + std::to_string(code) + ")";
}

namespace windows {

std::wstring to_wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

FullPathName full_path_name(std::u16string_view name) {
  const std::wstring wide = to_wide(name);
  std::wstring buffer(MAX_PATH, L'\0');
  // The needed size comes back when the buffer is too small; the current
  // directory can change between two calls, so ask until the name fits.
  for (;;) {
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return {{}, GetLastError()};
    if (length < buffer.size()) return {std::u16string(buffer.begin(), buffer.begin() + length), ERROR_SUCCESS};
    buffer.assign(length, L'\0');
  }
}

}  // namespace windows
}  // namespace helper::process
