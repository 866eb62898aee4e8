#pragma once
// The life of the service once the service control manager has started it.

#include <windows.h>

#include <functional>

#include "service/hub/server.h"
#include "service/windows/service_manager.h"

namespace helper {

// The service entry handed to the dispatcher; runs on the service thread.
// Builds the runtime, runs run_service on this thread, releases the runtime
// and returns. Start parameters are ignored.
void WINAPI service_main(DWORD argument_count, LPWSTR* arguments);

// The run sequence: register the control handler, report running, then
// `serve` (build the route table and serve it). A failed registration or
// report is discarded and ends the sequence before anything is served.
void run_service(ServiceManagerApi& manager, const std::function<void()>& serve);

// The run sequence with the real service control manager and the Control API
// served on `runtime`.
void run_service(Runtime& runtime);

}  // namespace helper
