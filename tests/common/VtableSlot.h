// Test helpers that check where operations sit in an interface's table and
// that interfaces carry nothing that would move a slot.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace testslots {

// Slot of a virtual operation, read from its member-function pointer: under
// the Itanium C++ ABI the pointer holds the operation's byte offset in the
// table (plus 1 on x86, with the virtual mark in the adjustment on ARM).
// Nothing is called and no object is needed. SIZE_MAX for a non-virtual one.
template <typename Pmf>
size_t SlotOf(Pmf pmf) {
  static_assert(sizeof(Pmf) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  std::memcpy(words, &pmf, sizeof words);
#if defined(__arm__) || defined(__aarch64__)
  if ((words[1] & 1) == 0) return SIZE_MAX;
  return words[0] / sizeof(void*);
#else
  if ((words[0] & 1) == 0) return SIZE_MAX;
  return (words[0] - 1) / sizeof(void*);
#endif
}

// The this-adjustment of a member-function pointer: not 0 when the operation
// belongs to a secondary base, whose table is another one.
template <typename Pmf>
uintptr_t AdjustmentOf(Pmf pmf) {
  uintptr_t words[2];
  std::memcpy(words, &pmf, sizeof words);
#if defined(__arm__) || defined(__aarch64__)
  return words[1] >> 1;
#else
  return words[1];
#endif
}

struct SlotCase {
  const char* name;
  size_t expected;
  size_t actual;
};

inline void ExpectSlots(std::initializer_list<SlotCase> cases) {
  for (const SlotCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Abstract, nothing but the table pointer, no virtual destructor (which
// would take slots of its own).
template <class... I>
constexpr bool PlainInterfaces =
    ((std::is_abstract_v<I> && !std::has_virtual_destructor_v<I> && sizeof(I) == sizeof(void*)) && ...);

}  // namespace testslots

#define SLOT(Iface, Op, n) ::testslots::SlotCase{#Iface "::" #Op, n, ::testslots::SlotOf(&Iface::Op)}
