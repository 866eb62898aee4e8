// The service executable: nothing but the dispatcher. It has no options and no
// other mode; started from anywhere but the service control manager it writes
// one error line and exits with 1.

#include <windows.h>

#include <string>

#include "service/windows/dispatcher.h"

namespace {

// The line goes out as these exact bytes (no text-mode CR); when there is no
// standard error stream, or it cannot be written, the line is lost.
void write_standard_error(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int main() {
  const auto failure = helper::run_dispatcher(helper::system_service_manager());
  if (!failure) return 0;
  write_standard_error(helper::error_line(*failure));
  return 1;
}
