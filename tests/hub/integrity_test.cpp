/*
 * Tests the program digest and its acceptance check: file_sha256_hex reads a whole file into a
 * lowercase hex SHA-256 and hands back the file still open, digest_accepted compares a digest with
 * ALLOWED_SHA256, and digest_mismatch_message builds the refusal text. Each fixture test gets its
 * own scratch directory, made in SetUp and removed in TearDown, so pattern files never outlive
 * their test.
 */
#include "service/hub/integrity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/hub/allowed_sha256.h"

namespace helper {
namespace {

namespace fs = std::filesystem;

// A scratch directory of this test, removed afterwards.
class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps each test's directory apart within one run, and the seed is added to the
    // name.
    dir_ = fs::temp_directory_path() / ("integrity-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps TearDown from throwing when removal fails; anything left
    // behind is then ignored.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A file of `size` bytes following a fixed pattern, so its digest is known.
  std::string pattern_file(std::size_t size) {
    fs::path p = dir_ / ("pattern-" + std::to_string(size));
    std::ofstream out(p, std::ios::binary);
    // Byte i is (i * 7 + 3) mod 256, so bytes 0, 1, 2 are 3, 10, 17; the pattern repeats every 256
    // bytes.
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + 3) % 256));
    return p.string();
  }
  fs::path dir_;
};

TEST_F(IntegrityTest, DigestIsTheWholeFileInLowerCaseHexAcrossChunkBoundaries) {
  // Sizes one below, at and one above 4096, plus the empty file and a 10000-byte file, make the
  // digest cover a partial last read as well as whole ones.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {4095, "086aea384b94719efc51b46a834e5c951a498223f63e701b95d9f32e4b4c994c"},
      {4096, "7486da8f1e13943fae21a0b043f1e99640d7d8ebafb25266478b5cddae1272b5"},
      {4097, "225270fa091dc75bf959a0e3bbcb897fc3ae8e7fa128ae1394cf5614e15505f5"},
      {10000, "6e97d8601cb17906a4819e0fcc8d03150d3e4331353ecaa516c0084cadad54dd"},
  };
  for (auto [size, expected] : cases) {
    SCOPED_TRACE(size);
    FileDigest digest = file_sha256_hex(pattern_file(size));
    EXPECT_EQ(digest.hex, expected);
    EXPECT_TRUE(digest.file) << "the file stays open for the launch";
  }
}

TEST_F(IntegrityTest, UnreadablePathsHaveTheEmptyDigestAndNoOpenFile) {
  // A missing file, a directory and the empty path each count as unreadable.
  for (std::string path : {(dir_ / "missing").string(), dir_.string(), std::string()}) {
    SCOPED_TRACE(path);
    FileDigest digest = file_sha256_hex(path);
    EXPECT_EQ(digest.hex, "");
    EXPECT_FALSE(digest.file);
  }
}

TEST(DigestAcceptance, OnlyTheExactAllowedDigestIsAccepted) {
  std::string upper(ALLOWED_SHA256);
  // An uppercased copy must be refused too; the check is skipped when uppercasing changes nothing,
  // as for a digest of digits only.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(digest_accepted(ALLOWED_SHA256));
  EXPECT_FALSE(digest_accepted(""));
  // A trailing space and a 63-character prefix are refused, so acceptance is exact equality, not a
  // trimmed or prefix match.
  EXPECT_FALSE(digest_accepted(std::string(ALLOWED_SHA256) + " "));
  EXPECT_FALSE(digest_accepted(ALLOWED_SHA256.substr(0, 63)));
  if (upper != ALLOWED_SHA256) {
    EXPECT_FALSE(digest_accepted(upper));
  }
}

TEST(DigestMismatchMessage, NamesBothDigests) {
  const std::string allowed(ALLOWED_SHA256);
  // The received digest is inserted verbatim, even when empty, before the allowed one.
  EXPECT_EQ(digest_mismatch_message(""),
            "The SHA256 hash of the program requesting execution is: . The helper program only allows execution of "
            "applications with the SHA256 hash: " + allowed + ".");
  EXPECT_EQ(digest_mismatch_message("ab12"),
            "The SHA256 hash of the program requesting execution is: ab12. The helper program only allows execution "
            "of applications with the SHA256 hash: " + allowed + ".");
}

}  // namespace
}  // namespace helper
