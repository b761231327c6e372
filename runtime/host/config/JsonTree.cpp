#include "host/config/JsonTree.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qbstandin {

namespace {

// RapidJSON's input stream over a byte range. Past the end it reads NUL,
// which RapidJSON takes as the end of the text.
class RangeStream {
 public:
  using Ch = char;
  RangeStream(const char* begin, size_t size) : begin_(begin), cur_(begin), end_(begin + size) {}
  Ch Peek() const { return cur_ < end_ ? *cur_ : '\0'; }
  Ch Take() { return cur_ < end_ ? *cur_++ : '\0'; }
  size_t Tell() const { return size_t(cur_ - begin_); }
  // Reading only: RapidJSON asks for these only of streams it writes to.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

 private:
  const char* begin_;
  const char* cur_;
  const char* end_;
};

// Characters between the end of one token and the start of the next.
bool Separates(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':' || c == '}' || c == ']';
}

}  // namespace

TextPosition PositionOf(std::string_view text, size_t offset) {
  TextPosition pos{1, 1};
  if (offset > text.size()) offset = text.size();
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

const char* JsonKindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return "a boolean";
    case JsonValue::Kind::Number: return "a number";
    case JsonValue::Kind::String: return "a string";
    case JsonValue::Kind::Array: return "an array";
    case JsonValue::Kind::Object: return "an object";
  }
  return "?";
}

JsonValue* JsonTree::NewValue() {
  values_.push_back(std::make_unique<JsonValue>());
  return values_.back().get();
}

// The SAX handler that grows the tree. The reader calls it right after each
// scalar token and right at each opening bracket, so the stream's position
// tells where the value lies.
class JsonTreeBuilder {
 public:
  JsonTreeBuilder(std::string_view text, const RangeStream& stream, JsonTree& tree)
      : text_(text), stream_(stream), tree_(tree) {}

  bool Null() { return Scalar(JsonValue::Kind::Null) != nullptr; }
  bool Bool(bool b) {
    JsonValue* v = Scalar(JsonValue::Kind::Bool);
    if (v) v->boolean = b;
    return v != nullptr;
  }
  // Numbers come as their literal text (the reader checked its syntax): the
  // reader's own conversion of long fractions is not trusted with hostile
  // input, and the literal tells integers from other numbers.
  bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
    JsonValue* v = Scalar(JsonValue::Kind::Number);
    if (!v) return false;
    v->text.assign(s, length);
    ConvertNumber(*v);
    return true;
  }
  // Not called while numbers come as text.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    JsonValue* v = Scalar(JsonValue::Kind::String);
    if (v) v->text.assign(s, length);
    return v != nullptr;
  }
  bool Key(const char* s, rapidjson::SizeType length, bool) {
    const size_t at = TokenStart();
    if (!Count(at)) return false;
    lastEnd_ = stream_.Tell();
    JsonValue* object = open_.back();
    object->members.push_back(JsonMember{std::string(s, length), at, nullptr});
    return true;
  }
  bool StartObject() { return Open(JsonValue::Kind::Object); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(JsonValue::Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  // Why the builder stopped the reader (empty when it did not).
  const JsonError& StopError() const { return stopError_; }

 private:
  size_t TokenStart() const {
    size_t i = lastEnd_;
    while (i < text_.size() && Separates(text_[i])) ++i;
    return i;
  }

  bool Count(size_t at) {
    if (++count_ <= kMaxJsonValues) return true;
    stopError_ = {at, "the text holds more than " + std::to_string(kMaxJsonValues) + " values and keys"};
    return false;
  }

  JsonValue* Place(JsonValue::Kind kind, size_t at) {
    if (!Count(at)) return nullptr;
    JsonValue* v = tree_.NewValue();
    v->kind = kind;
    v->at = at;
    if (open_.empty()) {
      tree_.root_ = v;
    } else if (open_.back()->kind == JsonValue::Kind::Array) {
      open_.back()->elements.push_back(v);
    } else {
      open_.back()->members.back().value = v;
    }
    return v;
  }

  JsonValue* Scalar(JsonValue::Kind kind) {
    JsonValue* v = Place(kind, TokenStart());
    lastEnd_ = stream_.Tell();
    return v;
  }

  static void ConvertNumber(JsonValue& v) {
    const std::string& text = v.text;
    v.negative = !text.empty() && text[0] == '-';
    v.isInteger = text.find_first_of(".eE") == std::string::npos;
    if (v.isInteger) {
      for (size_t i = v.negative ? 1 : 0; i < text.size(); ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        if (v.magnitude > (~uint64_t(0) - digit) / 10) {
          v.tooLarge = true;
          break;
        }
        v.magnitude = v.magnitude * 10 + digit;
      }
      if (v.magnitude == 0 && !v.tooLarge) v.negative = false;  // -0 is 0
    }
    v.number = std::strtod(text.c_str(), nullptr);
  }

  // The reader calls this before it takes the bracket.
  bool Open(JsonValue::Kind kind) {
    const size_t at = stream_.Tell();
    if (open_.size() >= kMaxJsonDepth) {
      stopError_ = {at, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
      return false;
    }
    JsonValue* v = Place(kind, at);
    if (!v) return false;
    open_.push_back(v);
    lastEnd_ = at + 1;
    return true;
  }

  bool Close() {
    open_.pop_back();
    lastEnd_ = stream_.Tell();
    return true;
  }

  std::string_view text_;
  const RangeStream& stream_;
  JsonTree& tree_;
  std::vector<JsonValue*> open_;
  size_t lastEnd_ = 0;
  size_t count_ = 0;
  JsonError stopError_;
};

bool ParseJson(std::string_view text, JsonTree* tree, JsonError* error) {
  *tree = JsonTree();
  // The reader stops at a NUL as if the text ended there.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    *error = {size_t(static_cast<const char*>(nul) - text.data()), "the text holds a NUL byte"};
    return false;
  }
  RangeStream stream(text.data(), text.size());
  JsonTreeBuilder builder(text, stream, *tree);
  rapidjson::Reader reader;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result) return true;
  if (result.Code() == rapidjson::kParseErrorTermination && !builder.StopError().message.empty()) {
    *error = builder.StopError();
  } else {
    std::string message = rapidjson::GetParseError_En(result.Code());
    if (!message.empty() && message.back() == '.') message.pop_back();
    if (!message.empty()) message[0] = char(std::tolower(static_cast<unsigned char>(message[0])));
    *error = {result.Offset(), "malformed JSON: " + message};
  }
  *tree = JsonTree();
  return false;
}

}  // namespace qbstandin
