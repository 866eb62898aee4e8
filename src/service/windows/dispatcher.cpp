/*
 * Passes a one-entry, null-terminated service table built from the UTF-16 SERVICE_NAME to the
 * manager's dispatcher.
 */
#include "service/windows/dispatcher.h"

#include <string>
#include <variant>

#include "service/windows/service_run.h"

namespace helper {

std::optional<ServiceError> run_dispatcher(ServiceManagerApi& manager) {
  auto name = service_name_utf16(SERVICE_NAME);
  if (auto* error = std::get_if<ServiceError>(&name)) return *error;
  // The table points into `name`, which lives until this function returns.
  const SERVICE_TABLE_ENTRYW table[] = {
      {std::get<std::wstring>(name).data(), service_main},
      {nullptr, nullptr},
  };
  return manager.start_dispatcher(table);
}

}  // namespace helper
