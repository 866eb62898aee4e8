// Stop of the managed process held in the process slot, with real children.

#include "service/hub/process_slot.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "child_support.h"
#include "service/hub/log_ring.h"

namespace helper {
namespace {

// Puts a started fixture into the process slot, the way a launch does, and
// hands back a reader of its standard error.
class StopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(stop_managed_process(), ""); }
  void TearDown() override { stop_managed_process(); }

  std::unique_ptr<test::BackgroundReader> store(const std::string& fixture, std::vector<std::string> args = {}) {
    process::ManagedProcess child = test::start_fixture(fixture, std::move(args));
    auto reader = std::make_unique<test::BackgroundReader>(std::move(child.std_error_pipe));
    ProcessSlot& slot = process_slot();
    std::lock_guard lock(slot.mutex);
    slot.entry = std::move(child);
    return reader;
  }
  // Waits until the child's first line has arrived: it is surely running.
  static std::string first_line(test::BackgroundReader& reader) {
    EXPECT_TRUE(test::eventually([&] { return !reader.ring().snapshot().empty(); }));
    const auto entries = reader.ring().snapshot();
    return entries.empty() ? std::string() : entries.front();
  }
  static bool slot_is_empty() {
    ProcessSlot& slot = process_slot();
    std::lock_guard lock(slot.mutex);
    return !slot.entry.has_value();
  }
};

TEST_F(StopTest, WithNothingRunningRepliesEmptyAndLeavesTheSlotEmpty) {
  EXPECT_EQ(stop_managed_process(), "");
  EXPECT_TRUE(slot_is_empty());
}

TEST_F(StopTest, EndsARunningChildAndEmptiesTheSlot) {
  auto reader = store("sleep_forever");
  EXPECT_EQ(first_line(*reader), "started\n");
  EXPECT_EQ(stop_managed_process(), "");
  EXPECT_TRUE(slot_is_empty());
  // The pipe ends only once the child is gone.
  EXPECT_TRUE(reader->ended());
  EXPECT_EQ(stop_managed_process(), "") << "a second stop finds nothing";
}

TEST_F(StopTest, OfAChildThatAlreadyEndedStillEmptiesTheSlot) {
  auto reader = store("stderr_script", {"crlf"});
  ASSERT_TRUE(reader->ended());
  EXPECT_EQ(stop_managed_process(), "");
  EXPECT_TRUE(slot_is_empty());
}

TEST_F(StopTest, TwoStopsAtOnceBothReplyEmpty) {
  auto reader = store("sleep_forever");
  EXPECT_EQ(first_line(*reader), "started\n");
  auto other = std::async(std::launch::async, [] { return stop_managed_process(); });
  EXPECT_EQ(stop_managed_process(), "");
  EXPECT_EQ(other.get(), "");
  EXPECT_TRUE(slot_is_empty());
  EXPECT_TRUE(reader->ended());
}

TEST_F(StopTest, LeavesTheLogRingAsItWas) {
  log_ring().push("captured before the stop");
  const auto before = log_ring().snapshot();
  auto reader = store("sleep_forever");
  first_line(*reader);
  stop_managed_process();
  EXPECT_EQ(log_ring().snapshot(), before);
}

TEST_F(StopTest, AGrandchildSurvivesAndKeepsThePipeOpen) {
  auto reader = store("spawn_grandchild");
  const std::string line = first_line(*reader);
  ASSERT_EQ(line.rfind("grandchild ", 0), 0u) << line;
  const std::int64_t grandchild = std::stoll(line.substr(11));
  EXPECT_EQ(stop_managed_process(), "");
  EXPECT_TRUE(slot_is_empty());
  EXPECT_TRUE(test::process_is_running(grandchild));
  EXPECT_FALSE(reader->has_ended()) << "the grandchild still holds the pipe";
  test::kill_process(grandchild);
  // The grandchild held the last copy of the pipe's writing end.
  EXPECT_TRUE(reader->ended());
}

}  // namespace
}  // namespace helper
