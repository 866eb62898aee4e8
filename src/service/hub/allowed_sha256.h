#pragma once
#include <string_view>

namespace helper {
// SHA-256 of the one executable the service may launch, as 64 lowercase hex
// characters. Fixed when the service is built (see cmake/AllowedDigest.cmake).
extern const std::string_view ALLOWED_SHA256;
}
