#pragma once
// The integrity check of the executable a start names: its SHA-256 digest
// against the one allowed digest.

#include <cstddef>
#include <string>
#include <string_view>

#include "process/process.h"

namespace helper {

inline constexpr std::size_t DIGEST_CHUNK_SIZE = 4096;

inline constexpr std::string_view MISMATCH_TEXT_BEFORE_DIGEST =
    "The SHA256 hash of the program requesting execution is: ";
inline constexpr std::string_view MISMATCH_TEXT_BEFORE_ALLOWED =
    ". The helper program only allows execution of applications with the SHA256 hash: ";
inline constexpr std::string_view MISMATCH_TEXT_END = ".";

// The digest of a file, and the file itself, still open so that nobody can
// change it before the launch. Both are empty when the file could not be
// opened or read.
struct FileDigest {
  std::string hex;  // 64 lowercase hexadecimal characters, or empty
  process::UniqueHandle file;
};

FileDigest file_sha256_hex(std::string_view path);

// Exactly equal to the allowed digest; the empty text never is.
bool digest_accepted(std::string_view digest);

// The reply to a start whose digest was not accepted.
std::string digest_mismatch_message(std::string_view digest);

}  // namespace helper
