/*
 * Checks the order of steps in run_service with a recording manager, once per row of RUN_CASES. It
 * registers control_handler under the service name, then reports SERVICE_RUNNING through the
 * returned handle, and only after that calls the serve callback.
 */
#include "service/windows/service_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_service_manager.h"
#include "service/windows/control.h"

namespace helper {
namespace {

struct RunCase {
  const char* name;
  std::optional<std::uint32_t> registration_failure;
  std::optional<std::uint32_t> status_failure;
  std::size_t reports;  // status reports made
  bool served;
};

// A failed registration or report ends the run silently: nothing further is
// reported and nothing is served.
const RunCase RUN_CASES[] = {
    {"Succeeds", std::nullopt, std::nullopt, 1, true},
    {"RegistrationFails", ERROR_SERVICE_DOES_NOT_EXIST, std::nullopt, 0, false},
    {"ReportFails", std::nullopt, ERROR_INVALID_DATA, 1, false},
};

class RunServiceTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunServiceTest, RegistersReportsThenServes) {
  const RunCase& c = GetParam();
  testing::RecordingServiceManager manager;
  manager.registration_failure = c.registration_failure;
  manager.status_failure = c.status_failure;
  int serve_calls = 0;

  run_service(manager, [&] {
    ++serve_calls;
    // The running state is reported before anything listens.
    EXPECT_EQ(manager.reports.size(), 1u);
  });

  // The recorder logs a registration before failing, so even RegistrationFails gives one entry.
  // Likewise, ReportFails still logs its single report.
  ASSERT_EQ(manager.registrations.size(), 1u);
  EXPECT_EQ(manager.registrations[0].name, L"QuorvelHelperService");
  EXPECT_EQ(manager.registrations[0].handler, &control_handler);
  ASSERT_EQ(manager.reports.size(), c.reports);
  if (c.reports == 1) {
    EXPECT_EQ(manager.reports[0].handle, manager.handle);
    EXPECT_EQ(manager.reports[0].status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  }
  // Serving happens at most once, and only when both the registration and the report succeeded.
  EXPECT_EQ(serve_calls, c.served ? 1 : 0);
}

// Each row's name becomes the test's suffix, so the names must be unique, valid identifiers.
INSTANTIATE_TEST_SUITE_P(Sequence, RunServiceTest, ::testing::ValuesIn(RUN_CASES),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace helper
