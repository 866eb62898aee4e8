// A small companion program for trying the service out: greets with its
// argument on standard error, then writes a line there every second, and now
// and then a line on standard output (which the service does not capture).

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "";
  std::fprintf(stderr, "Hello, %s! The sample program is running.\n", name);
  std::fflush(stderr);
  for (unsigned long tick = 1;; ++tick) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::fprintf(stderr, "tick %lu\n", tick);
    std::fflush(stderr);
    if (tick % 5 == 0) {
      std::printf("sample program: %lu seconds on standard output\n", tick);
      std::fflush(stdout);
    }
  }
}
