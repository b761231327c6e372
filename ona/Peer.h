// The runtime class "QbIoKyr!QbIoKyr::Core::QbCom::Peer": where the data
// streams of a peer lie, as seven links to data areas of other runtime
// objects. It carries configuration only: nothing in this system reads the
// links or the linked data. Everything runs in the configuration context.
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"

namespace QbIoKyr::Core::QbCom {

inline constexpr QbGuid CLSID_Peer = QbMakeGuid("{32F3C497-9139-439A-8275-151D1815FD59}");
inline constexpr QbGuid IID_IPeer = QbMakeGuid("{C84B88D9-BBC1-45B8-80BD-1C77B3C0EC3F}");

struct IPeer : IBaseInterface {
  virtual QbResult GetObject(void** out) = 0;  // 3: the Peer
};

// {object id, area, offset, size} of a data area of another object.
struct DataAreaLink {
  uint32_t objectId;
  uint32_t area;
  uint32_t offset;
  uint32_t size;
};
static_assert(sizeof(DataAreaLink) == 16);

struct StreamVariable {
  enum class Kind : uint8_t { Value, Data };
  const char* name;
  uint32_t pid;
  Kind kind;
  DataAreaLink link;
};

class Peer final : public ObjectBase, public IPeer {
 public:
  static constexpr uint32_t kStreamCount = 7;

  Peer();
  ~Peer();
  void Destroy(uint32_t flags) override;

  uint32_t AddRef() override { return ObjectBase::AddRef(); }
  // The primary ids and IPeer; anything else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return ObjectBase::Release(); }

  // The context values and the four zero values; every other id answers 0
  // and writes nothing.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;

  QbResult GetObject(void** out) override;

  // The framework's steps, then one trace line per stream variable.
  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;

  const StreamVariable& Stream(uint32_t index) const { return *streams_[index]; }

 private:
  StreamVariable* FindStream(uint32_t pid);

  uint32_t taskObjectId_ = 0;
  uint16_t contextValue_ = 0;
  uint16_t value311_ = 0;
  uint16_t value313_ = 0;
  uint64_t value312_ = 0;
  uint64_t value314_ = 0;
  StreamVariable inputVarState_{"Input Stream Var State", 0x03080318, StreamVariable::Kind::Value, {}};
  StreamVariable inputQuality_{"Input Stream Quality", 0x03080316, StreamVariable::Kind::Value, {}};
  StreamVariable inputCycleIndex_{"Input Stream Cycle Index", 0x03080315, StreamVariable::Kind::Value, {}};
  StreamVariable outputFrameState_{"Output Stream Frame State", 0x03080319, StreamVariable::Kind::Value, {}};
  StreamVariable outputVarState_{"Output Stream Var State", 0x0308031B, StreamVariable::Kind::Value, {}};
  StreamVariable outputVarData_{"Output Stream Var Data", 0x0308031A, StreamVariable::Kind::Data, {}};
  StreamVariable inputVarData_{"Input Stream Var Data", 0x03080317, StreamVariable::Kind::Data, {}};
  StreamVariable* streams_[kStreamCount] = {&inputVarState_,    &inputQuality_,  &inputCycleIndex_, &outputFrameState_,
                                            &outputVarState_, &outputVarData_, &inputVarData_};
};

}  // namespace QbIoKyr::Core::QbCom
