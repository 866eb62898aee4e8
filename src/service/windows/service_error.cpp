#include "service/windows/service_error.h"

#include "process/process.h"

namespace helper {

std::string describe(const ServiceError& error) {
  switch (error.kind()) {
    case ServiceError::Kind::Os:
      // The process layer's rendering: message, then " (os error N)".
      return "operating-system error: " + process::os_error_display_text(error.code());
    case ServiceError::Kind::Name:
      break;
  }
  return "name error: " + std::string(SERVICE_NAME_ERROR_TEXT);
}

std::string error_line(const ServiceError& error) {
  return std::string(ERROR_LINE_PREFIX) + describe(error) + "\n";
}

}  // namespace helper
