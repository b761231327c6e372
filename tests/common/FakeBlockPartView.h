// A part view of a class that keeps its part block (PartBlockMember): the
// block it is handed is kept and answered.
#pragma once

#include "common/FakePartView.h"
#include "track/PartBlock.h"

namespace commontest {

class FakeBlockPartView final : public FakePartView, public Core::QbCom::PartBlockMember {
 public:
  using FakePartView::FakePartView;
  Core::QbCom::PartBlock* GetPartBlock() override { return block; }
  void SetPartBlock(Core::QbCom::PartBlock* b) override { block = b; }

  Core::QbCom::PartBlock* block = nullptr;
};

}  // namespace commontest
