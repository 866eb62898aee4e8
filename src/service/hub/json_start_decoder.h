#pragma once
// The strict JSON reader behind the start body: RFC 8259 over UTF-8, read
// straight into StartParams, with the exact error texts a client sees.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "service/hub/start_decoding.h"

namespace helper {

// Error messages. A client sees one of them, then " at line L column C".
inline constexpr std::string_view JSON_EOF_VALUE = "EOF while parsing a value";
inline constexpr std::string_view JSON_EOF_OBJECT = "EOF while parsing an object";
inline constexpr std::string_view JSON_EOF_LIST = "EOF while parsing a list";
inline constexpr std::string_view JSON_EOF_STRING = "EOF while parsing a string";
inline constexpr std::string_view JSON_EXPECTED_COLON = "expected `:`";
inline constexpr std::string_view JSON_EXPECTED_LIST_COMMA_OR_END = "expected `,` or `]`";
inline constexpr std::string_view JSON_EXPECTED_OBJECT_COMMA_OR_END = "expected `,` or `}`";
inline constexpr std::string_view JSON_EXPECTED_IDENT = "expected ident";
inline constexpr std::string_view JSON_EXPECTED_VALUE = "expected value";
inline constexpr std::string_view JSON_INVALID_ESCAPE = "invalid escape";
inline constexpr std::string_view JSON_INVALID_NUMBER = "invalid number";
inline constexpr std::string_view JSON_NUMBER_OUT_OF_RANGE = "number out of range";
inline constexpr std::string_view JSON_INVALID_CODE_POINT = "invalid unicode code point";
inline constexpr std::string_view JSON_CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view JSON_KEY_MUST_BE_STRING = "key must be a string";
inline constexpr std::string_view JSON_LONE_LEADING_SURROGATE = "lone leading surrogate in hex escape";
inline constexpr std::string_view JSON_UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
inline constexpr std::string_view JSON_TRAILING_COMMA = "trailing comma";
inline constexpr std::string_view JSON_TRAILING_CHARACTERS = "trailing characters";

// "invalid type: " + found + ", expected " + expectation
inline constexpr std::string_view JSON_INVALID_TYPE = "invalid type: ";
// "invalid length " + count + ", expected " + JSON_EXPECTED_TWO_ELEMENTS
inline constexpr std::string_view JSON_INVALID_LENGTH = "invalid length ";
inline constexpr std::string_view JSON_EXPECTED = ", expected ";
inline constexpr std::string_view JSON_EXPECTED_RECORD = "struct StartParams";
inline constexpr std::string_view JSON_EXPECTED_STRING = "a string";
inline constexpr std::string_view JSON_EXPECTED_TWO_ELEMENTS = "struct StartParams with 2 elements";
// Followed by the field name between grave accents.
inline constexpr std::string_view JSON_MISSING_FIELD = "missing field ";
inline constexpr std::string_view JSON_DUPLICATE_FIELD = "duplicate field ";

// What an invalid-type message says was found.
inline constexpr std::string_view JSON_FOUND_STRING = "string ";
inline constexpr std::string_view JSON_FOUND_BOOLEAN = "boolean ";
inline constexpr std::string_view JSON_FOUND_INTEGER = "integer ";
inline constexpr std::string_view JSON_FOUND_FLOAT = "floating point ";
inline constexpr std::string_view JSON_FOUND_NULL = "null";
inline constexpr std::string_view JSON_FOUND_SEQUENCE = "sequence";
inline constexpr std::string_view JSON_FOUND_MAP = "map";

// The position that follows every message.
inline constexpr std::string_view JSON_AT_LINE = " at line ";
inline constexpr std::string_view JSON_COLUMN = " column ";

// Why a body did not decode, and the byte offset the error is reported at.
struct JsonDecodeError {
  std::string message;
  std::size_t offset = 0;
};

// Reads a whole body as one StartParams document (object or two-element array).
std::variant<StartParams, JsonDecodeError> read_start_params(std::string_view body);

// " at line L column C" for a byte offset into `body`: L counts line feeds
// before the offset, C the bytes since the last of them.
std::string json_position_text(std::string_view body, std::size_t offset);

}  // namespace helper
