/*
 * Answers the controls of the service control manager. control_decision maps a code to Stop,
 * Interrogate or not implemented, and handle_control turns that into the handler's return value.
 * control_handler binds handle_control to the real process exit. register_control_handler converts
 * SERVICE_NAME to UTF-16 and registers control_handler. report_running then sends running_status
 * on the returned handle.
 */
#include "service/windows/control.h"

#include <cstdio>
#include <string>

namespace helper {

ControlDecision control_decision(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return ControlDecision::Stop;
    case SERVICE_CONTROL_INTERROGATE:
      return ControlDecision::Interrogate;
    default:
      return ControlDecision::NotImplemented;
  }
}

void end_service_process() {
  // Standard output is flushed first, because ExitProcess ends the process without the C runtime's
  // exit cleanup.
  std::fflush(stdout);
  ExitProcess(0);
}

DWORD handle_control(DWORD control, EndProcessAction end_process) {
  switch (control_decision(control)) {
    case ControlDecision::Stop:
      end_process();
      // This is reached only when end_process returns.
      return NO_ERROR;
    case ControlDecision::Interrogate:
      return NO_ERROR;
    case ControlDecision::NotImplemented:
      break;
  }
  return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD WINAPI control_handler(DWORD control, DWORD /*event_type*/, LPVOID /*event_data*/, LPVOID /*context*/) {
  return handle_control(control, end_service_process);
}

SERVICE_STATUS running_status() {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = SERVICE_RUNNING;
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = 0;
  status.dwWaitHint = 0;
  return status;
}

std::variant<SERVICE_STATUS_HANDLE, ServiceError> register_control_handler(ServiceManagerApi& manager) {
  auto name = service_name_utf16(SERVICE_NAME);
  // A name that fails conversion is returned before any registration is attempted.
  if (auto* error = std::get_if<ServiceError>(&name)) return *error;
  // The handler reads no context.
  return manager.register_handler(std::get<std::wstring>(name).c_str(), control_handler, nullptr);
}

std::optional<ServiceError> report_running(ServiceManagerApi& manager, SERVICE_STATUS_HANDLE handle) {
  return manager.set_status(handle, running_status());
}

}  // namespace helper
