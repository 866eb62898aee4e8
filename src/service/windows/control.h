#pragma once
// The service's conversation with the service control manager once it runs:
// the registration of the control handler, the one status report, and the
// answers to controls.

#include <windows.h>

#include <optional>
#include <variant>

#include "service/windows/service_error.h"
#include "service/windows/service_manager.h"

namespace helper {

// What a control code asks of the service. Event type and data never matter.
enum class ControlDecision { Stop, Interrogate, NotImplemented };
ControlDecision control_decision(DWORD control);

// Ends the service process; does not return.
using EndProcessAction = void (*)();

// Flushes standard output and ends the process with exit code 0: nothing is
// cleaned up, no thread is waited for, and the managed process keeps running.
[[noreturn]] void end_service_process();

// The control handler's work with the process exit given: Stop runs
// `end_process` (and, should that return, answers NO_ERROR), Interrogate
// answers NO_ERROR, every other code ERROR_CALL_NOT_IMPLEMENTED.
DWORD handle_control(DWORD control, EndProcessAction end_process);

// The handler registered with the service control manager (extended-handler
// signature); runs on the dispatcher thread.
DWORD WINAPI control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

// The one status the service ever reports: own process, running, accepts Stop
// only, no error, no checkpoint, no wait hint.
SERVICE_STATUS running_status();

// Registers control_handler under SERVICE_NAME.
std::variant<SERVICE_STATUS_HANDLE, ServiceError> register_control_handler(ServiceManagerApi& manager);

// Reports running_status() on `handle`. Empty on success.
std::optional<ServiceError> report_running(ServiceManagerApi& manager, SERVICE_STATUS_HANDLE handle);

}  // namespace helper
