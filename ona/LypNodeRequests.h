// The request operations of a base unit: the configuration context's side
// of the unit's actions (read address, read data, send data, device info,
// read and write register) and of its timed value, and the two pieces of
// the base-unit cycle that stand on their own (the timed value's step and
// the send arbitration).
//
// Hand-over: a request writes its fields (relaxed stores) and then raises
// the unit's pending count with release; the cycle reads the fields only
// after it saw the count with acquire, takes them over and lowers the
// count. While the count is not 0 every further request is busy
// (0x98110708).
#pragma once

#include <cstdint>

#include "ona/LypRecords.h"
#include "qb/QbTypes.h"

namespace QbIoKyr {

class LypBaseUnitSystem;

// The size of the register request's bytes: u16 kind, u16 option 1, u16
// option 2, u16 spare; the write request adds 256 data bytes.
inline constexpr uint32_t kLypRegisterRequestSize = 8;
inline constexpr uint32_t kLypWriteRegisterRequestSize = 8 + 256;

namespace LypNodeRequests {

QbResult ReadAddress(LypBaseUnitSystem& units, uint32_t unit);
// mode, repeat count
QbResult ReadData(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request2);
// mode, repeat count, 5 payload bytes, spare byte
QbResult SendData(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request8);
// Busy also while a cyclic action runs or the acyclic state is not idle.
QbResult DeviceInfo(LypBaseUnitSystem& units, uint32_t unit);
// As device info; both option words nonzero 0x80004001; a kind above 32
// 0x98110706 (the address table has 33 kinds).
QbResult ReadRegister(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request8);
QbResult WriteRegister(LypBaseUnitSystem& units, uint32_t unit, const uint8_t* request264);

}  // namespace LypNodeRequests

// One cycle of a timed value: a pending request is taken over; while time
// remains the value holds and the time runs down (the cycle in which it
// falls below 0 still yields the value); afterwards 0.
float StepTimedValue(LypTimedValue& timed, float cycleTime_s);

// A unit may send when its row's priority equals the highest among its
// nearby rows (0 without any).
bool MaySend(uint16_t ownPriority, const uint16_t* nearbyPriorities, uint32_t nearbyCount);

}  // namespace QbIoKyr

namespace QbIoKyr {

class LypRegisterDatabase;
class ObjectLogger;
struct LypSettings;
struct TaskInfo;

// The device-info block list: the kinds read one after the other.
inline constexpr uint16_t kLypDeviceInfoKinds[5] = {1, 2, 4, 5, 3};

// The unit's actions of one cycle, in their order: the take-over of a
// pending request, the acyclic step (device info, read and write register,
// the countdown of 5 between acyclic frames) and the cyclic step (read
// address, read data, send data, the wait timer). At most one frame goes
// into request A; a cyclic frame replaces an acyclic one of the same cycle.
// maySend is the unit's arbitration for this cycle. Runs on the line of the
// unit's task only.
void SendFrameAcyclicWrite(LypBaseUnitSystem& units, uint32_t unit, const LypSettings& settings,
                           const TaskInfo& task, bool maySend, LypRequest& requestA,
                           const LypRegisterDatabase* database, ObjectLogger* logger);

}  // namespace QbIoKyr
