/*
 * Checks how the Windows service answers control requests. control_decision sorts each code,
 * handle_control acts on that decision, and control_handler, the function that gets registered,
 * returns what handle_control returns whatever event arguments come with it. report_running and
 * register_control_handler are run against a recording service manager, which keeps every
 * registration and status report and can be told to fail with a given system error code.
 */
#include "service/windows/control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recording_service_manager.h"

namespace helper {
namespace {

int end_process_calls = 0;
void record_end_process() { ++end_process_calls; }

// One control code and the decision control_decision must give it; the same decision also fixes
// what handle_control must return below.
struct ControlCase {
  DWORD control;
  ControlDecision decision;
};

// Every code the service control manager defines, user-defined codes and codes
// nobody defines: only Stop and Interrogate are taken.
const ControlCase CONTROL_CASES[] = {
    {SERVICE_CONTROL_STOP, ControlDecision::Stop},
    {SERVICE_CONTROL_INTERROGATE, ControlDecision::Interrogate},
    {0, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_PAUSE, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_CONTINUE, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_SHUTDOWN, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_PARAMCHANGE, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_NETBINDADD, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_NETBINDREMOVE, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_NETBINDENABLE, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_NETBINDDISABLE, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_DEVICEEVENT, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_HARDWAREPROFILECHANGE, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_POWEREVENT, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_SESSIONCHANGE, ControlDecision::NotImplemented},
    {SERVICE_CONTROL_PRESHUTDOWN, ControlDecision::NotImplemented},
    {16, ControlDecision::NotImplemented},  // time change
    {32, ControlDecision::NotImplemented},  // trigger event
    {99, ControlDecision::NotImplemented},
    {128, ControlDecision::NotImplemented},
    {200, ControlDecision::NotImplemented},
    {255, ControlDecision::NotImplemented},
    {256, ControlDecision::NotImplemented},
    {0xFFFFFFFF, ControlDecision::NotImplemented},
};

// Event types and data the service control manager may pass along; none of
// them may change the answer.
struct EventCase {
  DWORD event_type;
  void* event_data;
  void* context;
};
// Only the address of this value reaches the handler, as non-null event data or context.
std::uint64_t some_event_data = 0x1234;
const EventCase EVENT_CASES[] = {
    {0, nullptr, nullptr},
    {1, &some_event_data, nullptr},
    {0x8000, nullptr, &some_event_data},
    {0xFFFFFFFF, &some_event_data, &some_event_data},
};

// Run once for each entry of CONTROL_CASES through the instantiation further down.
class ControlHandlerTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlHandlerTest, AnswersByTheControlCodeAlone) {
  const ControlCase& c = GetParam();
  EXPECT_EQ(control_decision(c.control), c.decision);

  end_process_calls = 0;
  // The callback passed here only counts, so a Stop case calls it without ending the test process.
  const DWORD result = handle_control(c.control, record_end_process);
  switch (c.decision) {
    // Only the single call is checked for Stop; its return value is not compared.
    case ControlDecision::Stop:
      EXPECT_EQ(end_process_calls, 1);
      break;
    case ControlDecision::Interrogate:
      EXPECT_EQ(end_process_calls, 0);
      EXPECT_EQ(result, static_cast<DWORD>(NO_ERROR));
      break;
    case ControlDecision::NotImplemented:
      EXPECT_EQ(end_process_calls, 0);
      EXPECT_EQ(result, static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
      break;
  }

  // The registered handler itself, with whatever else the manager passes
  // (Stop would end this process; its own test below runs it apart).
  if (c.decision == ControlDecision::Stop) return;
  // Each event combination must give exactly the result handle_control gave, so control_handler
  // may not read the event type, data or context.
  for (const EventCase& e : EVENT_CASES) {
    EXPECT_EQ(control_handler(c.control, e.event_type, e.event_data, e.context), result)
        << "event type " << e.event_type;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfCode, ControlHandlerTest, ::testing::ValuesIn(CONTROL_CASES));

// EXPECT_EXIT runs each call in a child process of its own; the empty pattern accepts any output,
// and only an exit code of zero passes.
TEST(ControlHandlerStopTest, EndsTheProcessWithExitCodeZeroWhateverTheEvent) {
  for (const EventCase& e : EVENT_CASES) {
    EXPECT_EXIT(control_handler(SERVICE_CONTROL_STOP, e.event_type, e.event_data, e.context),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST(ReportRunningTest, SendsExactlyTheOneRunningStatusOnTheRegisteredHandle) {
  testing::RecordingServiceManager manager;
  const auto handle = register_control_handler(manager);
  ASSERT_TRUE(std::holds_alternative<SERVICE_STATUS_HANDLE>(handle));
  // An empty result means success; the failing case below compares against ServiceError::os.
  EXPECT_FALSE(report_running(manager, std::get<SERVICE_STATUS_HANDLE>(handle)));

  ASSERT_EQ(manager.reports.size(), 1u);
  EXPECT_EQ(manager.reports[0].handle, manager.handle);
  const SERVICE_STATUS& s = manager.reports[0].status;
  const std::vector<DWORD> fields = {s.dwServiceType,   s.dwCurrentState,           s.dwControlsAccepted,
                                     s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint,
                                     s.dwWaitHint};
  // In order: SERVICE_WIN32_OWN_PROCESS (0x10), SERVICE_RUNNING (4), SERVICE_ACCEPT_STOP (1), and
  // zero for both exit codes, the checkpoint and the wait hint.
  EXPECT_EQ(fields, (std::vector<DWORD>{0x10, 4, 1, 0, 0, 0, 0}));
}

TEST(ReportRunningTest, GivesTheManagersErrorCode) {
  testing::RecordingServiceManager manager;
  // The recording manager's status call fails with this code; its own handle is passed directly,
  // with no registration.
  manager.status_failure = ERROR_INVALID_HANDLE;
  EXPECT_EQ(report_running(manager, manager.handle), ServiceError::os(ERROR_INVALID_HANDLE));
}

TEST(RegisterControlHandlerTest, RegistersTheHandlerUnderTheServiceName) {
  testing::RecordingServiceManager manager;
  const auto handle = register_control_handler(manager);
  ASSERT_TRUE(std::holds_alternative<SERVICE_STATUS_HANDLE>(handle));
  EXPECT_EQ(std::get<SERVICE_STATUS_HANDLE>(handle), manager.handle);
  ASSERT_EQ(manager.registrations.size(), 1u);
  EXPECT_EQ(manager.registrations[0].name, L"QuorvelHelperService");
  EXPECT_EQ(manager.registrations[0].handler, &control_handler);
  // Registering by itself sends no status report.
  EXPECT_TRUE(manager.reports.empty());
}

TEST(RegisterControlHandlerTest, GivesTheManagersErrorCode) {
  testing::RecordingServiceManager manager;
  // Registration fails with this code, so the variant must carry the error instead of a handle.
  manager.registration_failure = ERROR_SERVICE_DOES_NOT_EXIST;
  const auto handle = register_control_handler(manager);
  ASSERT_TRUE(std::holds_alternative<ServiceError>(handle));
  EXPECT_EQ(std::get<ServiceError>(handle), ServiceError::os(ERROR_SERVICE_DOES_NOT_EXIST));
}

}  // namespace
}  // namespace helper
