// Standard error of real children, through the process layer of this build,
// into the line reader and the ring.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_support.h"
#include "process/process.h"
#include "service/hub/log_ring.h"
#include "service/hub/output_reader.h"

namespace helper {
namespace {

using namespace std::string_literals;

struct Capture {
  const char* scenario;
  std::vector<std::string> entries;
};

class CaptureFromChild : public ::testing::TestWithParam<Capture> {};

// The lines are compared once the reader loop has ended, so what it pushed is
// all it will ever push; standard output (the fixture's marker) is not among it.
TEST_P(CaptureFromChild, RingGetsTheChildsStandardErrorLines) {
  process::ManagedProcess child = test::start_fixture("stderr_script", {GetParam().scenario});
  ASSERT_TRUE(child.std_error_pipe);
  EXPECT_FALSE(child.std_input_pipe);
  EXPECT_FALSE(child.std_output_pipe);
  EXPECT_EQ(test::read_all_lines(std::move(child.std_error_pipe)), GetParam().entries);
  process::terminate_and_wait(child);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CaptureFromChild,
    ::testing::Values(Capture{"crlf", {"a\n", "b\n", "c\n"}}, Capture{"crcrlf", {"x\r\n"}},
                      Capture{"crlf_only", {"\n"}}, Capture{"lflf", {"\n", "\n"}},
                      Capture{"long", {std::string(20000, 'x') + "\n"}}, Capture{"nul", {"a\0b\n"s}},
                      Capture{"invalid_utf8", {"ok\n"}},
                      Capture{"utf8", {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\n"}}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST(OutputReader, DetachedReaderFillsTheRingUntilTheChildEnds) {
  process::ManagedProcess child = test::start_fixture("stderr_script", {"lines", "250"});
  ASSERT_TRUE(child.std_error_pipe);
  LogRing ring;
  ring.push("earlier");
  ASSERT_TRUE(start_output_reader(std::move(child.std_error_pipe), ring));
  EXPECT_FALSE(child.std_error_pipe);

  // Line 250 is the last the child writes; the ring then holds 151..250.
  const std::string last = "line 0000250 abcdefghijklmnopqrstuvwxyz\n";
  EXPECT_TRUE(test::eventually([&] {
    const auto entries = ring.snapshot();
    return !entries.empty() && entries.back() == last;
  }));
  const auto entries = ring.snapshot();
  ASSERT_EQ(entries.size(), LOG_RING_CAPACITY);
  EXPECT_EQ(entries.front(), "line 0000151 abcdefghijklmnopqrstuvwxyz\n");
  for (const std::string& entry : entries) EXPECT_EQ(entry.find("STDOUT-MARKER"), std::string::npos);
  process::terminate_and_wait(child);
}

}  // namespace
}  // namespace helper
