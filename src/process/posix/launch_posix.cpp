// POSIX only: creation of a child with posix_spawn, and its forced end.
//
// Every descriptor the service makes is close-on-exec, and the child's file
// actions close everything above standard error besides, so a child never
// receives the listener, a connection or another child's pipe.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "process/command_line.h"
#include "process/process.h"

extern char** environ;

namespace helper::process {
namespace {

// Descriptors below this number are the child's standard streams.
constexpr int FIRST_NON_STANDARD_FD = 3;

// posix_spawn's file actions and attributes, destroyed at scope exit.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = 0;  // errno of the first failed setup call, 0 when all worked
  bool has_actions = false;
  bool has_attributes = false;

  SpawnSetup() {
    has_actions = check(posix_spawn_file_actions_init(&actions));
    has_attributes = check(posix_spawnattr_init(&attributes));
  }
  ~SpawnSetup() {
    if (has_actions) posix_spawn_file_actions_destroy(&actions);
    if (has_attributes) posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool check(int rc) {
    if (rc != 0 && error == 0) error = rc;
    return rc == 0;
  }
};

CreateError os_error(int code) { return CreateError{os_error_display_text(static_cast<std::uint32_t>(code))}; }

// A close-on-exec copy of `fd` numbered above the standard streams, so that
// placing the child's standard streams can never overwrite it.
UniqueHandle copy_above_standard(int fd) noexcept {
  return UniqueHandle(::fcntl(fd, F_DUPFD_CLOEXEC, FIRST_NON_STANDARD_FD));
}

// A pipe whose two ends are close-on-exec and above the standard streams.
// Returns 0 or the errno of the failure.
int make_pipe(UniqueHandle& read_end, UniqueHandle& write_end) noexcept {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  for (UniqueHandle* end : {&read_end, &write_end}) {
    if (end->get() >= FIRST_NON_STANDARD_FD) continue;
    UniqueHandle moved = copy_above_standard(static_cast<int>(end->get()));
    if (!moved) return errno;
    *end = std::move(moved);
  }
  return 0;
}

}  // namespace

std::mutex& process_creation_mutex() {
  // Descriptors are never inheritable here, so this only keeps creations apart.
  static std::mutex mutex;
  return mutex;
}

std::variant<ManagedProcess, CreateError> create_child_process(const ChildSpec& spec) {
  if (spec.program.empty() || spec.program.back() == '/') return CreateError{std::string(PROGRAM_HAS_NO_FILE_NAME)};
  if (spec.program.find('\0') != std::string::npos) return CreateError{std::string(NUL_IN_PROGRAM)};
  for (const std::string& arg : spec.args) {
    if (arg.find('\0') != std::string::npos) return CreateError{std::string(NUL_IN_ARGUMENT)};
  }

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::lock_guard lock(process_creation_mutex());
  ManagedProcess child;
  // The child's ends of its pipes; the service's copies close at scope exit.
  UniqueHandle child_ends[3];
  const StdStream streams[3] = {spec.std_input, spec.std_output, spec.std_error};
  UniqueHandle* service_ends[3] = {&child.std_input_pipe, &child.std_output_pipe, &child.std_error_pipe};
  for (int stream = 0; stream < 3; ++stream) {
    if (streams[stream] != StdStream::Pipe) continue;  // inherited: the child gets the service's own
    UniqueHandle read_end, write_end;
    if (const int error = make_pipe(read_end, write_end); error != 0) return os_error(error);
    const bool child_reads = stream == STDIN_FILENO;
    child_ends[stream] = std::move(child_reads ? read_end : write_end);
    *service_ends[stream] = std::move(child_reads ? write_end : read_end);
  }

  // The verified file is started through its own descriptor, so the program
  // that runs is the file that was digested even if the path changed since.
  UniqueHandle image;
  std::string exec_path = spec.program;
  if (is_valid_native_handle(spec.verified_image)) {
    image = copy_above_standard(static_cast<int>(spec.verified_image));
    if (!image) return os_error(errno);
    exec_path = "/proc/self/fd/" + std::to_string(image.get());
  }

  SpawnSetup setup;
  for (int stream = 0; stream < 3; ++stream) {
    if (child_ends[stream]) {
      setup.check(posix_spawn_file_actions_adddup2(&setup.actions, static_cast<int>(child_ends[stream].get()), stream));
    }
  }
  if (image) {
    // Everything above the standard streams is closed except the image, which
    // must stay open until exec reads it; being close-on-exec, it is gone in
    // the program itself.
    const int image_fd = static_cast<int>(image.get());
    for (int fd = FIRST_NON_STANDARD_FD; fd < image_fd; ++fd) setup.check(posix_spawn_file_actions_addclose(&setup.actions, fd));
    setup.check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, image_fd + 1));
  } else {
    setup.check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, FIRST_NON_STANDARD_FD));
  }
  // The program starts with no blocked signals and default dispositions,
  // whatever the creating thread had.
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  setup.check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  setup.check(posix_spawnattr_setsigmask(&setup.attributes, &no_signals));
  setup.check(posix_spawnattr_setsigdefault(&setup.attributes, &all_signals));
  if (setup.error != 0) return os_error(setup.error);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exec_path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) return os_error(rc);
  child.pid = pid;
  return child;
}

void terminate_and_wait(ManagedProcess& child) noexcept {
  const pid_t pid = static_cast<pid_t>(child.pid);
  // A pid of 0 or less would address a whole process group.
  if (pid > 0) ::kill(pid, SIGKILL);  // ESRCH, an ended process, is no failure here
  child.std_input_pipe.reset();
  if (pid <= 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Reaped (or not ours to wait for): the number may now belong to another process.
  child.pid = 0;
}

}  // namespace helper::process
