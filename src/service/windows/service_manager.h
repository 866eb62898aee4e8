#pragma once
// The three calls the service makes of the Windows service control manager,
// behind one interface so that everything built on them runs without it.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/windows/service_error.h"

namespace helper {

// The name the service is registered under; the service control manager
// reaches the dispatcher and the control handler by it.
inline constexpr std::string_view SERVICE_NAME = "QuorvelHelperService";

// `name` as UTF-16 for the service control manager (std::wstring keeps the
// terminating NUL), or the name error when `name` holds a NUL character or is
// not UTF-8.
std::variant<std::wstring, ServiceError> service_name_utf16(std::string_view name);

class ServiceManagerApi {
 public:
  virtual ~ServiceManagerApi() = default;

  // StartServiceCtrlDispatcherW: blocks while the services of this process
  // run. Empty on success.
  virtual std::optional<ServiceError> start_dispatcher(const SERVICE_TABLE_ENTRYW* table) = 0;
  // RegisterServiceCtrlHandlerExW: the status handle of the service `name`.
  virtual std::variant<SERVICE_STATUS_HANDLE, ServiceError> register_handler(const wchar_t* name,
                                                                             LPHANDLER_FUNCTION_EX handler,
                                                                             void* context) = 0;
  // SetServiceStatus. Empty on success.
  virtual std::optional<ServiceError> set_status(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) = 0;
};

// The real service control manager of this process.
ServiceManagerApi& system_service_manager();

}  // namespace helper
