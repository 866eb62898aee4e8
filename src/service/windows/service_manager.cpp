/*
 * SystemServiceManager calls the three Win32 functions directly. It turns each failure into an os
 * ServiceError that carries GetLastError, read right after the call. system_service_manager hands
 * out one function-local static instance. service_name_utf16 converts in two passes: the first
 * measures the output and the second fills it.
 */
#include "service/windows/service_manager.h"

namespace helper {

namespace {

class SystemServiceManager final : public ServiceManagerApi {
 public:
  std::optional<ServiceError> start_dispatcher(const SERVICE_TABLE_ENTRYW* table) override {
    if (StartServiceCtrlDispatcherW(table)) return std::nullopt;
    return ServiceError::os(GetLastError());
  }

  std::variant<SERVICE_STATUS_HANDLE, ServiceError> register_handler(const wchar_t* name,
                                                                     LPHANDLER_FUNCTION_EX handler,
                                                                     void* context) override {
    SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(name, handler, context);
    if (handle == nullptr) return ServiceError::os(GetLastError());
    return handle;
  }

  std::optional<ServiceError> set_status(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) override {
    // The call takes a non-const pointer but only reads the record.
    SERVICE_STATUS copy = status;
    if (SetServiceStatus(handle, &copy)) return std::nullopt;
    return ServiceError::os(GetLastError());
  }
};

}  // namespace

std::variant<std::wstring, ServiceError> service_name_utf16(std::string_view name) {
  // An embedded NUL would cut the name short for the manager, so it is refused before conversion.
  if (name.find('\0') != std::string_view::npos) return ServiceError::name();
  // Empty input is handled here because MultiByteToWideChar fails on a zero length.
  if (name.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                                         nullptr, 0);
  // With MB_ERR_INVALID_CHARS, invalid UTF-8 makes the measuring pass return 0, which becomes the
  // name error.
  if (length <= 0) return ServiceError::name();
  // The buffer is sized by the first pass; for "ab" the length is 2.
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()), wide.data(), length);
  return wide;
}

ServiceManagerApi& system_service_manager() {
  // The static local keeps the returned reference valid for the rest of the process.
  static SystemServiceManager manager;
  return manager;
}

}  // namespace helper
