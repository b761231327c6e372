// What the part-block tests stand on: parts that carry a block, and
// processing units that answer only their part lists, listed in the
// module-wide processing-unit registry.
#pragma once

#include <cstdint>
#include <vector>

#include "common/FakeBlockPartView.h"
#include "common/FakeUnitAccess.h"
#include "core/ProcessingUnitInterfaces.h"
#include "core/ProcessingUnitRegistry.h"
#include "framework/util/SdkVector.h"
#include "track/PartBlock.h"

namespace tracktest {

using namespace QbIoKyr;
using Core::QbCom::PartBlock;
using Core::QbCom::PartBlockMember;

using FakeBlockPart = commontest::FakeBlockPartView;
// A part of a class that keeps no block.
using PlainPart = commontest::FakePartView;

// A processing unit as the part block manager sees it: its part list.
class FakeUnitAccess final : public commontest::FakeUnitAccess {
 public:
  FakeUnitAccess() { parts = &partList; }
  void Add(PartInterface* part) { partList.PushBack(part); }
  void DropList() { parts = nullptr; }

  SdkVector<PartInterface*> partList;
};

}  // namespace tracktest
