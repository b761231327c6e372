// What a drive object binds to, for its tests: runtime objects that answer
// IComponentObject from fields (id, name, parent, state, u32 parameters) and
// record the parameters written to them, and on that base a mover with its
// two images, a processing unit with its two lookups, an NC axis with its
// telegram areas, and control modules that record what the drive hands over.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ProcessingUnitInterfaces.h"
#include "drive/ManagerFakes.h"
#include "qb/QbMotion.h"

namespace drivetest {

using namespace QbIoKyr;

// Written parameters: pid -> bytes.
using ParameterWrites = std::map<uint32_t, std::vector<uint8_t>>;

// References are counted but never lead to deletion: the test owns the object and can read the
// count to see whether the drive gave everything back. Derived fakes add interfaces through
// Answer, and all of them share this one count.
class FakeObject : public IComponentObject {
 public:
  FakeObject(uint32_t id, std::string objectName, uint32_t parent = 0)
      : objectId(id), name(std::move(objectName)), parentId(parent) {}
  virtual ~FakeObject() = default;

  // Starts at 1 for the owner, so a balanced user leaves it at 1.
  std::atomic<int> refs{1};
  uint32_t objectId;
  std::string name;
  uint32_t parentId;
  uint32_t state = QB_STATE_INIT;
  // Returned by GetObjState, which still fills in the state; a caller that ignores the result
  // would read a plausible value.
  QbResult stateReadResult = QB_OK;
  QbResult stateChangeResult = QB_OK;
  std::map<uint32_t, uint32_t> values;  // u32 parameters answered by GetObjPara
  std::map<uint32_t, double> reals;     // f64 parameters answered by GetObjPara
  // Parameters that answer with a chosen error, even when a value for them is present.
  std::map<uint32_t, QbResult> readRefusals;
  uint32_t version[4] = {4, 0, 98, 0};  // 0x3080510 and 0x5100245
  ParameterWrites writes;

  uint32_t AddRef() override { return uint32_t(++refs); }
  uint32_t Release() override { return uint32_t(--refs); }
  // The base interfaces are answered here and anything else by Answer. The reference is taken in
  // this one place, so an Answer that hands out a facet of the object must not add one itself.
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
      *out = static_cast<IComponentObject*>(this);
    else
      *out = Answer(iid);
    if (!*out) return QB_DEV_NOIFACE;
    AddRef();
    return QB_OK;
  }
  // The result travels as void*, so an override has to cast to the requested interface before
  // returning it.
  virtual void* Answer(const QbGuid&) { return nullptr; }

  QbResult GetClassId(QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetObjectId(uint32_t* out) override {
    *out = objectId;
    return QB_OK;
  }
  // A name that is too long is cut and still terminated; only a size of 0 is refused.
  QbResult GetObjectName(char* buffer, uint32_t size) override {
    if (!size) return QB_DEV_SIZE;
    std::snprintf(buffer, size, "%s", name.c_str());
    return QB_OK;
  }
  QbResult SetObjectId(uint32_t id) override {
    objectId = id;
    return QB_OK;
  }
  QbResult SetObjectName(const char* text) override {
    name = text ? text : "";
    return QB_OK;
  }
  QbResult SetObjState(uint32_t target, IObjectServer*, const void*) override {
    // A refused transition leaves the state as it was.
    if (QbFailed(stateChangeResult)) return stateChangeResult;
    state = target;
    return QB_OK;
  }
  QbResult GetObjState(uint32_t* out) override {
    *out = state;
    return stateReadResult;
  }
  // Looked up in this order: versions, refusals, doubles, then u32. A pid in both maps is
  // therefore answered as a double, and the two version pids cannot be refused. On success the
  // size is set to the bytes written.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t) override {
    if (pid == 0x03080510u || pid == 0x05100245u) {
      if (size < 16) return QB_DEV_SIZE;
      std::memcpy(data, version, 16);
      size = 16;
      return QB_OK;
    }
    auto refused = readRefusals.find(pid);
    if (refused != readRefusals.end()) return refused->second;
    auto real = reals.find(pid);
    if (real != reals.end()) {
      if (size < 8) return QB_DEV_SIZE;
      std::memcpy(data, &real->second, 8);
      size = 8;
      return QB_OK;
    }
    auto found = values.find(pid);
    if (found == values.end()) return QB_DEV_UNKNOWNPARA;
    if (size < 4) return QB_DEV_SIZE;
    std::memcpy(data, &found->second, 4);
    size = 4;
    return QB_OK;
  }
  // Any pid is accepted and its last bytes are kept. The readable value follows only if the pid is
  // already known and the size matches: 8 bytes for a double, 4 for a u32.
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t) override {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    writes[pid] = std::vector<uint8_t>(bytes, bytes + size);
    if (size == 8 && reals.count(pid)) std::memcpy(&reals[pid], data, 8);
    if (size == 4 && values.count(pid)) std::memcpy(&values[pid], data, 4);
    return QB_OK;
  }
  QbResult GetParentId(uint32_t* out) override {
    *out = parentId;
    // A parent of 0 means there is none; the id is written in either case.
    return parentId ? QB_OK : QB_DEV_NOTFOUND;
  }
  QbResult SetParentId(uint32_t id) override {
    parentId = id;
    return QB_OK;
  }
  void Destroy(uint32_t) override {}

  // Gives 0 for a pid never written, for one written with fewer than 4 bytes and for a written 0;
  // a test that must tell these apart looks into writes. Of a longer value it returns the first
  // four bytes.
  uint32_t WrittenU32(uint32_t pid) const {
    auto found = writes.find(pid);
    uint32_t value = 0;
    if (found != writes.end() && found->second.size() >= 4) std::memcpy(&value, found->second.data(), 4);
    return value;
  }
};

// A second interface of a fake object.
template <typename Interface>
class FakeFacet : public Interface {
 public:
  // The facet forwards counting and queries to its owner, so a reference taken through one
  // interface may be released through another, as COM rules demand. It is meant to be a member of
  // the owner, which keeps the reference below valid.
  explicit FakeFacet(FakeObject& owner) : owner_(owner) {}
  uint32_t AddRef() override { return owner_.AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
  uint32_t Release() override { return owner_.Release(); }

 protected:
  FakeObject& owner_;
};

// Data areas of a fake object: area number -> bytes; a request reaching past
// an area or into one that is missing or refused gets no pointer.
class FakeImages final : public FakeFacet<IAdiImage> {
 public:
  using FakeFacet::FakeFacet;
  std::map<uint32_t, std::vector<uint8_t>> areas;
  std::map<uint32_t, QbResult> refusals;
  // Counts pointers given out and returned; equal numbers after a shutdown show that the drive
  // released its images.
  int handedOut = 0;
  int givenBack = 0;

  // The result pointer is cleared before the checks, so a failed call leaves null behind. A
  // refusal wins over an area that exists.
  QbResult GetImagePtr(uint32_t size, uint32_t offset, uint32_t area, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    auto refused = refusals.find(area);
    if (refused != refusals.end()) return refused->second;
    auto found = areas.find(area);
    // The sum is formed in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
    // and pass. In an area of 104 bytes, 8 bytes at offset 96 fit and at 100 do not.
    if (found == areas.end() || uint64_t(offset) + size > found->second.size()) return QB_DEV_SIZE;
    *out = found->second.data() + offset;
    ++handedOut;
    return QB_OK;
  }
  // The pointer is not compared with those handed out; only the number of returns is kept.
  QbResult ReleaseImagePtr(void*) override {
    ++givenBack;
    return QB_OK;
  }
  QbResult GetImageSize(uint32_t area, uint32_t* size) override {
    auto found = areas.find(area);
    // A missing area has its own code here, while GetImagePtr answers QB_DEV_SIZE for it. Refusals
    // play no part in this call.
    if (found == areas.end()) return QB_DEV_NODATAAREA;
    *size = uint32_t(found->second.size());
    return QB_OK;
  }
};

// A mover of QbIoKyr: areas 1 (104 bytes) and 2 (96 bytes), its task
// (0x3002060) and version; records what the drive writes to it.
class FakeMover final : public FakeObject {
 public:
  // The areas are sized once and then left alone, so pointers into them stay valid for the mover's
  // lifetime.
  FakeMover(uint32_t id, uint32_t parent, uint32_t task) : FakeObject(id, "Mover", parent) {
    values[0x03002060u] = task;
    images.areas[1].assign(104, 0);
    images.areas[2].assign(96, 0);
  }
  void* Answer(const QbGuid& iid) override { return iid == IID_IAdiImage ? &images : nullptr; }
  FakeImages images{*this};
};

// A processing unit answering both lookups and the parameters 0x91 and
// 0x0308022C.
class FakeUnit final : public FakeObject {
 public:
  // Both settings are ordinary u32 entries, so a test can change or erase them in values before
  // the drive reads them.
  FakeUnit(uint32_t id, uint32_t magnetPlateType, uint32_t operatingMode) : FakeObject(id, "Unit") {
    values[0x00000091u] = magnetPlateType;
    values[0x0308022Cu] = operatingMode;
  }
  void* Answer(const QbGuid& iid) override {
    // Cast to the interface first, because the caller turns the void* straight back into that
    // type.
    if (iid == IID_ControlAreaLookup) return static_cast<ControlAreaLookup*>(&areas);
    if (iid == IID_TrackInfoLookup) return static_cast<TrackInfoLookup*>(&tracks);
    return nullptr;
  }
  class Areas final : public FakeFacet<ControlAreaLookup> {
   public:
    using FakeFacet::FakeFacet;
    // This unit knows no control area: the pointer is cleared and the lookup fails.
    QbResult FindControlArea(uint32_t, double, IControlArea** out) override {
      *out = nullptr;
      return QB_DEV_INVALIDOID;
    }
  } areas{*this};
  class Tracks final : public FakeFacet<TrackInfoLookup> {
   public:
    using FakeFacet::FakeFacet;
    // Fails without touching the caller's summary.
    QbResult GetTrackInfo(uint32_t, TrackSummary*) override { return QB_DEV_INVALIDOID; }
  } tracks{*this};
};

// The NC-side axis: ILinkedAxis, IObjectAttach (recording), and its telegram
// areas 2 and 3.
class FakeAxis final : public FakeObject {
 public:
  explicit FakeAxis(uint32_t id) : FakeObject(id, "Axis") {
    // Filled with 0xAA and not zero, so bytes the drive has written, zeros included, stand out
    // from those it left alone.
    images.areas[2].assign(64, 0xAA);
    images.areas[3].assign(64, 0xAA);
    // Unlike the other fakes the axis starts in OP, as a partner that is already running.
    state = QB_STATE_OP;
  }
  void* Answer(const QbGuid& iid) override {
    if (iid == IID_ILinkedAxis) return static_cast<ILinkedAxis*>(&axis);
    if (iid == IID_IObjectAttach) return static_cast<IObjectAttach*>(&attach);
    if (iid == IID_IAdiImage) return static_cast<IAdiImage*>(&images);
    return nullptr;
  }
  class Axis final : public FakeFacet<ILinkedAxis> {
   public:
    using FakeFacet::FakeFacet;
  } axis{*this};
  class Attacher final : public FakeFacet<IObjectAttach> {
   public:
    using FakeFacet::FakeFacet;
    // Keeps the bare pointer and takes no reference, so the source's count is not changed by the
    // fake. A second Attach replaces the first, and only the counter shows both.
    QbResult Attach(IBaseInterface* source) override {
      attached = source;
      ++attaches;
      return QB_OK;
    }
    QbResult Detach() override {
      attached = nullptr;
      ++detaches;
      return QB_OK;
    }
    IBaseInterface* attached = nullptr;
    int attaches = 0;
    int detaches = 0;
  } attach{*this};
  FakeImages images{*this};
};

// What modules were handed: "<module> <id hex>".
using ExchangeJournal = std::vector<std::string>;

// A control module: IDriveExchange recording WriteData, and for a filter a
// stage of its own.
class FakeModule final : public FakeObject {
 public:
  // The stage is built from the member name, not from moduleName, which has been moved from by
  // then; the base class is initialised first, so name is ready.
  FakeModule(uint32_t id, std::string moduleName, ExchangeJournal* log = nullptr)
      : FakeObject(id, std::move(moduleName)), journal(log), stage(name) {}
  // One journal can be shared by several modules, which then shows the order of the calls across
  // them. Null turns recording off.
  ExchangeJournal* journal;
  FakeFilterStage stage;
  // With both switches off the module offers only the base interfaces, like a module that does not
  // fit.
  bool answersExchange = true;
  bool isFilter = false;

  void* Answer(const QbGuid& iid) override {
    if (iid == IID_IDriveExchange && answersExchange) return static_cast<IDriveExchange*>(&exchange);
    if (iid == IID_IServolinFilterStage && isFilter) {
      stage.AddRef();  // the stage counts its own references; the object's is taken by QueryInterface
      // QueryInterface adds one to the object after this returns, so its count goes 1, 0, 1 and
      // ends unchanged while the stage keeps the new reference.
      Release();
      return static_cast<IServolinFilterStage*>(&stage);
    }
    return nullptr;
  }
  class Exchange final : public FakeFacet<IDriveExchange> {
   public:
    using FakeFacet::FakeFacet;
    QbResult ReadData(uint32_t, uint32_t, void*, void*, uint32_t) override { return QB_OK; }
    // An entry is the module's name and the id in upper-case hex without a prefix, so id 0x1F on a
    // module "Filter" gives "Filter 1F". Reads and executes succeed without leaving a trace.
    QbResult WriteData(uint32_t, uint32_t id, void*, void*, uint32_t) override {
      FakeModule& m = static_cast<FakeModule&>(owner_);
      char text[64];
      std::snprintf(text, sizeof text, "%s %X", m.name.c_str(), id);
      if (m.journal) m.journal->push_back(text);
      return QB_OK;
    }
    QbResult Execute(uint32_t, uint32_t, void*, void*, uint32_t) override { return QB_OK; }
  } exchange{*this};
};

// A tuning client recording the values handed to it (slot 9).
class FakeTuningClient final : public ITuningClient {
 public:
  std::atomic<int> refs{1};
  // Id and value in the order they were handed over, repeats included.
  std::vector<std::pair<uint8_t, double>> taken;
  uint32_t AddRef() override { return uint32_t(++refs); }
  uint32_t Release() override { return uint32_t(--refs); }
  // Offers no further interface and leaves the caller's pointer as it was.
  QbResult QueryInterface(const QbGuid&, void**) override { return QB_DEV_NOIFACE; }
  QbResult Reserved3() override { return QB_E_NOTIMPL; }
  QbResult Reserved4() override { return QB_E_NOTIMPL; }
  QbResult Reserved5() override { return QB_E_NOTIMPL; }
  QbResult Reserved6() override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult TakeTuningValue(uint8_t id, double value) override {
    taken.emplace_back(id, value);
    return QB_OK;
  }
};

class FakeBodeData final : public IBodeData {
 public:
  uint16_t status = 0;
  QbResult Reserved0() override { return QB_E_NOTIMPL; }
  QbResult Reserved1() override { return QB_E_NOTIMPL; }
  // Hands out the address of status itself, so whatever is written through it can be read there
  // directly, as long as this object lives.
  uint16_t* GetStatusCell() override { return &status; }
  QbResult Reserved3() override { return QB_E_NOTIMPL; }
  // Reports success but leaves the sample as the caller filled it.
  QbResult TakeSample(BodeSample*) override { return QB_OK; }
  QbResult Report(const BodeReport*) override { return QB_OK; }
};

}  // namespace drivetest
