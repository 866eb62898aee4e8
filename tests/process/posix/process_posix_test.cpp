// The POSIX process layer: what a child receives, what a failed creation
// leaves behind, and the file a launch is verified against.

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "hub/child_support.h"
#include "process/command_line.h"
#include "process/process.h"

namespace helper::process {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Lists the names in /proc/self/fd. Both snapshots are taken the same way, including the
// iterator's own descriptor, so they can be compared directly.
std::set<std::string> open_descriptors() {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) out.insert(entry.path().filename().string());
  return out;
}

// The lines a child writes to standard error, after it has ended.
std::vector<std::string> run_for_lines(const ChildSpec& spec) {
  // A creation failure is recorded as a test failure and yields no lines.
  auto created = create_child_process(spec);
  if (auto* error = std::get_if<CreateError>(&created)) {
    ADD_FAILURE() << error->display_text;
    return {};
  }
  auto& child = std::get<ManagedProcess>(created);
  // The pipe is read to its end before the child is reaped.
  auto lines = test::read_all_lines(std::move(child.std_error_pipe));
  terminate_and_wait(child);
  return lines;
}

class PosixProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep each test's directory apart from other tests and other
    // runs.
    dir_ = fs::temp_directory_path() /
           ("process-posix-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(PosixProcessTest, FailedCreationReportsWhyAndLeavesNoDescriptorOpen) {
  const fs::path not_executable = dir_ / "data";
  { std::ofstream(not_executable) << "not a program"; }
  // Opened so the "not executable" case passes a valid verified image of a regular file that is
  // still not executable.
  const UniqueHandle data_file = open_for_digest(not_executable.string());
  ASSERT_TRUE(data_file);

  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    NativeHandle image;
    std::string text;
  } cases[] = {
      {"missing", (dir_ / "missing").string(), {""}, INVALID_NATIVE_HANDLE, "No such file or directory (os error 2)"},
      {"directory", dir_.string(), {""}, INVALID_NATIVE_HANDLE, "Permission denied (os error 13)"},
      {"not executable", not_executable.string(), {""}, data_file.get(), "Permission denied (os error 13)"},
      {"empty program", "", {""}, INVALID_NATIVE_HANDLE, std::string(PROGRAM_HAS_NO_FILE_NAME)},
      {"ends in a slash", dir_.string() + "/", {""}, INVALID_NATIVE_HANDLE, std::string(PROGRAM_HAS_NO_FILE_NAME)},
      {"nul in program", test::fixture_path("print_args") + "\0x"s, {""}, INVALID_NATIVE_HANDLE,
       std::string(NUL_IN_PROGRAM)},
      {"nul in argument", test::fixture_path("print_args"), {"a\0b"s}, INVALID_NATIVE_HANDLE,
       std::string(NUL_IN_ARGUMENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildSpec spec;
    spec.program = c.program;
    spec.args = c.args;
    spec.verified_image = c.image;
    // Snapshots taken before and after show that a failed creation closes every descriptor it
    // opened.
    const auto before = open_descriptors();
    auto created = create_child_process(spec);
    ASSERT_TRUE(std::holds_alternative<CreateError>(created));
    EXPECT_EQ(std::get<CreateError>(created).display_text, c.text);
    EXPECT_EQ(open_descriptors(), before);
  }
}

TEST_F(PosixProcessTest, ChildGetsNoDescriptorOfTheServiceBeyondItsStandardStreams) {
  // Like a listener or a connection that someone forgot to make close-on-exec.
  const int leaky = ::fcntl(::open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, 50);
  ASSERT_GE(leaky, 50);
  const UniqueHandle leaky_owner(leaky);
  const UniqueHandle image = open_for_digest(test::fixture_path("list_fds"));
  ASSERT_TRUE(image);

  // Both launch paths are checked: by path, and through the verified image handle.
  for (NativeHandle verified_image : {INVALID_NATIVE_HANDLE, image.get()}) {
    SCOPED_TRACE(verified_image);
    ChildSpec spec;
    spec.program = test::fixture_path("list_fds");
    spec.verified_image = verified_image;
    const auto lines = run_for_lines(spec);
    ASSERT_FALSE(lines.empty());
    // 0-2 are the standard streams, 3 the child's own listing of /proc/self/fd.
    for (const std::string& line : lines) EXPECT_TRUE(line == "0\n" || line == "1\n" || line == "2\n" || line == "3\n") << line;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2\n"), lines.end()) << "standard error is the pipe";
  }
}

// The rename replaces the name with a different file while image still refers to the original.
// With the handle, the child prints print_args' hex lines. Without it, the new file at the path
// runs.
TEST_F(PosixProcessTest, ChildRunsTheVerifiedFileEvenWhenThePathNowNamesAnother) {
  const fs::path program = dir_ / "program";
  fs::copy_file(test::fixture_path("print_args"), program);
  const UniqueHandle image = open_for_digest(program.string());
  ASSERT_TRUE(image);
  // Swap another program in under the same name after the digest.
  fs::copy_file(test::fixture_path("stderr_script"), dir_ / "other");
  fs::rename(dir_ / "other", program);

  ChildSpec spec;
  spec.program = program.string();
  spec.args = {"crlf"};
  spec.verified_image = image.get();
  EXPECT_EQ(run_for_lines(spec), (std::vector<std::string>{test::hex_line(program.string()), test::hex_line("crlf")}));

  spec.verified_image = INVALID_NATIVE_HANDLE;
  EXPECT_EQ(run_for_lines(spec), (std::vector<std::string>{"a\n", "b\n", "c\n"})) << "without it the path decides";
}

TEST_F(PosixProcessTest, ChildReceivesProgramAndArgumentsUnchanged) {
  // An empty argument, spaces, quotes, trailing backslashes, shell signs and non-ASCII text must
  // each reach the child byte for byte.
  const std::vector<std::string> args = {"", "two words", "\"quoted\"", "back\\slash\\", "$HOME *", "\xc3\xa9t\xc3\xa9"};
  ChildSpec spec;
  spec.program = test::fixture_path("print_args");
  spec.args = args;
  std::vector<std::string> expected = {test::hex_line(spec.program)};
  for (const std::string& arg : args) expected.push_back(test::hex_line(arg));
  EXPECT_EQ(run_for_lines(spec), expected);
}

TEST_F(PosixProcessTest, TerminateAndWaitReapsTheChildAndForgetsItsNumber) {
  auto created = create_child_process(ChildSpec{test::fixture_path("sleep_forever"), {}});
  ASSERT_TRUE(std::holds_alternative<ManagedProcess>(created));
  auto& child = std::get<ManagedProcess>(created);
  const auto pid = static_cast<pid_t>(child.pid);
  ASSERT_GT(pid, 0);
  // terminate_and_wait both reaps the child and resets pid to 0. That is why a later waitpid
  // reports ECHILD and a second call touches nothing.
  terminate_and_wait(child);
  EXPECT_EQ(child.pid, 0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "already reaped: no zombie is left";
  EXPECT_EQ(errno, ECHILD);
  terminate_and_wait(child);  // again: touches no process at all
  ManagedProcess empty;
  terminate_and_wait(empty);  // a number of 0 must never address our process group
}

TEST_F(PosixProcessTest, OpenForDigestTakesOnlyRegularFiles) {
  const fs::path file = dir_ / "file";
  { std::ofstream(file) << "content"; }
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const UniqueHandle opened = open_for_digest(file.string());
  ASSERT_TRUE(opened);
  // The digest descriptor must not leak into children, so close-on-exec is checked.
  EXPECT_TRUE(::fcntl(static_cast<int>(opened.get()), F_GETFD) & FD_CLOEXEC);
  std::byte buffer[64];
  // read_file returns the byte count, 7 for "content", then 0 at end of file. For an invalid
  // handle it returns -1.
  EXPECT_EQ(read_file(opened.get(), buffer), 7);
  EXPECT_EQ(read_file(opened.get(), buffer), 0);

  for (const std::string& path : {dir_.string(), fifo.string(), "/dev/null"s, (dir_ / "missing").string(),
                                  file.string() + "\0suffix"s, ""s}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(open_for_digest(path));
  }
  EXPECT_EQ(read_file(INVALID_NATIVE_HANDLE, buffer), -1);
}

TEST(OsErrorDisplayText, IsTheSystemMessageAndTheCode) {
  // The text is the system message followed by " (os error N)". A code the system does not know
  // still gets its message and number.
  EXPECT_EQ(os_error_display_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_display_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_display_text(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace
}  // namespace helper::process
