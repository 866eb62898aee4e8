// The platform's SHA-256 against published and independently computed
// digests, fed whole and in uneven chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "process/digest.h"

namespace helper::process {
namespace {

// Lowercase hex of the digest of `bytes` fed in pieces of at most `chunk`
// bytes, or "failed".
std::string digest_hex(std::span<const std::byte> bytes, std::size_t chunk) {
  Sha256 sha;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    if (!sha.update(bytes.subspan(at, std::min(chunk, bytes.size() - at)))) return "failed";
  }
  std::array<unsigned char, 32> out{};
  if (!sha.finish(out)) return "failed";
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : out) {
    hex += DIGITS[c >> 4];
    hex += DIGITS[c & 0x0F];
  }
  return hex;
}

std::vector<std::byte> bytes_of(std::string_view text) {
  const auto* first = reinterpret_cast<const std::byte*>(text.data());
  return {first, first + text.size()};
}

// 4097 bytes, i % 251 at position i: one byte past a whole digest chunk.
std::vector<std::byte> pattern_4097() {
  std::vector<std::byte> out(4097);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(i % 251);
  return out;
}

TEST(Sha256, KnownDigests) {
  struct Row {
    const char* name;
    std::vector<std::byte> input;
    const char* hex;
  };
  const Row rows[] = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two_blocks", bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"pattern_4097", pattern_4097(), "a16560d668b843fb3be99ace41dbd18471f342bd3255a1d21204b35e43f74436"},
  };
  for (const Row& row : rows) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, row.input.size() + 1}) {
      EXPECT_EQ(digest_hex(row.input, chunk), row.hex) << row.name << " in chunks of " << chunk;
    }
  }
}

TEST(Sha256, InstancesAreIndependent) {
  // Two digests in progress at once (two requests hashing together) do not mix.
  Sha256 first, second;
  const auto abc = bytes_of("abc");
  ASSERT_TRUE(first.update(std::span(abc).first(1)));
  ASSERT_TRUE(second.update(abc));
  ASSERT_TRUE(first.update(std::span(abc).subspan(1)));
  std::array<unsigned char, 32> a{}, b{};
  ASSERT_TRUE(first.finish(a));
  ASSERT_TRUE(second.finish(b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0], 0xba);
}

}  // namespace
}  // namespace helper::process
