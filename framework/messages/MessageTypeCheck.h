// Whether a message's type string fits a format text: the text's
// placeholders must take exactly the arguments that the type string
// describes, one for one, each of a matching class. A text sink formats the
// catalogue text with the message's arguments, so a mismatch would read
// arguments that were never passed (or read a number as a pointer).
//
// Classes: "%s" a text; "%d", "%u", "%X" a 32-bit integer, which fits any of
// the text's integer conversions (d i u o x X c, with flags, width,
// precision and a 32-bit length); "%f" a double, which fits e E f g G. A '*'
// width or precision takes a 32-bit integer of its own; "%%" takes nothing.
// 64-bit lengths ("ll", "I", "z"), UTF-16 texts ("ws"), "%p", "%n", unknown
// conversions and a text that ends inside a placeholder never fit.
#pragma once

namespace QbIoKyr {

// A null type string counts as empty (no arguments); a null text fits
// nothing. A type string other than a run of "%d" "%u" "%f" "%X" "%s" fits
// nothing.
bool MessageTypesFitText(const char* text, const char* types);

}  // namespace QbIoKyr
