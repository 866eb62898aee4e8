#pragma once
// The process entry's one job: hand the service table to the dispatcher and
// wait in it for as long as the service lives.

#include <optional>

#include "service/windows/service_error.h"
#include "service/windows/service_manager.h"

namespace helper {

// Calls the dispatcher with {SERVICE_NAME, service_main}. Blocks while the
// service runs; empty when the dispatcher returned normally. Started from a
// console the dispatcher fails at once with 1063.
std::optional<ServiceError> run_dispatcher(ServiceManagerApi& manager);

}  // namespace helper
