#pragma once
// The error value of the service host: a failed call of the service control
// manager (with the code GetLastError gave right after it), or a service name
// that cannot be handed to the service control manager.

#include <cstdint>
#include <string>
#include <string_view>

namespace helper {

inline constexpr std::string_view ERROR_LINE_PREFIX = "Error: ";
inline constexpr std::string_view SERVICE_NAME_ERROR_TEXT = "service name";

class ServiceError {
 public:
  enum class Kind { Os, Name };

  static ServiceError os(std::uint32_t code) { return ServiceError(Kind::Os, code); }
  static ServiceError name() { return ServiceError(Kind::Name, 0); }

  Kind kind() const { return kind_; }
  // The operating system's error code; 0 for the name kind.
  std::uint32_t code() const { return code_; }

  bool operator==(const ServiceError&) const = default;

 private:
  ServiceError(Kind kind, std::uint32_t code) : kind_(kind), code_(code) {}

  Kind kind_;
  std::uint32_t code_;
};

// The diagnostic rendering: the kind, then for the os kind the system's
// message and the numeric code, for the name kind the text "service name".
std::string describe(const ServiceError& error);

// "Error: " + describe(error) + "\n", the line the process entry writes.
std::string error_line(const ServiceError& error);

}  // namespace helper
