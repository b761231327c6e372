// The Repository's own table of operations: how a processing line has the
// Repository create the units it feeds, and how the processing unit has it
// create lines. Declaration order is slot order; no virtual destructor (the
// Repository is a member of its processing unit and ends with it).
#pragma once

#include <cstdint>

#include "framework/util/InterfaceList.h"

namespace QbIoKyr {

struct RepositoryInterface {
  virtual void Destroy(uint32_t flags) = 0;                                   // 0
  // Each answers the created object's interface (the one its class id was
  // created for) with a reference of the caller's own, and its object id;
  // an empty entry when the object server, its creator or the creation
  // fails. The Repository keeps a reference of its own in its lists.
  virtual InterfaceEntry<> CreateProcessingLine(uint32_t taskObjectId) = 0;   // 1: ProcessingLineControl
  virtual InterfaceEntry<> CreateIoProcessingUnit() = 0;                      // 2: IIoProcessingUnitHandle
  virtual InterfaceEntry<> CreateMoverProcessingUnit() = 0;                   // 3: IMoverProcessingUnitHandle
};

}  // namespace QbIoKyr
