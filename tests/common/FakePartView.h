// The part as the processing unit, the registry and the part blocks see it
// (PartInterface): an id, an optional secondary key and the global number
// it is given; everything else does nothing. FakeBlockPartView.h adds the
// part block a part class may keep.
#pragma once

#include <cstdint>

#include "core/TrackModelInterfaces.h"

namespace commontest {

using namespace QbIoKyr;

class FakePartView : public PartInterface {
 public:
  explicit FakePartView(uint32_t id = 0, const uint32_t* secondKey = nullptr) : partId(id), secondaryKey(secondKey) {}

  uint32_t GetPartId() override { return partId; }
  const uint32_t* GetSecondaryKey() override { return secondaryKey; }
  void SetGlobalNumber(uint32_t n) override { globalNumber = n; }
  uint32_t GetGlobalNumber() override { return globalNumber; }
  void BindRecord(PartRecord*) override {}
  void SetMessageLogger(ObjectLogger*) override {}
  void SetRegistry(ObjectRegistry*) override {}
  void AddStateSource(StateCounter8*) override {}
  float GetStartGap() override { return 0.0f; }
  float GetEndGap() override { return 0.0f; }
  void SortModules() override {}
  bool CheckModuleOrder() override { return true; }
  void StepResetRequest() override {}
  void UpdateState() override {}

  uint32_t partId;
  const uint32_t* secondaryKey;
  uint32_t globalNumber = 0;
};

}  // namespace commontest
