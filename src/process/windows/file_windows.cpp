// Windows only: the file a launch is verified against. It is held open while
// the launch runs, readable by others (the system must read it to start it)
// but neither writable, renamable nor deletable, so the file that is started
// is the file that was digested.

#include <windows.h>

#include <algorithm>
#include <string>

#include "process/command_line.h"
#include "process/process.h"
#include "process/windows/windows_support.h"

namespace helper::process {

UniqueHandle open_for_digest(std::string_view path) noexcept {
  try {
    const std::u16string name = utf8_to_utf16(path);
    if (name.empty() || name.find(u'\0') != std::u16string::npos) return {};
    // The name conversion of the launch, so both name the same file.
    const windows::FullPathName full = windows::full_path_name(name);
    if (full.error != ERROR_SUCCESS) return {};
    const std::wstring system_name = windows::to_wide(extended_length_form(full.name));
    UniqueHandle file(windows::from_handle(CreateFileW(system_name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file) return {};
    // Only a file on disk has an end that a read reaches: a pipe, a console
    // or a device could hold the request's thread for ever.
    const HANDLE h = windows::to_handle(file.get());
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return file;
  } catch (...) {  // out of memory for the name
    return {};
  }
}

std::ptrdiff_t read_file(NativeHandle file, std::span<std::byte> buffer) noexcept {
  DWORD count = 0;
  const auto length = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  if (!ReadFile(windows::to_handle(file), buffer.data(), length, &count, nullptr)) return -1;
  return static_cast<std::ptrdiff_t>(count);
}

}  // namespace helper::process
