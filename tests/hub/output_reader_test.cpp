#include "service/hub/output_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace helper {
namespace {

using process::PipeRead;
using namespace std::string_literals;

// One scripted outcome of a read: bytes, end of stream or an error.
struct Step {
  enum Kind { Bytes, End, Error } kind;
  std::string bytes;
};
Step bytes(std::string b) { return {Step::Bytes, std::move(b)}; }
const Step END{Step::End, {}};
const Step FAIL{Step::Error, {}};

struct Script {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> lines;    // what the reader pushes, in order
  std::optional<std::size_t> reads = std::nullopt;  // how many reads it makes, when that matters
};

// Plays `steps` to the reader; a step larger than the buffer is delivered
// over several reads, as a pipe would.
struct ScriptedPipe {
  std::vector<Step> steps;
  std::size_t next = 0;
  std::size_t offset = 0;
  std::size_t reads = 0;

  PipeRead operator()(std::span<char> buffer) {
    ++reads;
    EXPECT_EQ(buffer.size(), OUTPUT_BUFFER_SIZE);
    if (next == steps.size()) return {PipeRead::End, 0};  // a pipe at its end stays there
    const Step& step = steps[next];
    if (step.kind != Step::Bytes) {
      ++next;
      return {step.kind == Step::End ? PipeRead::End : PipeRead::Error, 0};
    }
    const std::size_t n = std::min(buffer.size(), step.bytes.size() - offset);
    std::memcpy(buffer.data(), step.bytes.data() + offset, n);
    offset += n;
    if (offset == step.bytes.size()) {
      ++next;
      offset = 0;
    }
    return {PipeRead::Data, n};
  }
};

class ReadLines : public ::testing::TestWithParam<Script> {};

TEST_P(ReadLines, CutsTheScriptIntoLines) {
  const Script& script = GetParam();
  ScriptedPipe pipe{script.steps};
  std::vector<std::string> pushed;
  read_lines(std::ref(pipe), [&](std::string line) { pushed.push_back(std::move(line)); });
  EXPECT_EQ(pushed, script.lines);
  if (script.reads) {
    EXPECT_EQ(pipe.reads, *script.reads);
  }
}

const std::string LONG_LINE(20000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Scripts, ReadLines,
    ::testing::Values(
        Script{"LfAndCrLfAndUnterminatedLast", {bytes("a\nb\r\nc"), END}, {"a", "b", "c"}},
        Script{"OnlyOneCrBeforeTheLfIsRemoved", {bytes("x\r\r\n"), END}, {"x\r"}},
        Script{"CrLfAloneIsAnEmptyLine", {bytes("\r\n"), END}, {""}},
        Script{"TwoLfAreTwoEmptyLines", {bytes("\n\n"), END}, {"", ""}},
        Script{"CrWithoutLfStays", {bytes("a\rb\r"), END}, {"a\rb\r"}},
        Script{"NothingAtAll", {END}, {}, 1},
        Script{"LineGatheredAcrossReads", {bytes("ab"), bytes("c\nd"), bytes("e\n"), END}, {"abc", "de"}},
        Script{"LineLongerThanTheBuffer", {bytes(LONG_LINE), END}, {LONG_LINE}, 4},
        Script{"LongLineThenMore", {bytes(LONG_LINE + "\nshort\n"), END}, {LONG_LINE, "short"}},
        Script{"NulIsKept", {bytes("a\0b\n"s), END}, {"a\0b"s}},
        Script{"InvalidUtf8EndsCaptureAndNothingMoreIsRead",
               {bytes("ok\n\xff\n"), bytes("later\n"), END},
               {"ok"},
               1},
        Script{"InvalidUtf8InOneRead", {bytes("ok\n\xff\nlater\n"), END}, {"ok"}},
        Script{"CutShortSequenceAtEndIsInvalid", {bytes("ok\n\xc3"), END}, {"ok"}},
        Script{"ReadErrorDropsThePendingLine", {bytes("a\nb"), FAIL, bytes("c\n"), END}, {"a"}, 2},
        Script{"ReadErrorAtOnce", {FAIL}, {}, 1},
        Script{"MultiByteCharacterSplitAcrossReads",
               {bytes("\xe2\x82"), bytes("\xac\n"), bytes("\xf0\x9f"), bytes("\x98"), bytes("\x80"), END},
               {"\xe2\x82\xac", "\xf0\x9f\x98\x80"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsValidUtf8, AcceptsOnlyShortestFormsOfScalarValues) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\r\n"s + '\0', true},
      {"\xc2\x80", true},          // U+0080
      {"\xdf\xbf", true},          // U+07FF
      {"\xe0\xa0\x80", true},      // U+0800
      {"\xed\x9f\xbf", true},      // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},      // U+E000, just above them
      {"\xef\xbf\xbf", true},      // U+FFFF
      {"\xf0\x90\x80\x80", true},  // U+10000
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xc0\x80", false},         // overlong NUL
      {"\xc1\xbf", false},         // overlong U+007F
      {"\xe0\x9f\xbf", false},     // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", false}, // overlong U+FFFF
      {"\xed\xa0\x80", false},     // U+D800
      {"\xed\xbf\xbf", false},     // U+DFFF
      {"\xf4\x90\x80\x80", false}, // U+110000
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\x80", false},             // continuation without a lead
      {"a\xc3", false},            // cut short
      {"\xe2\x82", false},
      {"\xc3\x28", false},         // lead followed by no continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace helper
