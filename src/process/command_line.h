#pragma once
// What a Windows child receives, worked out before the system is touched: the
// checks on a ChildSpec's program and arguments, the test for batch files and
// the command line itself. Pure functions on UTF-16 text held in
// std::u16string, so the rules build and are tested on every platform; only
// the creation step that feeds them to the system is Windows-only. The texts of
// the checks are shared by every platform's creation.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "process/process.h"

namespace helper::process {

inline constexpr std::string_view PROGRAM_HAS_NO_FILE_NAME = "program path has no file name";
inline constexpr std::string_view NUL_IN_PROGRAM = "strings passed to WinAPI cannot contain NULs";
inline constexpr std::string_view NUL_IN_ARGUMENT = "nul byte found in provided data";
inline constexpr std::string_view INVALID_BATCH_ARGUMENT = "batch file arguments are invalid";
inline constexpr std::string_view INVALID_SCRIPT_NAME =
    "Windows file names may not contain `\"` or end with `\\`";

// The prefix that tells Windows to take a path as it stands (no normalisation,
// no length limit).
inline constexpr std::u16string_view EXTENDED_LENGTH_PREFIX = u"\\\\?\\";

// Absolute names longer than this get the extended-length form before the
// system sees them. Below it every classic file API takes the plain name
// (MAX_PATH less room for an 8.3 component and its separators); above it a
// plain name may be refused or cut, so the digest and the launch would not be
// sure to name the same file.
inline constexpr std::size_t LONG_NAME_THRESHOLD = 246;

// How the command interpreter's command line begins for a batch file: command
// extensions on, delayed expansion off, no AutoRun, run and end. The script's
// line follows in one more pair of quotation marks.
inline constexpr std::u16string_view BATCH_COMMAND_PREFIX = u"cmd.exe /e:ON /v:OFF /d /c ";
// What the command interpreter's name is appended to the system directory with.
inline constexpr std::u16string_view COMMAND_INTERPRETER_FILE = u"\\cmd.exe";
// Put before every "%" of a batch argument: it turns the sign into the empty
// substring of the current directory's name followed by a literal "%", so the
// interpreter expands no variable.
inline constexpr std::u16string_view BATCH_PERCENT_ESCAPE = u"%%cd:~,";

// UTF-8 to UTF-16. A byte sequence that is not valid UTF-8 becomes U+FFFD, one
// per maximal invalid subpart, so the same input always gives the same text.
std::u16string utf8_to_utf16(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// Whether `program` (UTF-8, as the ChildSpec holds it) names a file: it is not
// empty and does not end in a path separator. Both "\" and "/" separate,
// except after the extended-length prefix, where only "\" does.
bool program_has_file_name(std::string_view program) noexcept;

// Whether an application name (as GetFullPathNameW gives it) is a batch file:
// it ends in ".bat" or ".cmd", ASCII letters compared without case.
bool is_batch_file(std::u16string_view application_name) noexcept;

// The name under which an absolute path reaches the system: unchanged when it
// is short or already in a device form (\\?\ or \\.\), otherwise "C:\x" as
// "\\?\C:\x" and "\\server\share\x" as "\\?\UNC\server\share\x".
std::u16string extended_length_form(std::u16string_view full_path);

// A command line (without its terminating NUL), or the check that refused it.
using CommandLineResult = std::variant<std::u16string, CreateError>;

// The command line of an ordinary program: `program` quoted as given, then each
// argument quoted and escaped so that CommandLineToArgvW and the C runtime
// give the child exactly `args` after `program`. Refuses an argument with a NUL.
CommandLineResult program_command_line(std::u16string_view program, std::span<const std::u16string> args);

// The command line the command interpreter gets to run the script
// `script_name` (its absolute name) with `args`: each argument reaches the
// script as one parameter and nothing in it is expanded. Refuses a script name
// holding a quotation mark or ending in a backslash, and an argument holding a
// NUL, a carriage return or a line feed.
CommandLineResult batch_command_line(std::u16string_view script_name, std::span<const std::u16string> args);

}  // namespace helper::process
