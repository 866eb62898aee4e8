#pragma once
// Texts of the checks that process creation makes on a ChildSpec before it
// touches the system; every platform reports these failures alike.

#include <string_view>

namespace helper::process {

inline constexpr std::string_view PROGRAM_HAS_NO_FILE_NAME = "program path has no file name";
inline constexpr std::string_view NUL_IN_PROGRAM = "strings passed to WinAPI cannot contain NULs";
inline constexpr std::string_view NUL_IN_ARGUMENT = "nul byte found in provided data";

}  // namespace helper::process
