// The Windows process layer against real children: what a child receives
// (command line, standard handles), what creation leaves behind when it fails
// or succeeds, the forced end, the reads of the standard-error pipe and the
// file a launch is verified against.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub/child_support.h"
#include "process/command_line.h"
#include "process/process.h"

namespace helper::process {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::fixture_path;

HANDLE to_handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }

// Where the system does not count a process's handles (Wine answers 0),
// they are counted by asking about every value a handle of a small process
// can have.
constexpr std::uintptr_t HIGHEST_PROBED_HANDLE = 0x2000;

DWORD handle_count() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
  for (std::uintptr_t value = 4; value <= HIGHEST_PROBED_HANDLE; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

ChildSpec spec_of(std::string program, std::vector<std::string> args) {
  ChildSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  return spec;
}

// The lines `child` writes to standard error until every writer has gone,
// then the child is stopped. A pipe that never ends (a writing end left open
// somewhere) fails the test instead of holding it.
std::vector<std::string> lines_until_end(ManagedProcess& child) {
  test::BackgroundReader reader(std::move(child.std_error_pipe));
  const bool ended = reader.ended();
  terminate_and_wait(child);
  if (!ended) ADD_FAILURE() << "the standard-error pipe did not reach its end";
  return reader.ring().snapshot();
}

// The lines a child writes to standard error until every writer has gone,
// then the child is stopped (it has usually ended by itself).
std::vector<std::string> run_for_lines(const ChildSpec& spec) {
  auto created = create_child_process(spec);
  if (auto* error = std::get_if<CreateError>(&created)) {
    ADD_FAILURE() << spec.program << ": " << error->display_text;
    return {};
  }
  return lines_until_end(std::get<ManagedProcess>(created));
}

std::vector<std::string> hex_lines(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (const std::string& arg : arguments) out.push_back(test::hex_line(arg));
  return out;
}

// A directory of its own for each test, removed afterwards.
class WindowsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("process-windows-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Copies fixture `name` into the test's directory as `file_name`.
  std::string copy_fixture(const std::string& name, const fs::path& file_name) {
    const fs::path target = dir_ / file_name;
    fs::copy_file(fixture_path(name), target, fs::copy_options::overwrite_existing);
    return target.string();
  }
  std::string write_file(const fs::path& file_name, const std::string& content) {
    const fs::path target = dir_ / file_name;
    std::ofstream(target, std::ios::binary) << content;
    return target.string();
  }

  fs::path dir_;
};

// ---------------------------------------------------------------- command line

struct ArgCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class ChildArguments : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ChildArguments, ChildSeesProgramThenEachArgumentUnchanged) {
  const std::string program = fixture_path("print_args");
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_EQ(run_for_lines(spec_of(program, GetParam().args)), hex_lines(expected));
}

const ArgCase ARG_CASES[] = {
    {"empty", {""}},
    {"plain", {"abc"}},
    {"space", {"a b"}},
    {"tab", {"a\tb"}},
    {"only_spaces", {"   "}},
    {"quote", {"\""}},
    {"backslash_quote", {"\\\""}},
    {"backslashes_then_quote", {"a\\\\\"b"}},
    {"quotes_and_spaces", {"say \"hi\" now"}},
    {"trailing_backslash", {"a\\"}},
    {"trailing_backslash_with_space", {"a b\\"}},
    {"trailing_backslashes_with_space", {"a b\\\\"}},
    {"inner_backslashes", {"C:\\x y\\z"}},
    {"shell_signs", {"%PATH% & | < > ^"}},
    {"unicode", {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"}},
    {"several", {"a", "", "b c", "\\\""}},
};
INSTANTIATE_TEST_SUITE_P(Cases, ChildArguments, ::testing::ValuesIn(ARG_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsProcessTest, ProgramWithoutExtensionRunsExactlyThatFile) {
  // "prog" is print_args; "prog.exe" beside it would say something else.
  const std::string program = copy_fixture("print_args", "prog");
  copy_fixture("stderr_script", "prog.exe");
  EXPECT_EQ(run_for_lines(spec_of(program, {"x"})), hex_lines({program, "x"}));
}

TEST_F(WindowsProcessTest, BareNameIsTheFileInTheCurrentDirectory) {
  copy_fixture("print_args", "prog");
  wchar_t previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
  const auto lines = run_for_lines(spec_of("prog", {"x"}));
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(lines, hex_lines({"prog", "x"}));
}

TEST(ProgramNames, ExtendedLengthNameIsDigestedAndStartedAsGiven) {
  const std::string program = "\\\\?\\" + fixture_path("print_args");
  EXPECT_TRUE(open_for_digest(program));
  EXPECT_EQ(run_for_lines(spec_of(program, {"x"})), hex_lines({program, "x"}));
}

TEST_F(WindowsProcessTest, LongAbsoluteNameIsDigestedAndStarted) {
  // Nested directories past the classic path limit: the digest's open and the
  // launch must both reach the file.
  fs::path deep = dir_;
  while (deep.native().size() < 300) {
    deep /= std::wstring(60, L'd');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep.native()).c_str(), nullptr)) << GetLastError();
  }
  const fs::path file = deep / L"prog.exe";
  ASSERT_TRUE(CopyFileW(fs::path(fixture_path("print_args")).c_str(), (L"\\\\?\\" + file.native()).c_str(), FALSE))
      << GetLastError();
  const std::string program = file.string();
  ASSERT_GT(program.size(), LONG_NAME_THRESHOLD);

  const UniqueHandle held = open_for_digest(program);
  EXPECT_TRUE(held);
  auto created = create_child_process(spec_of(program, {"long"}));
  if (running_under_wine() && std::holds_alternative<CreateError>(created) &&
      std::get<CreateError>(created).display_text == os_error_display_text(ERROR_FILE_NOT_FOUND)) {
    GTEST_SKIP() << "Wine cannot start an image whose name is longer than MAX_PATH, even in the \\\\?\\ form";
  }
  ASSERT_TRUE(std::holds_alternative<ManagedProcess>(created)) << std::get<CreateError>(created).display_text;
  EXPECT_EQ(lines_until_end(std::get<ManagedProcess>(created)), hex_lines({program, "long"}));
}

// ---------------------------------------------------------------- batch scripts

// A script that writes its first parameter, as the command interpreter
// hands it over (quotation marks included), in brackets.
constexpr char ECHO_SCRIPT[] = "@echo off\r\n>&2 echo [%1]\r\n";

using Lines = std::vector<std::string>;

TEST_F(WindowsProcessTest, BatchScriptsRunThroughTheCommandInterpreter) {
  const std::string lower = write_file("echo.bat", ECHO_SCRIPT);
  if (run_for_lines(spec_of(lower, {"plain"})) != Lines{"[plain]\n"}) {
    GTEST_SKIP() << "this system's command interpreter does not run a script with a plain argument as expected";
  }
  // Any mix of cases names a script.
  EXPECT_EQ(run_for_lines(spec_of(write_file("Echo2.Bat", ECHO_SCRIPT), {"plain"})), Lines{"[plain]\n"});
  EXPECT_EQ(run_for_lines(spec_of(write_file("ECHO3.CMD", ECHO_SCRIPT), {"plain"})), Lines{"[plain]\n"});
  EXPECT_EQ(run_for_lines(spec_of(write_file("echo4.cMd", ECHO_SCRIPT), {"plain"})), Lines{"[plain]\n"});
  // Each argument arrives as one parameter; the interpreter's own signs inside stay literal.
  EXPECT_EQ(run_for_lines(spec_of(lower, {""})), Lines{"[\"\"]\n"});
  EXPECT_EQ(run_for_lines(spec_of(lower, {"a b", "second"})), Lines{"[\"a b\"]\n"});
  EXPECT_EQ(run_for_lines(spec_of(lower, {"a&b|c>d"})), Lines{"[\"a&b|c>d\"]\n"});
  EXPECT_EQ(run_for_lines(spec_of(lower, {"say \"hi\""})), Lines{"[\"say \"\"hi\"\"\"]\n"});
  EXPECT_EQ(run_for_lines(spec_of(lower, {"dir\\"})), Lines{"[\"dir\\\\\"]\n"});
}

TEST_F(WindowsProcessTest, BatchArgumentPercentSignsAreNotExpanded) {
  const std::string script = write_file("echo.bat", ECHO_SCRIPT);
  const Lines lines = run_for_lines(spec_of(script, {"%OS%"}));
  const Lines expected{"[\"%OS%\"]\n"};
  if (running_under_wine() && lines != expected) {
    // Checked by hand: Wine's interpreter leaves %OS% on its own command line
    // alone, but expands it again once a script's %1 has brought it in.
    GTEST_SKIP() << "Wine's command interpreter expands variables inside a substituted batch parameter (got "
                 << (lines.empty() ? "nothing" : lines[0].substr(0, lines[0].size() - 1)) << ")";
  }
  EXPECT_EQ(lines, expected);
}

TEST_F(WindowsProcessTest, BatchArgumentWithLineBreakIsRefusedBeforeAnythingRuns) {
  const std::string script = write_file("echo.bat", ECHO_SCRIPT);
  auto created = create_child_process(spec_of(script, {"a\r\nb"}));
  ASSERT_TRUE(std::holds_alternative<CreateError>(created));
  EXPECT_EQ(std::get<CreateError>(created).display_text, INVALID_BATCH_ARGUMENT);
}

// ---------------------------------------------------------------- failures leave nothing open

struct FailureCase {
  const char* name;
  std::string program;  // "missing" names a file absent from the test's directory
  std::vector<std::string> args;
  std::string expected;  // the display text
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailedCreation : public WindowsProcessTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedCreation, ReportsItsTextAndLeavesNoHandleOpen) {
  const FailureCase& c = GetParam();
  std::string program = c.program;
  if (program == "missing") program = (dir_ / "missing.exe").string();
  const ChildSpec spec = spec_of(program, c.args);
  // A first attempt loads what the system keeps loaded afterwards (message
  // tables, modules); the second must leave the count where it was.
  (void)create_child_process(spec);
  const DWORD before = handle_count();
  auto created = create_child_process(spec);
  const DWORD after = handle_count();
  ASSERT_TRUE(std::holds_alternative<CreateError>(created));
  EXPECT_EQ(std::get<CreateError>(created).display_text, c.expected);
  EXPECT_EQ(after, before);
}

const FailureCase FAILURE_CASES[] = {
    {"empty_program", "", {"x"}, std::string(PROGRAM_HAS_NO_FILE_NAME)},
    {"trailing_backslash", "C:\\windows\\", {"x"}, std::string(PROGRAM_HAS_NO_FILE_NAME)},
    {"trailing_slash", "C:/windows/", {"x"}, std::string(PROGRAM_HAS_NO_FILE_NAME)},
    {"nul_in_program", "a\0b"s, {"x"}, std::string(NUL_IN_PROGRAM)},
    {"nul_in_argument", "missing", {"a\0b"s}, std::string(NUL_IN_ARGUMENT)},
    {"missing_program", "missing", {"x"}, os_error_display_text(ERROR_FILE_NOT_FOUND)},
};
INSTANTIATE_TEST_SUITE_P(Cases, FailedCreation, ::testing::ValuesIn(FAILURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- handles kept and given

TEST(Creation, ServiceKeepsOnlyProcessThreadAndItsNonInheritablePipeEnd) {
  (void)run_for_lines(spec_of(fixture_path("print_args"), {"warm up"}));
  const DWORD before = handle_count();
  auto created = create_child_process(spec_of(fixture_path("sleep_forever"), {}));
  const DWORD after = handle_count();
  ASSERT_TRUE(std::holds_alternative<ManagedProcess>(created)) << std::get<CreateError>(created).display_text;
  auto& child = std::get<ManagedProcess>(created);

  // The child's copies of its standard handles are gone; what stays is the
  // process, its thread and the service's reading end, which no later child
  // can inherit.
  EXPECT_EQ(after, before + 3);
  EXPECT_FALSE(child.std_input_pipe);
  EXPECT_FALSE(child.std_output_pipe);
  ASSERT_TRUE(child.std_error_pipe);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(to_handle(child.std_error_pipe.get()), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  terminate_and_wait(child);
}

TEST(Creation, InheritedStreamsFollowTheServicesOwn) {
  const auto present = [](DWORD id) {
    const HANDLE h = GetStdHandle(id);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
  };
  const std::vector<std::string> expected{present(STD_INPUT_HANDLE) ? "input present\n" : "input none\n",
                                          present(STD_OUTPUT_HANDLE) ? "output present\n" : "output none\n",
                                          "error present\n"};
  EXPECT_EQ(run_for_lines(spec_of(fixture_path("report_std_handles"), {})), expected);
}

TEST(Creation, WithoutTheServicesOwnStreamsTheChildStillGetsItsErrorPipe) {
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = GetStdHandle(ids[i]);
    SetStdHandle(ids[i], nullptr);
  }
  const auto lines = run_for_lines(spec_of(fixture_path("report_std_handles"), {}));
  for (int i = 0; i < 3; ++i) SetStdHandle(ids[i], saved[i]);
  EXPECT_EQ(lines, (std::vector<std::string>{"input none\n", "output none\n", "error present\n"}));
}

// ---------------------------------------------------------------- reads of the pipe

// What a pipe delivers up to and including the first line feed.
std::string read_first_line(const UniqueHandle& pipe) {
  std::string out;
  char buffer[256];
  while (out.find('\n') == std::string::npos) {
    const PipeRead read = read_pipe(pipe.get(), buffer);
    if (read.outcome != PipeRead::Data) break;
    out.append(buffer, read.count);
  }
  return out;
}

// Everything `pipe` delivers through read_pipe, with the outcome that ended
// the reads and one more read after it; read on a thread of its own so that a
// pipe that never ends fails the test instead of holding it.
struct DrainedPipe {
  std::string bytes;
  PipeRead last{PipeRead::Error, 0};
  PipeRead after_last{PipeRead::Error, 0};
  bool oversized_read = false;
};
std::optional<DrainedPipe> drain(UniqueHandle pipe) {
  auto done = std::make_shared<std::promise<DrainedPipe>>();
  auto result = done->get_future();
  std::thread([done, pipe = std::move(pipe)] {
    DrainedPipe drained;
    std::vector<char> buffer(8192);
    while ((drained.last = read_pipe(pipe.get(), buffer)).outcome == PipeRead::Data) {
      drained.oversized_read |= drained.last.count == 0 || drained.last.count > buffer.size();
      drained.bytes.append(buffer.data(), std::min(drained.last.count, buffer.size()));
    }
    drained.after_last = read_pipe(pipe.get(), buffer);
    done->set_value(std::move(drained));
  }).detach();
  if (result.wait_for(test::DEADLINE) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST(PipeReads, DeliverEveryByteThenEndOfStreamOnceTheChildExits) {
  constexpr int LINES = 500;  // 20000 bytes: several full reads
  auto child = test::start_fixture("stderr_script", {"lines", std::to_string(LINES)});
  ASSERT_TRUE(child.process);
  const auto drained = drain(std::move(child.std_error_pipe));
  terminate_and_wait(child);
  ASSERT_TRUE(drained) << "the pipe did not reach its end";
  std::string expected;
  char line[64];
  for (int i = 1; i <= LINES; ++i) {
    std::snprintf(line, sizeof line, "line %07d abcdefghijklmnopqrstuvwxyz\n", i);
    expected += line;
  }
  EXPECT_EQ(drained->bytes, expected);
  EXPECT_FALSE(drained->oversized_read);
  EXPECT_EQ(drained->last.outcome, PipeRead::End);
  EXPECT_EQ(drained->after_last.outcome, PipeRead::End);  // and it stays at its end
}

TEST(PipeReads, ReadOfAClosedHandleIsAnError) {
  char buffer[16];
  EXPECT_EQ(read_pipe(0, buffer).outcome, PipeRead::Error);
}

// ---------------------------------------------------------------- stop

DWORD exit_code_of(const ManagedProcess& child) {
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(to_handle(child.process.get()), &code));
  return code;
}

TEST(Stop, EndsARunningChildWithExitCodeOneAndCanBeRepeated) {
  auto child = test::start_fixture("sleep_forever", {});
  ASSERT_TRUE(child.process);
  UniqueHandle read_end = std::move(child.std_error_pipe);
  EXPECT_TRUE(read_first_line(read_end).starts_with("started"));
  terminate_and_wait(child);
  EXPECT_EQ(WaitForSingleObject(to_handle(child.process.get()), 0), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code_of(child), 1u);
  terminate_and_wait(child);  // an ended process: nothing more happens
  EXPECT_EQ(exit_code_of(child), 1u);
  const auto drained = drain(std::move(read_end));
  ASSERT_TRUE(drained) << "the pipe did not reach its end";
  EXPECT_EQ(drained->last.outcome, PipeRead::End);
}

TEST(Stop, ChildThatEndedByItselfKeepsItsExitCode) {
  auto child = test::start_fixture("print_args", {"x"});
  ASSERT_TRUE(child.process);
  const DWORD deadline_ms = std::chrono::duration_cast<std::chrono::milliseconds>(test::DEADLINE).count();
  ASSERT_EQ(WaitForSingleObject(to_handle(child.process.get()), deadline_ms), WAIT_OBJECT_0);
  terminate_and_wait(child);
  EXPECT_EQ(exit_code_of(child), 0u);
}

TEST(Stop, WithoutAProcessOnlyClosesTheInputPipe) {
  ManagedProcess empty;
  empty.std_input_pipe.reset(reinterpret_cast<NativeHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr)));
  terminate_and_wait(empty);  // must not end this very process
  EXPECT_FALSE(empty.std_input_pipe);
}

TEST(Stop, GrandchildSurvivesAndKeepsThePipeOpen) {
  auto child = test::start_fixture("spawn_grandchild", {});
  ASSERT_TRUE(child.process);
  UniqueHandle read_end = std::move(child.std_error_pipe);
  const std::string line = read_first_line(read_end);
  ASSERT_TRUE(line.starts_with("grandchild ")) << line;
  const std::int64_t grandchild = std::stoll(line.substr(11));
  test::BackgroundReader reader(std::move(read_end));

  terminate_and_wait(child);
  EXPECT_TRUE(test::process_is_running(grandchild));
  EXPECT_FALSE(reader.has_ended());  // the grandchild still holds the writing end
  test::kill_process(grandchild);
  EXPECT_TRUE(reader.ended());
}

// ---------------------------------------------------------------- the verified file

TEST_F(WindowsProcessTest, DigestFileRefusesWritersAndDeletersWhileHeld) {
  write_file("image.bin", "content");
  const std::wstring name = (dir_ / L"image.bin").native();
  const std::wstring moved = (dir_ / L"moved.bin").native();
  {
    const UniqueHandle held = open_for_digest((dir_ / "image.bin").string());
    ASSERT_TRUE(held);
    const HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD writer_error = GetLastError();
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(writer_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(name.c_str()));
    EXPECT_FALSE(MoveFileW(name.c_str(), moved.c_str()));
    // Readers may still open it: the system reads the file to start it.
    const HANDLE reader = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

    std::byte buffer[64];
    EXPECT_EQ(read_file(held.get(), buffer), 7);
    EXPECT_EQ(read_file(held.get(), buffer), 0);
  }
  EXPECT_TRUE(DeleteFileW(name.c_str())) << GetLastError();
}

TEST_F(WindowsProcessTest, DigestFileOpenRefusesWhatIsNoFile) {
  const std::string file = write_file("image.bin", "content");
  EXPECT_TRUE(open_for_digest(file));
  EXPECT_FALSE(open_for_digest(dir_.string()));
  EXPECT_FALSE(open_for_digest((dir_ / "missing.bin").string()));
  EXPECT_FALSE(open_for_digest(""));
  EXPECT_FALSE(open_for_digest(file + "\0.txt"s));  // would name another file
  EXPECT_FALSE(open_for_digest("NUL"));           // a device, not a file
}

TEST_F(WindowsProcessTest, HeldDigestFileCanStillBeStarted) {
  const std::string program = copy_fixture("print_args", "held.exe");
  const UniqueHandle held = open_for_digest(program);
  ASSERT_TRUE(held);
  EXPECT_EQ(run_for_lines(spec_of(program, {"x"})), hex_lines({program, "x"}));
}

// ---------------------------------------------------------------- handles and error texts

TEST(Handles, EmptyValuesAreNotHandlesAndClosingKeepsTheLastError) {
  EXPECT_FALSE(is_valid_native_handle(0));
  EXPECT_FALSE(is_valid_native_handle(INVALID_NATIVE_HANDLE));
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  SetLastError(1234);
  close_native_handle(reinterpret_cast<NativeHandle>(event));
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(OsErrorText, SystemMessageWithoutTrailingWhiteSpaceThenTheCode) {
  const std::string text = os_error_display_text(ERROR_FILE_NOT_FOUND);
  const std::string suffix = " (os error 2)";
  ASSERT_TRUE(text.ends_with(suffix)) << text;
  const std::string message = text.substr(0, text.size() - suffix.size());
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(std::string(" \t\r\n").find(message.back()), std::string::npos) << text;
}

TEST(OsErrorText, CodeWithoutAMessageNamesTheFormatFailure) {
  const std::string text = os_error_display_text(0x2000BEEF);  // an application's code: the system has no text
  EXPECT_TRUE(text.starts_with("OS Error 536919791 (FormatMessageW() returned error ")) << text;
  EXPECT_TRUE(text.ends_with(")")) << text;
}

}  // namespace
}  // namespace helper::process
