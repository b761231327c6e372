// The controller core's events: ids, the event class and the event map of
// the controller manager's shared event logger.
//
// These are not the catalogue's messages of the same numbers: the controller
// core reports under an event class of its own, whose texts belong to the
// runtime's description of that class. Only ids, kinds and arguments leave
// the system.
#pragma once

#include <cstdint>

#include "framework/messages/MessageCatalogue.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbTypes.h"

namespace QbIoKyr::MoverControllerCore {

inline constexpr QbGuid kControllerCoreEventClass = QbMakeGuid("{72091DE6-F3FC-DC0F-3824-F4C2D6EA9A34}");

// Event ids, each with the arguments that follow it.
namespace ControllerEvent {
inline constexpr uint32_t Mover1BackwardResult = 14;  // mover-1 detection result 4
inline constexpr uint32_t Mover1ForwardResult = 15;   // result 3
inline constexpr uint32_t GroupConfigured = 16;       // n, task name, first task value, cycle time µs
inline constexpr uint32_t ContainersIndexed = 17;     // number of containers
inline constexpr uint32_t ManagerByFactory = 18;      // none
inline constexpr uint32_t Coupled = 19;               // name, other name
inline constexpr uint32_t BodePlotEnded = 22;         // name
inline constexpr uint32_t RangeWhole = 5031;          // name, parameter, u32 lower, u32 upper
inline constexpr uint32_t RangeFractional = 5032;     // name, parameter, f32 lower, f32 upper
inline constexpr uint32_t RangeNotNegative = 5033;    // name, parameter, u32 0
inline constexpr uint32_t NotWritableInOp = 5046;     // name, parameter
inline constexpr uint32_t BandwidthLowered = 5047;    // name, f32 limit
inline constexpr uint32_t RangeNotNegativeF32 = 5054; // name, parameter, f32 0
inline constexpr uint32_t BodePlotCoupled = 5065;     // name
inline constexpr uint32_t CouldNotRegister = 9028;    // name, object id (hex), parent class text
inline constexpr uint32_t EncoderObjectMissing = 9038;      // name, object id (hex)
inline constexpr uint32_t FeedForwardObjectMissing = 9039;  // name, object id (hex)
inline constexpr uint32_t MemberSetMissing = 9046;
}  // namespace ControllerEvent

// The 75 entries {id -> id under kControllerCoreEventClass}: 14-22 severity
// 1, 5031-5065 severity 2, 9017-9046 severity 3, 15001 severity 0. A failed
// allocation raises QB_EXC_OUTOFMEMORY.
SharedPtr<MessageEventMap> BuildControllerCoreEventMap();

}  // namespace QbIoKyr::MoverControllerCore
