#include "service/windows/service_run.h"

#include <variant>

#include "service/hub/launch.h"
#include "service/windows/control.h"

namespace helper {

void WINAPI service_main(DWORD /*argument_count*/, LPWSTR* /*arguments*/) {
  // Nothing may unwind into the dispatcher. A runtime that cannot be built
  // (no thread for its workers) ends the run as silently as any other failure.
  try {
    Runtime runtime;
    run_service(runtime);
  } catch (...) {
  }
}

void run_service(ServiceManagerApi& manager, const std::function<void()>& serve) {
  const auto handle = register_control_handler(manager);
  if (std::holds_alternative<ServiceError>(handle)) return;
  if (report_running(manager, std::get<SERVICE_STATUS_HANDLE>(handle))) return;
  serve();
}

void run_service(Runtime& runtime) {
  run_service(system_service_manager(), [&runtime] {
    const RouteTable routes = service_route_table();
    serve_control_api(runtime, routes);
  });
}

}  // namespace helper
