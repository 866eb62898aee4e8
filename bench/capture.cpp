// Throughput of standard-error capture: a child writes numbered lines of 40
// bytes to standard error, and the service's path for them (child creation
// with a stderr pipe, the line reader, the log ring) takes them in. Prints
// lines per second, and beside it the same child's output counted by a
// reference command (`wc -l` natively) run in the same process, alternately.
//
//   bench_capture <fixture_stderr_script> [lines] [rounds] [reference command]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "process/process.h"
#include "service/hub/log_ring.h"
#include "service/hub/output_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string numbered_line(long i) {
  char line[64];
  std::snprintf(line, sizeof line, "line %07ld abcdefghijklmnopqrstuvwxyz\n", i);
  return line;
}

// One capture run: seconds from creating the child to the end of its stream,
// or a negative value when the child could not be created or the ring does
// not end with its last lines.
double capture_once(const std::string& fixture, long lines) {
  helper::process::ChildSpec spec;
  spec.program = fixture;
  spec.args = {"lines", std::to_string(lines)};
  helper::LogRing ring;

  const auto start = Clock::now();
  auto created = helper::process::create_child_process(spec);
  if (auto* error = std::get_if<helper::process::CreateError>(&created)) {
    std::fprintf(stderr, "cannot start %s: %s\n", fixture.c_str(), error->display_text.c_str());
    return -1;
  }
  auto& child = std::get<helper::process::ManagedProcess>(created);
  const helper::process::UniqueHandle read_end = std::move(child.std_error_pipe);
  // The loop a detached output reader runs, here on this thread so its end is seen.
  helper::read_lines([&](std::span<char> buffer) { return helper::process::read_pipe(read_end.get(), buffer); },
                     [&](std::string line) { ring.push(std::move(line)); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  helper::process::terminate_and_wait(child);

  const auto entries = ring.snapshot();
  const long kept = std::min<long>(lines, static_cast<long>(helper::LOG_RING_CAPACITY));
  bool tail_ok = static_cast<long>(entries.size()) == kept;
  for (long i = 0; tail_ok && i < kept; ++i) tail_ok = entries[static_cast<std::size_t>(i)] == numbered_line(lines - kept + 1 + i);
  if (!tail_ok) {
    std::fprintf(stderr, "the ring does not end with the child's last %ld lines\n", kept);
    return -1;
  }
  return seconds;
}

double reference_once(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <fixture_stderr_script> [lines] [rounds] [reference command]\n", argv[0]);
    return 2;
  }
  const std::string fixture = argv[1];
  const long lines = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string reference = argc > 4 ? argv[4] : "";
  if (lines <= 0 || rounds <= 0) return 2;

  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    const double s = capture_once(fixture, lines);
    if (s < 0) return 1;
    ours.push_back(s);
    if (!reference.empty()) {
      const double r = reference_once(reference);
      if (r < 0) {
        std::fprintf(stderr, "reference command failed: %s\n", reference.c_str());
        return 1;
      }
      theirs.push_back(r);
    }
  }

  const double ours_rate = static_cast<double>(lines) / median(ours);
  std::printf("capture: %ld lines x %d rounds, median %.3f s, %.0f lines/s, ring ends with the last %zu lines\n",
              lines, rounds, median(ours), ours_rate, helper::LOG_RING_CAPACITY);
  if (!theirs.empty()) {
    const double theirs_rate = static_cast<double>(lines) / median(theirs);
    std::printf("reference: median %.3f s, %.0f lines/s\n", median(theirs), theirs_rate);
    std::printf("ratio ours/reference: %.2f\n", ours_rate / theirs_rate);
  }
  return 0;
}
