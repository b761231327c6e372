// The record through which the LYP module system and a module of the LYP
// types (codes 16 and 17) work together, and what that system offers the
// module. The newer generation's LYP module system owns one record per LYP
// module, hands it to its module at start-up (IMotorModule::AttachRecord,
// kind 3) and implements LypModuleOwner; the module writes its own
// IMotorModule and the data pointers of its ten LYP areas into the record.
// Both are declared here, below the module classes, so that the module never
// includes the LYP stack.
//
// The record is a plain layout that both sides read field by field; its
// order is fixed. It is written in the configuration context (set-up, the
// module's data pointers at SAFEOP->OP) and afterwards read and written only
// by the task of the module's own processing line.
#pragma once

#include <cstdint>

namespace QbIoKyr {

class ObjectLogger;
struct IMotorModule;
struct LypModuleInternal;
struct LypBlockGroup;
struct LypAntenna;

// A module's LYP value list: count records of kLypValueRecordSize bytes.
inline constexpr uint32_t kLypValueRecordSize = 40;
struct LypValueList {
  uint32_t count;
  const uint8_t* records;
};

// A module's receive log: count records of kLypLogRecordSize bytes.
inline constexpr uint32_t kLypLogRecordSize = 24;
struct LypQueueLogView {
  const uint8_t* entries;
  uint64_t count;
};

// What the LYP module system offers the modules whose records it owns.
// Declaration order is slot order; operations are only ever appended.
struct LypModuleOwner {
  // The system's logger, through which the modules report their LYP steps.
  virtual ObjectLogger* GetLogger() = 0;                                          // 0
  virtual LypValueList ValueByHandle(const LypModuleInternal* record) = 0;        // 1
  virtual LypQueueLogView QueueLogByHandle(const LypModuleInternal* record) = 0;  // 2

 protected:
  ~LypModuleOwner() = default;
};

struct LypModuleInternal {
  LypModuleOwner* owner = nullptr;
  LypBlockGroup* blockGroup = nullptr;
  IMotorModule* module = nullptr;  // written by the module when it takes the record
  uint16_t moduleListIndex = 0;    // in the Repository's module list
  uint16_t lypModuleIndex = 0;     // among the LYP modules; indexes the system's arrays
  uint16_t lastStatus = 0;         // the last "LypStatus" seen
  uint8_t snapshotSequence = 0;
  // The module's areas, written by the module in this order.
  uint16_t* actCoilCurrent1 = nullptr;
  uint16_t* actCoilCurrent2 = nullptr;
  uint16_t* actValues1 = nullptr;
  uint16_t* actValues2 = nullptr;
  uint16_t* setValues1 = nullptr;
  uint16_t* setValues2 = nullptr;
  uint8_t* actData = nullptr;  // the first byte
  uint8_t* setData = nullptr;  // the first byte
  uint16_t* status = nullptr;
  uint16_t* control = nullptr;
  uint16_t* controlCopy = nullptr;  // "LypControl" once more
  // The module's two antennas.
  LypAntenna* antennas = nullptr;
  uint32_t antennaCount = 0;
};

}  // namespace QbIoKyr
