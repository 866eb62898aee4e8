// A small companion program for trying the service out: greets with its
// argument and its process id on standard error, then writes a line there
// every second, tagged with the argument so that the lines of two runs can be
// told apart; now and then it writes a line on standard output, which the
// service does not capture.

#include <chrono>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "";
  std::fprintf(stderr, "Hello, %s! The sample program is running as process %ld.\n", name,
               static_cast<long>(getpid()));
  std::fflush(stderr);
  std::printf("sample program %s: this line goes to standard output\n", name);
  std::fflush(stdout);
  for (unsigned long tick = 1;; ++tick) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::fprintf(stderr, "%s: tick %lu\n", name, tick);
    std::fflush(stderr);
    if (tick % 5 == 0) {
      std::printf("sample program %s: %lu seconds on standard output\n", name, tick);
      std::fflush(stdout);
    }
  }
}
