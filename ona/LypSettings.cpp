/*
 * Reaches the fields of a settings block by parameter id through the table kLypSettingFields,
 * which gives each field's offset and kind. Values travel as 32-bit patterns, so one load and
 * store pair serves bytes, integers and floats, and Copy is built from that pair.
 */
#include "ona/LypSettings.h"

#include <bit>

namespace QbIoKyr {

static_assert(sizeof(LypSettings) == 76);
static_assert(offsetof(LypSettings, CommandQueueA) == 8 && offsetof(LypSettings, FrameWaitTime) == 32 &&
              offsetof(LypSettings, OutputEnable) == 36 && offsetof(LypSettings, Value360) == 72);

const LypSettingField* FindLypSettingField(uint32_t pid) {
  for (const LypSettingField& field : kLypSettingFields)
    if (field.pid == pid) return &field;
  return nullptr;
}

namespace LypSettingsAccess {

namespace {

template <typename T>
T& FieldAt(LypSettings& settings, const LypSettingField& field) {
  // T must match field.kind, since the offset alone says nothing about the width.
  return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&settings) + field.offset);
}

}  // namespace

uint32_t LoadBits(const LypSettings& settings, const LypSettingField& field) {
  auto& s = const_cast<LypSettings&>(settings);
  switch (field.kind) {
    case LypSettingKind::U8: return Load(FieldAt<uint8_t>(s, field));
    case LypSettingKind::U32: return Load(FieldAt<uint32_t>(s, field));
    // Keeps the bit pattern, not the number: 1.0f becomes 0x3F800000.
    case LypSettingKind::F32: return std::bit_cast<uint32_t>(Load(FieldAt<float>(s, field)));
  }
  return 0;
}

void StoreBits(LypSettings& settings, const LypSettingField& field, uint32_t bits) {
  switch (field.kind) {
    // Only the low 8 bits are kept, so 0x1FF is stored as 0xFF.
    case LypSettingKind::U8: Store(FieldAt<uint8_t>(settings, field), static_cast<uint8_t>(bits)); break;
    case LypSettingKind::U32: Store(FieldAt<uint32_t>(settings, field), bits); break;
    case LypSettingKind::F32: Store(FieldAt<float>(settings, field), std::bit_cast<float>(bits)); break;
  }
}

void Copy(const LypSettings& from, LypSettings& to) {
  // A field without a table entry would not be copied.
  for (const LypSettingField& field : kLypSettingFields) StoreBits(to, field, LoadBits(from, field));
}

}  // namespace LypSettingsAccess

}  // namespace QbIoKyr
