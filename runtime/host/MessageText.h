// A message's catalogue text with the arguments the stand-in recorded for
// it. The stand-in keeps each argument as a text (decoded by the message's
// type string or the event's type codes); here every conversion of the
// format text takes the next one, turns it back into the value its kind
// says and has the framework's own formatter place it, so that widths,
// precisions, hexadecimal digits and floats read as the system means them.
//
// Nothing here trusts the arguments to fit the text: a conversion whose
// argument is of another kind prints that argument's recorded text in the
// conversion's field, a conversion left without an argument stays as it is
// written in the text, and arguments that no conversion took are handed
// back, so that nothing recorded is lost or read past.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace qbstandin {

// What a recorded text stands for: the server log's type letters d, u, X,
// f, s and the event argument codes (signed, unsigned, float, text).
enum class ArgumentKind { Signed, Unsigned, Hex, Float, Text };

struct RecordedArgument {
  ArgumentKind kind;
  std::string text;  // as recorded: decimal, hexadecimal digits without prefix, a float, a text
};

struct FormattedMessage {
  std::string text;  // raw: control characters are the caller's to escape
  size_t used = 0;   // arguments taken, from the first; the rest took no conversion
};

FormattedMessage FormatMessageText(const char* format, std::span<const RecordedArgument> arguments);

}  // namespace qbstandin
