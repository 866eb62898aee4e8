#pragma once
// Helpers for tests that run real child processes (the fixture programs)
// through the process layer, in both builds.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "process/process.h"
#include "service/hub/log_ring.h"
#include "service/hub/output_reader.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fstream>
#include <sys/types.h>
#endif

namespace helper::test {

// Long enough for a slow Wine start; only a bound against hanging, never a
// measure of speed.
inline constexpr std::chrono::seconds DEADLINE{60};

// What the print_args fixture writes for one argument: its bytes in lowercase
// hex, as one ring entry.
inline std::string hex_line(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 0x0F];
  }
  return out + "\n";
}

// The path of fixture program `name` as this build's programs see it.
inline std::string fixture_path(const std::string& name) {
  const std::string dir = HELPER_FIXTURE_DIR;
  const char separator = dir.find('\\') != std::string::npos ? '\\' : '/';
  return dir + separator + "fixture_" + name + HELPER_EXE_SUFFIX;
}

// Creates fixture `name` with `args` and its standard error on a pipe.
inline process::ManagedProcess start_fixture(const std::string& name, std::vector<std::string> args) {
  process::ChildSpec spec;
  spec.program = fixture_path(name);
  spec.args = std::move(args);
  auto created = process::create_child_process(spec);
  if (auto* error = std::get_if<process::CreateError>(&created)) {
    ADD_FAILURE() << "cannot start " << spec.program << ": " << error->display_text;
    return {};
  }
  return std::move(std::get<process::ManagedProcess>(created));
}

// Runs the reader loop over `read_end` on a detached thread of its own, so a
// test can wait for its end with a bound and is never held by a pipe that
// stays open.
class BackgroundReader {
 public:
  explicit BackgroundReader(process::UniqueHandle read_end) : state_(std::make_shared<State>()) {
    done_ = state_->done.get_future();
    std::thread([state = state_, pipe = std::move(read_end)]() {
      read_lines([&](std::span<char> buffer) { return process::read_pipe(pipe.get(), buffer); },
                 [&](std::string line) { state->ring.push(std::move(line)); });
      state->done.set_value();
    }).detach();
  }
  // True once the pipe reached its end (every writer closed it) within the deadline.
  bool ended() { return done_.wait_for(DEADLINE) == std::future_status::ready; }
  // Whether the pipe has reached its end already, without waiting.
  bool has_ended() { return done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  LogRing& ring() { return state_->ring; }

 private:
  struct State {
    LogRing ring;
    std::promise<void> done;
  };
  std::shared_ptr<State> state_;
  std::future<void> done_;
};

// Every line of `read_end` (as ring entries) once the reader loop has ended;
// a failure of the test when the pipe does not end within the deadline.
inline std::vector<std::string> read_all_lines(process::UniqueHandle read_end) {
  BackgroundReader reader(std::move(read_end));
  if (!reader.ended()) ADD_FAILURE() << "the child's standard error did not end";
  return reader.ring().snapshot();
}

// Polls `ready` until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + DEADLINE;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

#ifdef _WIN32
inline bool process_is_running(std::int64_t pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}
inline void kill_process(std::int64_t pid) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return;
  TerminateProcess(h, 1);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}
#else
inline bool process_is_running(std::int64_t pid) {
  // A zombie has ended even though its number still answers kill(0).
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string number, name, state;
  return static_cast<bool>(stat >> number >> name >> state) && state != "Z" && state != "X";
}
inline void kill_process(std::int64_t pid) {
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}
#endif

}  // namespace helper::test
