// The runtime class "QbIoKyr!QbIoKyr::Core::Simulation::ComponentInfo": a
// descriptive record of a simulated component, two texts, a number, a flag
// and three blocks of raw data in units of 16384 bytes. It keeps what is
// written and returns it; nothing else reads it. Configuration context.
#pragma once

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::Simulation {

inline constexpr QbGuid CLSID_ComponentInfo = QbMakeGuid("{CD5D9045-EEA5-4EAA-B325-1CBA8E3CC678}");

class ComponentInfo final : public ObjectBase {
 public:
  static constexpr uint32_t kPidFirstText = 0x30802E4;
  static constexpr uint32_t kPidSecondText = 0x30802E5;
  static constexpr uint32_t kPidNumber = 0x30802E6;
  static constexpr uint32_t kPidFirstData = 0x30802E7;
  static constexpr uint32_t kPidSecondData = 0x30802E8;
  static constexpr uint32_t kPidFlag = 0x30802E9;
  static constexpr uint32_t kPidThirdData = 0x30802EA;
  static constexpr uint32_t kTextSize = 256;
  static constexpr uint32_t kDataUnit = 16384;

  ComponentInfo();
  ~ComponentInfo();
  void Destroy(uint32_t flags) override;

  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

 private:
  struct DataBlock {
    uint8_t* data = nullptr;
    uint32_t units = 0;
  };
  // ISimulatedComponent with the three base slots only.
  class Component final : public IBaseInterface {
   public:
    explicit Component(ComponentInfo& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }

   private:
    ComponentInfo& owner_;
  };

  DataBlock* BlockOf(uint32_t pid);
  char* TextOf(uint32_t pid);

  char firstText_[kTextSize] = {};
  char secondText_[kTextSize] = {};
  uint32_t number_ = 0;
  DataBlock firstData_;
  DataBlock secondData_;
  DataBlock thirdData_;
  uint8_t flag_ = 0;
  Component component_{*this};
};

}  // namespace QbIoKyr::Core::Simulation
