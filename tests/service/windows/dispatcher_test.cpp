/*
 * Tests the service entry path against a recording manager. run_dispatcher must hand over a
 * two-entry table and return the manager's failure unchanged. service_name_utf16 must widen the
 * name and reject bad input. error_line must format each ServiceError kind as a single line.
 */
#include "service/windows/dispatcher.h"

#include <gtest/gtest.h>

#include <string>

#include "process/process.h"
#include "recording_service_manager.h"
#include "service/windows/service_error.h"
#include "service/windows/service_run.h"

namespace helper {
namespace {

TEST(RunDispatcherTest, HandsTheServiceTableToTheDispatcher) {
  testing::RecordingServiceManager manager;
  EXPECT_EQ(run_dispatcher(manager), std::nullopt);

  ASSERT_EQ(manager.dispatcher_calls.size(), 1u);
  const auto& table = manager.dispatcher_calls[0];
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].name, std::optional<std::wstring>(L"QuorvelHelperService"));
  EXPECT_EQ(table[0].main, &service_main);
  // The second entry is the all-null terminator the dispatcher needs to find the table's end, and
  // the recorder stores its null name as nullopt.
  EXPECT_EQ(table[1].name, std::nullopt);
  EXPECT_EQ(table[1].main, nullptr);
  // The dispatcher starts the service; the entry itself registers nothing.
  EXPECT_TRUE(manager.registrations.empty());
  EXPECT_TRUE(manager.reports.empty());
}

TEST(RunDispatcherTest, GivesTheDispatchersErrorCode) {
  testing::RecordingServiceManager manager;
  // The expected value relies on this constant equalling 1063, so the error must carry the raw
  // code unchanged.
  manager.dispatcher_failure = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  EXPECT_EQ(run_dispatcher(manager), ServiceError::os(1063));
}

TEST(ServiceNameTest, IsGivenAsUtf16WithoutAnInnerNul) {
  EXPECT_EQ(std::get<std::wstring>(service_name_utf16(SERVICE_NAME)), L"QuorvelHelperService");
  // The narrow name has twenty characters, with no trailing NUL counted in its size.
  EXPECT_EQ(SERVICE_NAME.size(), 20u);
  using namespace std::string_view_literals;
  EXPECT_EQ(std::get<ServiceError>(service_name_utf16("Quorvel\0Helper"sv)), ServiceError::name());
  // Both an inner NUL and bytes that fail conversion give the name kind, not an OS error.
  EXPECT_EQ(std::get<ServiceError>(service_name_utf16("\xff\xfe"sv)), ServiceError::name());
}

TEST(ServiceErrorTest, TheErrorLineNamesTheKindTheCodeAndTheSystemsText) {
  const std::string line = error_line(ServiceError::os(1063));
  EXPECT_TRUE(line.starts_with("Error: ")) << line;
  EXPECT_TRUE(line.ends_with("\n")) << line;
  // The only newline is the final character, so the system's text adds no line break of its own.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_NE(line.find("operating-system error"), std::string::npos) << line;
  EXPECT_NE(line.find("1063"), std::string::npos) << line;
  // The system's own message for the code, whatever the system's language.
  EXPECT_EQ(line, "Error: operating-system error: " + process::os_error_display_text(1063) + "\n");
  // The display text is longer than the bare code suffix, so it holds a message and not just the
  // number.
  EXPECT_GT(process::os_error_display_text(1063).size(), std::string(" (os error 1063)").size());
}

TEST(ServiceErrorTest, TheNameKindCarriesTheTextServiceName) {
  EXPECT_EQ(error_line(ServiceError::name()), "Error: name error: service name\n");
}

}  // namespace
}  // namespace helper
