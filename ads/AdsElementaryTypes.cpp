/*
 * Builds the elementary type descriptors from a constant table by placement new into static
 * storage, so the objects themselves need no heap memory. g_descs is the shared state: a slot is
 * null until ConstructElementaryTypeDescs fills it and again after its destructor has run, and
 * ElementaryTypeDesc hands out what the slot holds.
 */
#include "ads/AdsElementaryTypes.h"

#include <new>
#include <utility>

#include "framework/module/StaticObjectRegistry.h"

namespace QbIoKyr {
namespace {

struct ElementaryRow {
  const char* name;
  uint32_t size;
  uint32_t adsType;
  uint8_t guidByte;
  uint32_t flags;
};

// In the order of AdsElementaryType. "BOOL" keeps ADS type id 17 here (the
// name table of the type-name helpers answers 33 for it): the blocks the
// simulation publishes carry this descriptor's id.
constexpr ElementaryRow kRows[kAdsElementaryTypeCount] = {
    {"BIT", 1, 33, 16, 0x20}, {"BOOL", 1, 17, 48, 0},  {"BYTE", 1, 17, 1, 0},  {"DINT", 4, 3, 9, 0},
    {"DWORD", 4, 19, 7, 0},   {"INT", 2, 2, 6, 0},     {"LINT", 8, 20, 12, 0}, {"LREAL", 8, 5, 14, 0},
    {"LWORD", 8, 21, 10, 0},  {"REAL", 4, 4, 13, 0},   {"SINT", 1, 16, 3, 0},  {"UDINT", 4, 19, 8, 0},
    {"UINT", 2, 18, 5, 0},    {"ULINT", 8, 21, 11, 0}, {"USINT", 1, 17, 2, 0}, {"WORD", 2, 18, 4, 0},
};

alignas(CAdsBasicTypeDesc) unsigned char g_storage[kAdsElementaryTypeCount][sizeof(CAdsBasicTypeDesc)];
CAdsBasicTypeDesc* g_descs[kAdsElementaryTypeCount] = {};

// The registered function takes no argument, so each slot gets an instantiation of its own with
// the index built in.
template <uint32_t I>
void DestroyElementary() {
  if (g_descs[I]) {
    g_descs[I]->~CAdsBasicTypeDesc();
    g_descs[I] = nullptr;
  }
}

template <uint32_t... I>
constexpr StaticDestructor kDestructors[] = {&DestroyElementary<I>...};

template <uint32_t... I>
constexpr const StaticDestructor* DestructorTable(std::integer_sequence<uint32_t, I...>) {
  return kDestructors<I...>;
}

}  // namespace

void ConstructElementaryTypeDescs() {
  const StaticDestructor* destructors = DestructorTable(std::make_integer_sequence<uint32_t, kAdsElementaryTypeCount>{});
  for (uint32_t i = 0; i < kAdsElementaryTypeCount; ++i) {
    // Skipping a filled slot keeps a second call from building over a live object and registering
    // its destructor twice.
    if (g_descs[i]) continue;
    const ElementaryRow& row = kRows[i];
    g_descs[i] = new (g_storage[i]) CAdsBasicTypeDesc(row.name, row.size, row.adsType, row.guidByte, QbGuid{},
                                                      row.flags, "");
    RegisterStaticDestructor(destructors[i]);
  }
}

const CAdsBasicTypeDesc* ElementaryTypeDesc(AdsElementaryType type) {
  const uint32_t i = static_cast<uint32_t>(type);
  // The range check covers numbers cast to the enum that match none of its names.
  return i < kAdsElementaryTypeCount ? g_descs[i] : nullptr;
}

}  // namespace QbIoKyr
