// Numbered messages: the kind, the sink interface a message leaves through,
// the message object interface and TypedMessage, the one concrete message
// class (a template over its argument types).
//
// A message is built on the reporter's stack, handed to an ObjectLogger and
// gone when the report returns. It owns nothing: a text argument is the
// reporter's pointer and must stay valid until ObjectLogger::Report returns.
//
// Slot order is fixed (slot 0 first); no interface has a virtual destructor.
// The "Destroy" slots end an object's life in place; the storage belongs to
// whoever made the object (the reporter's stack, a shared block).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "qb/QbTypes.h"

namespace QbIoKyr {

// The kind of a message (u32). Reporters give each id the kind of its range
// in the catalogue; the kind travels with the message and nobody derives it
// from the id afterwards.
namespace MessageKind {
inline constexpr uint32_t Info = 0;
inline constexpr uint32_t Warning = 1;
inline constexpr uint32_t Error = 2;
inline constexpr uint32_t Debug = 3;
inline constexpr uint32_t Count = 4;  // kinds 0..Count-1 exist
}  // namespace MessageKind

// Where a message leaves the system: the server log, the object server's
// trace or a runtime event (MessageSinks.h).
class MessageSink {
 public:
  virtual void Destroy() = 0;  // 0
  // A message with arguments. `types` is the message's type string (the
  // concatenation of "%d" "%u" "%f" "%X" "%s", one per argument); the
  // arguments follow as C variadic arguments: texts as const char*,
  // integers as 32-bit values, floats widened to double.
  virtual QbResult Output(uint32_t kind, uint32_t id, const char* types, ...) = 0;  // 1
  // A message without arguments.
  virtual QbResult OutputNoArgs(uint32_t kind, uint32_t id) = 0;  // 2

 protected:
  ~MessageSink() = default;
};

class MessageObject {
 public:
  virtual void Destroy() = 0;                             // 0
  virtual uint32_t GetId() const = 0;                     // 1
  virtual uint32_t GetKind() const = 0;                   // 2
  // Hands the message to the sink; answers the sink's result unchanged.
  virtual QbResult Emit(MessageSink& sink) const = 0;     // 3

 protected:
  ~MessageObject() = default;
};

// An unsigned 32-bit argument that the message shows in hexadecimal.
struct Hex {
  uint32_t value;
};

namespace message_detail {

template <typename T>
struct TypeCode;  // only the five argument types below exist
template <>
struct TypeCode<int32_t> {
  static constexpr char letter = 'd';
  static int32_t Pass(int32_t v) { return v; }
};
template <>
struct TypeCode<uint32_t> {
  static constexpr char letter = 'u';
  static uint32_t Pass(uint32_t v) { return v; }
};
template <>
struct TypeCode<float> {
  static constexpr char letter = 'f';
  // A float travels as the double nearest to the float, not to the value
  // the reporter had before it was narrowed.
  static double Pass(float v) { return static_cast<double>(v); }
};
template <>
struct TypeCode<Hex> {
  static constexpr char letter = 'X';
  static uint32_t Pass(Hex v) { return v.value; }
};
template <>
struct TypeCode<const char*> {
  static constexpr char letter = 's';
  static const char* Pass(const char* v) { return v; }
};

template <typename... Args>
constexpr std::array<char, 2 * sizeof...(Args) + 1> MakeTypeString() {
  std::array<char, 2 * sizeof...(Args) + 1> text{};
  const char letters[] = {TypeCode<Args>::letter..., '\0'};
  for (size_t i = 0; i < sizeof...(Args); ++i) {
    text[2 * i] = '%';
    text[2 * i + 1] = letters[i];
  }
  return text;
}

// The argument type a reporter's value is held as: texts as const char*,
// integers of at most 32 bits as int32_t or uint32_t by their signedness,
// floating-point values as float. Wider integers must be narrowed by the
// reporter on purpose, so they do not compile here.
template <typename T>
struct ArgumentOf {
  using D = std::remove_cvref_t<T>;
  static constexpr bool isText =
      std::is_same_v<std::decay_t<D>, const char*> || std::is_same_v<std::decay_t<D>, char*>;
  static constexpr bool isInteger = std::is_integral_v<D> && !std::is_same_v<D, bool> &&
                                    !std::is_same_v<D, char> && sizeof(D) <= 4;
  static_assert(isText || isInteger || std::is_floating_point_v<D> || std::is_same_v<D, Hex>,
                "a message argument is a text, an integer of at most 32 bits, a float or Hex");
  using type = std::conditional_t<
      isText, const char*,
      std::conditional_t<std::is_same_v<D, Hex>, Hex,
                         std::conditional_t<std::is_floating_point_v<D>, float,
                                            std::conditional_t<std::is_signed_v<D>, int32_t, uint32_t>>>>;
};

}  // namespace message_detail

template <typename T>
using MessageArgument = typename message_detail::ArgumentOf<T>::type;

template <typename... Args>
class TypedMessage final : public MessageObject {
 public:
  // "%u%X" for (uint32_t, Hex); "" without arguments.
  static constexpr std::array<char, 2 * sizeof...(Args) + 1> kTypes =
      message_detail::MakeTypeString<Args...>();

  TypedMessage(uint32_t id, uint32_t kind, Args... args) : id_(id), kind_(kind), args_(args...) {}

  void Destroy() override {}  // holds nothing; its storage is the reporter's
  uint32_t GetId() const override { return id_; }
  uint32_t GetKind() const override { return kind_; }

  QbResult Emit(MessageSink& sink) const override {
    if constexpr (sizeof...(Args) == 0) {
      return sink.OutputNoArgs(kind_, id_);
    } else {
      return std::apply(
          [&](const Args&... a) {
            return sink.Output(kind_, id_, kTypes.data(), message_detail::TypeCode<Args>::Pass(a)...);
          },
          args_);
    }
  }

  static const char* Types() { return kTypes.data(); }

 private:
  uint32_t id_;
  uint32_t kind_;
  std::tuple<Args...> args_;
};

// TypedMessage message{9029, MessageKind::Error, "parent"} holds a
// TypedMessage<const char*>.
template <typename... A>
TypedMessage(uint32_t, uint32_t, A...) -> TypedMessage<MessageArgument<A>...>;

}  // namespace QbIoKyr
