// The LYP settings of one processing unit, kept by its LYP controller and
// pointed to by the unit's registry. Fields in their fixed order with the
// controller's defaults.
//
// The controller writes a field in the configuration context in any state;
// the cycle takes a copy of the whole block per unit and cycle. Both go
// field by field through relaxed atomic accesses (LypSettingsAccess), so a
// write and a copy never race; a copy may hold some fields of a write and
// not others, which only means the change takes effect one cycle later.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace QbIoKyr {

struct LypSettings {
  uint8_t DeviceType = 0;              // 0x308038B
  uint8_t AntennaCode = 0;             // 0x308050A
  uint8_t BlockSize = 4;               // 0x308050C
  uint8_t Value52A = 100;              // 0x308052A
  uint8_t Value52B = 100;              // 0x308052B
  uint8_t FrameLogging = 0;            // 0x3080504
  uint8_t ModuleQueueLogs = 0;         // 0x308051A
  uint32_t CommandQueueA = 8;          // 0x308051E
  uint32_t CommandQueueB = 8;          // 0x308051F
  uint32_t FrameBuffersPerMover = 4;   // 0x308052C
  uint32_t ReceiveLogDepth = 0;        // 0x3080501
  uint32_t SendLogDepth = 0;           // 0x3080500
  uint32_t QueueLogDepth = 0;          // 0x308051B
  float FrameWaitTime = 0.0f;          // 0x3080508
  uint8_t OutputEnable = 0;            // 0x308035B
  float AntennaCurrentLow = 0.0f;      // 0x308035C
  float AntennaLevelMiddle = 0.0f;     // 0x308035D
  float AntennaLevelEnds = 0.0f;       // 0x308035E
  uint32_t Value35F = 0;               // 0x308035F
  float TimedValueGain = 0.0f;         // 0x3080362
  float AntennaOverlap = 0.0f;         // 0x3080363
  float AntennaRamp = 0.0f;            // 0x3080364
  float NeighbourReach = 0.0f;         // 0x3080365
  uint32_t Value360 = 0;               // 0x3080360
};

// What a field holds, for the parameter checks.
enum class LypSettingKind : uint8_t { U8, U32, F32 };

struct LypSettingField {
  uint32_t pid;
  uint16_t offset;
  LypSettingKind kind;
};

// One entry per field, in field order.
inline constexpr LypSettingField kLypSettingFields[] = {
    {0x0308038Bu, offsetof(LypSettings, DeviceType), LypSettingKind::U8},
    {0x0308050Au, offsetof(LypSettings, AntennaCode), LypSettingKind::U8},
    {0x0308050Cu, offsetof(LypSettings, BlockSize), LypSettingKind::U8},
    {0x0308052Au, offsetof(LypSettings, Value52A), LypSettingKind::U8},
    {0x0308052Bu, offsetof(LypSettings, Value52B), LypSettingKind::U8},
    {0x03080504u, offsetof(LypSettings, FrameLogging), LypSettingKind::U8},
    {0x0308051Au, offsetof(LypSettings, ModuleQueueLogs), LypSettingKind::U8},
    {0x0308051Eu, offsetof(LypSettings, CommandQueueA), LypSettingKind::U32},
    {0x0308051Fu, offsetof(LypSettings, CommandQueueB), LypSettingKind::U32},
    {0x0308052Cu, offsetof(LypSettings, FrameBuffersPerMover), LypSettingKind::U32},
    {0x03080501u, offsetof(LypSettings, ReceiveLogDepth), LypSettingKind::U32},
    {0x03080500u, offsetof(LypSettings, SendLogDepth), LypSettingKind::U32},
    {0x0308051Bu, offsetof(LypSettings, QueueLogDepth), LypSettingKind::U32},
    {0x03080508u, offsetof(LypSettings, FrameWaitTime), LypSettingKind::F32},
    {0x0308035Bu, offsetof(LypSettings, OutputEnable), LypSettingKind::U8},
    {0x0308035Cu, offsetof(LypSettings, AntennaCurrentLow), LypSettingKind::F32},
    {0x0308035Du, offsetof(LypSettings, AntennaLevelMiddle), LypSettingKind::F32},
    {0x0308035Eu, offsetof(LypSettings, AntennaLevelEnds), LypSettingKind::F32},
    {0x0308035Fu, offsetof(LypSettings, Value35F), LypSettingKind::U32},
    {0x03080362u, offsetof(LypSettings, TimedValueGain), LypSettingKind::F32},
    {0x03080363u, offsetof(LypSettings, AntennaOverlap), LypSettingKind::F32},
    {0x03080364u, offsetof(LypSettings, AntennaRamp), LypSettingKind::F32},
    {0x03080365u, offsetof(LypSettings, NeighbourReach), LypSettingKind::F32},
    {0x03080360u, offsetof(LypSettings, Value360), LypSettingKind::U32},
};

constexpr uint32_t SizeOf(LypSettingKind kind) { return kind == LypSettingKind::U8 ? 1u : 4u; }

// The field of a settings parameter id, or null.
const LypSettingField* FindLypSettingField(uint32_t pid);

// Relaxed field-by-field reads and writes of a settings block shared with
// the cycle.
namespace LypSettingsAccess {

template <typename T>
T Load(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void Store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

// The four bytes (or one) of a field as they are stored.
uint32_t LoadBits(const LypSettings& settings, const LypSettingField& field);
void StoreBits(LypSettings& settings, const LypSettingField& field, uint32_t bits);

// A whole copy, as the per-cycle context takes it.
void Copy(const LypSettings& from, LypSettings& to);

}  // namespace LypSettingsAccess

}  // namespace QbIoKyr
