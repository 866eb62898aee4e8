/*
 * Hashes an executable with SHA-256 while keeping its handle open, compares the lowercase hex
 * digest with the single allowed value, and builds the refusal text. file_sha256_hex returns an
 * empty FileDigest on any open, read or hash failure, and digest_accepted then rejects it.
 */
#include "service/hub/integrity.h"

#include <array>

#include "process/digest.h"
#include "service/hub/allowed_sha256.h"

namespace helper {

FileDigest file_sha256_hex(std::string_view path) {
  process::UniqueHandle file = process::open_for_digest(path);
  if (!file) return {};

  process::Sha256 sha;
  std::array<std::byte, DIGEST_CHUNK_SIZE> buffer{};  // zeroed once, reused for every read
  for (;;) {
    const std::ptrdiff_t count = process::read_file(file.get(), buffer);
    if (count < 0) return {};  // the file closes with `file`
    if (count == 0) break;
    if (!sha.update(std::span(buffer).first(static_cast<std::size_t>(count)))) return {};
  }
  std::array<unsigned char, 32> digest{};
  if (!sha.finish(digest)) return {};

  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned char byte : digest) {
    // Each byte gives two hex characters, high nibble first, so 0xA7 becomes "a7" and the 32 bytes
    // fill the 64 reserved characters.
    hex += HEX[byte >> 4];
    hex += HEX[byte & 0x0f];
  }
  return {std::move(hex), std::move(file)};
}

bool digest_accepted(std::string_view digest) { return !digest.empty() && digest == ALLOWED_SHA256; }

std::string digest_mismatch_message(std::string_view digest) {
  std::string text;
  text += MISMATCH_TEXT_BEFORE_DIGEST;
  text += digest;
  text += MISMATCH_TEXT_BEFORE_ALLOWED;
  text += ALLOWED_SHA256;
  text += MISMATCH_TEXT_END;
  return text;
}

}  // namespace helper
