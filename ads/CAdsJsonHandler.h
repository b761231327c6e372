// The JSON reader side of the ADS server: the SAX handler of RapidJSON's
// reader that answers the JSON request channel (read-write of index group
// 0xF070) and the server's JSON re-emission, and, in its strict form, the
// reader that stores a JSON text into a value of a datatype
// (SetValueFromJson).
//
// A request is an object (or an array of objects) of members such as
// "symbol": name, "value": v, "parameter": {...}, "datatype", "info",
// "timestamp" and "symbols"; the reply is the request with the answers put
// in. The handler keeps one level per open object or array (at most 64:
// deeper requests are refused); a level that stands on a value in memory
// knows its datatype, the address of the next element, the element size
// and the end of the range it may write, so every store checks target +
// width against that end before it writes.
//
// Stores into symbol memory after a "value" key and every read of a value
// into the reply are bracketed by the server's value-copy hooks. Runs in
// the request context; the handler lives on the stack of one request.
#pragma once

#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>

#include "ads/CAdsJsonWriter.h"

namespace QbIoKyr {

class CAdsWatchServerR0;
struct AdsDynSymbolArrayEntry;
struct SymbolRecord;
struct SymbolData;

// The element type name of an array type: its base type name, or for an
// item that carries its own dimensions ("ARRAY [0..3] OF INT") the text
// after " OF ".
const char* AdsArrayElementName(const uint8_t* arrayType, const SymbolData* data);
// The first type along the alias chain of type that has array dimensions
// or sub-items (at most 64 steps), else type itself.
const uint8_t* AdsValueShape(const uint8_t* type, const SymbolData* data);
// The time base a datatype's type GUID selects: 0 none, 1 seconds since
// 1970, 2 ns since 2000, 3 100-ns ticks since 1601.
int AdsTimeBaseOf(const uint8_t* type);

class CAdsJsonHandler {
 public:
  static constexpr uint32_t kMaxDepth = 64;

  enum class Mode : uint8_t {
    kRequest,  // the channel and the re-emission: reply text, states
    kStrict,   // one value into the value bytes, no reply
  };
  enum State : uint32_t {
    kOutside = 0,     // outside a resolved symbol: copied into the reply
    kSymbolName = 1,  // after "symbol": the string names the symbol
    kResolved = 2,    // symbol resolved: values are stored
    kParameters = 3,  // inside "parameter": values go to the parameters
    kDatatype = 4,    // after "datatype" outside a symbol
    kAnswered = 5,    // a query was answered: nothing copied
    kUnknownKey = 6,  // after an unknown key: copied
  };

  CAdsJsonHandler(CAdsWatchServerR0& server, Mode mode);
  ~CAdsJsonHandler();
  CAdsJsonHandler(const CAdsJsonHandler&) = delete;
  CAdsJsonHandler& operator=(const CAdsJsonHandler&) = delete;

  // The strict form's value: size bytes of datatype type at value.
  void SetRootValue(const uint8_t* type, uint8_t* value, uint32_t size);

  // Parses text (NUL-terminated; modified when the handler parses in
  // place): 0, or 0x700 for a syntax error, a refusal or trailing text.
  uint32_t Parse(char* text);
  uint32_t ParseCopy(const char* text);

  CAdsJsonWriter& Reply() { return reply_; }
  // The reply may not grow past limit bytes: the parse stops there, and
  // ReplyTooLong() tells that it did.
  void LimitReply(size_t limit) { replyLimit_ = limit; }
  bool ReplyTooLong() const { return replyTooLong_; }

  // --- RapidJSON's SAX interface -------------------------------------------
  bool Null();
  bool Bool(bool b);
  bool Int(int i);
  bool Uint(unsigned u);
  bool Int64(int64_t i);
  bool Uint64(uint64_t u);
  bool Double(double d);
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool StartObject();
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool EndObject(rapidjson::SizeType memberCount);
  bool StartArray();
  bool EndArray(rapidjson::SizeType elementCount);

 private:
  struct Level {
    const uint8_t* type = nullptr;   // datatype of the value at target (aliases not followed)
    uint8_t* target = nullptr;       // where the next value goes; none: nothing is stored
    uint8_t* end = nullptr;          // end of the range this level may write
    uint32_t elementSize = 0;
    uint32_t typeId = 0;             // ADS type id of the value at target
    uint32_t bit = 0xFFFFFFFF;       // bit position of a bit-valued target
    uint16_t dimension = 0;          // array dimension index of type
    bool opened = false;             // its '{' or '[' went into the reply
  };
  struct Parameter {
    const uint8_t* entry;
    const char* name;
    const uint8_t* type;
    uint8_t* buffer;
    uint32_t size;
    uint32_t typeId;
    uint32_t flags;
    bool missing;
  };
  struct SymbolBlock {
    uint32_t handle = 0;               // held until the symbol object ends
    uint32_t typeId = 0;
    uint32_t size = 0;
    const uint8_t* symbolEntry = nullptr;  // static symbols only
    SymbolRecord* record = nullptr;        // the symbol the value belongs to
    const uint8_t* type = nullptr;
    AdsDynSymbolArrayEntry* entry = nullptr;  // dynamic symbols
    const uint8_t* method = nullptr;   // a method symbol's MethodInfoEntry
    bool setter = false;               // a property with a setter
    bool getter = false;               // a property with a getter
    Parameter* parameters = nullptr;
    uint32_t parameterCount = 0;
    uint8_t* parameterBytes = nullptr;
    uint32_t bit = 0xFFFFFFFF;
    uint8_t* address = nullptr;
    char name[64] = {};                // the method's name for its answers (cut)
  };

  bool Request() const { return mode_ == Mode::kRequest; }
  bool Room() {
    if (reply_.Length() <= replyLimit_) return true;
    replyTooLong_ = true;
    return false;
  }
  // States 0, 1 and 6 copy what they read into the reply.
  bool Copying() const {
    return state_ != kResolved && state_ != kParameters && state_ != kDatatype && state_ != kAnswered;
  }
  Level& Top() { return levels_[depth_]; }
  Level& Enclosing() { return levels_[depth_ > 0 ? depth_ - 1 : 0]; }

  // The reply, kept valid whatever the request's shape: a value where a
  // member name is due is left out, a name without value gets null.
  void ReplyKey(const char* text, size_t length);
  void ReplyKey(const char* text);
  bool ReplyOpen(bool array);
  void ReplyClose(bool array, bool opened);

  bool Push();
  bool Pop();
  void DataLock();
  void DataUnlock();
  void ReleaseValueLock();
  void ClearSymbol();

  bool SymbolLevelKey(const char* text, size_t length);
  bool MemberKey(const char* text, size_t length);
  bool ParameterKey(const char* text, size_t length);
  bool ResolveSymbol(const char* name, size_t length);
  bool BuildParameters();
  bool WriteSymbolResult();
  bool WriteError(const char* name, const char* what);
  // The error "unknown" for the first length characters of the name (at
  // most 255), and the request answered.
  bool AnswerUnknown(const char* name, size_t length);
  bool WriteErrorCode(const char* name, uint32_t code);
  void WriteSymbols();
  void WriteInfo();
  void WriteTimestamp();

  // Stores an integer, float or text value into the top level's target;
  // false stops the parse.
  enum class Number : uint8_t { kSigned, kUnsigned, kUint64, kDouble };
  bool StoreNumber(Number kind, int64_t s, uint64_t u, double d);
  bool CopyNumber(Number kind, int64_t s, uint64_t u, double d);
  bool StoreString(const char* text, size_t length);
  bool StoreBytes(const void* bytes, uint32_t width);
  bool Advance();
  bool StoreThroughSetter(const void* bytes, uint32_t width);
  uint32_t TargetTypeId();

  CAdsWatchServerR0& server_;
  Mode mode_;
  bool inPlace_ = false;  // parsing in place: a key's opening quote precedes it
  CAdsJsonWriter reply_;
  uint32_t depth_ = 0;
  uint32_t symbolLevel_ = 1;
  uint32_t valueLockCount_ = 0;
  bool valueLockFlag_ = false;
  uint32_t dataLocks_ = 0;
  State state_ = kOutside;
  SymbolBlock block_;
  Level levels_[kMaxDepth + 2];
  char scratch_[33] = {};
  size_t replyLimit_ = SIZE_MAX;
  bool replyTooLong_ = false;
};

}  // namespace QbIoKyr
