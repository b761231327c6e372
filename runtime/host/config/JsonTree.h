// A JSON text read into a tree that remembers where each key and value
// starts in the text, so that a configuration error can name its line and
// column. Strict JSON (no comments, valid UTF-8); nesting is bounded so a
// hostile text cannot exhaust the stack, neither while parsing nor when the
// tree is destroyed, and so is the number of values and keys, so that the
// tree's memory stays a small multiple of the text's: the parse stops at the
// first value beyond the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbstandin {

inline constexpr size_t kNoPosition = ~size_t(0);
inline constexpr uint32_t kMaxJsonDepth = 32;
// Values and keys of one text together; far more than a system of thousands
// of objects needs, and under 64 MB of tree.
inline constexpr uint32_t kMaxJsonValues = 1u << 18;

// Line and column (both from 1, the column in bytes) of a byte offset.
struct TextPosition {
  uint32_t line = 0;
  uint32_t column = 0;
};
TextPosition PositionOf(std::string_view text, size_t offset);

struct JsonValue;

struct JsonMember {
  std::string key;
  size_t keyAt = kNoPosition;
  JsonValue* value = nullptr;  // owned by the tree
};

struct JsonValue {
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  size_t at = kNoPosition;  // offset of the value's first character

  bool boolean = false;
  // Numbers: written without fraction and exponent, an integer keeps its
  // exact magnitude when it fits 64 bits; every number is also a double
  // (rounded, infinite when too large).
  bool isInteger = false;
  bool tooLarge = false;   // an integer whose magnitude does not fit 64 bits
  bool negative = false;   // below 0
  uint64_t magnitude = 0;  // an integer's absolute value
  double number = 0;

  std::string text;                   // String; a Number's literal as written
  std::vector<JsonValue*> elements;   // Array, owned by the tree
  std::vector<JsonMember> members;    // Object, in text order (duplicates kept)
};

// Owns every value of one parsed text.
class JsonTree {
 public:
  JsonTree() = default;
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;
  JsonTree(JsonTree&&) = default;
  JsonTree& operator=(JsonTree&&) = default;

  const JsonValue* Root() const { return root_; }

 private:
  friend class JsonTreeBuilder;
  JsonValue* NewValue();

  std::vector<std::unique_ptr<JsonValue>> values_;  // flat, so destruction never recurses
  JsonValue* root_ = nullptr;
};

struct JsonError {
  size_t at = kNoPosition;
  std::string message;
};

// Parses text; false with *error (its offset into text) when it is not one
// well-formed JSON value.
bool ParseJson(std::string_view text, JsonTree* tree, JsonError* error);

const char* JsonKindName(JsonValue::Kind kind);

}  // namespace qbstandin
