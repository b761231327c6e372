// The runtime class "QbServolin!CQbServolin": the software servo drive, one
// object per mover.
//
// The runtime creates it as a child of the NC-side axis object; its links
// name the mover of QbIoKyr whose images it maps (ServolinInput, area 1, and
// ServolinOutput, area 2), the NC telegram and its task. The control modules
// link themselves into its places through IServolinModuleRegistry; once the
// six mandatory ones are present the drive is filed with the manager. In OP
// the task calls CycleUpdate (ICyclic) once per cycle.
//
// Transitions, registrations, parameter access and tuning run in the
// configuration context; what the cycle uses (images, telegram, places) is
// changed only while the drive is out of OP. QbIoKyr is reached through the
// object server and data areas only.
#pragma once

#include <atomic>
#include <cstdint>

#include "drive/DriveRecords.h"
#include "drive/RelaxedValue.h"
#include "drive/ServolinInterfaces.h"
#include "framework/messages/ObjectLogger.h"
#include "framework/object/DataAreaObjectBase.h"
#include "framework/object/ObjectAdapters.h"
#include "framework/object/ObjectTracer.h"
#include "framework/util/SharedPtr.h"
#include "qb/QbMotion.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {
// The lookup types and the manager appear in this header only behind pointers, so forward
// declarations are enough. Code that dereferences or deletes such a pointer needs the full
// definition first.
class CQbServolinManager;
struct ControlAreaLookup;
struct TrackInfoLookup;
}  // namespace QbIoKyr
using QbIoKyr::CQbServolinManager;

inline constexpr QbGuid CLSID_CQbServolin = QbMakeGuid("{272A98C0-4C87-4243-BED6-3BB69E29F02C}");

// The drive answers several interfaces without inheriting from them: each is a small member object
// that forwards into the drive. Calls from modules, tuning clients and the task therefore end in
// the ordinary methods below and share one set of fields. Configuration calls fill the record, the
// places and the derived values, and CycleUpdate works from what they leave behind, so anything
// both sides touch is either atomic, Relaxed, or subject to the out-of-OP rule above.
class CQbServolin final : public QbIoKyr::DataAreaObjectBase {
 public:
  // Module places: 0 interpolator, 1 encoder, 2 position control, 3 velocity
  // control, 4 filter 1, 5 feed-forward, 6 tuning assistant; filter 2 has
  // the eighth place.
  enum Place : uint32_t {
    // These values index places_ and are passed as constants by the registry, so a changed number
    // moves a module to another entry. They follow neither the order of the registration methods
    // nor any order of linking.
    kInterpolator = 0,
    kEncoder = 1,
    kPositionControl = 2,
    kVelocityControl = 3,
    kFilter1 = 4,
    kFeedForward = 5,
    kTuningAssistant = 6,
    // No registration method passes this index. RegisterFilter hands over kFilter1 for every
    // filter, so a second filter cannot be told apart by the index alone.
    kFilter2 = 7,
    // Must stay one above the highest index, because it sizes places_. It is not a place itself:
    // with indices 0 to 7, entry 8 already lies past the array.
    kPlaceCount = 8,
  };

  CQbServolin();
  ~CQbServolin();
  void Destroy(uint32_t flags) override;

  // Keeps the manager, with the reference the caller took for the drive; the
  // drive gives it back when it goes.
  void AdoptManager(CQbServolinManager* manager);
  // Hands out the pointer without taking a reference, so a caller must not release it. It is null
  // until a manager has been adopted.
  CQbServolinManager* Manager() const { return manager_; }

  // --- IComponentObject and the main interface's own slots -----------------
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;
  QbResult SetObjPara(uint32_t pid, uint32_t size, const void* data, uint32_t selector) override;
  QbResult GetObjParaPtr(uint32_t pid, uint32_t& size, void** out) override;                   // 31
  QbResult GetDataAreaPointer(uint32_t area, uint32_t offset, uint32_t& size, void** out,
                              uint32_t flags) override;                                          // 32
  // This and the four virtuals after it continue the interface's slot sequence. Their order is
  // part of the binary contract: a new virtual placed between them would shift each later slot and
  // make existing callers reach the wrong method.
  virtual QbResult ApplyParameters(QbIoKyr::DriveParameterRecord* record,
                                   QbIoKyr::ServolinContext* context);                           // 33
  // This method and the next three correspond, in this order, to entries 0 to 3 of installed_.
  // Reordering one side means reordering the other.
  virtual QbResult EmergencyStopRamp(QbIoKyr::DriveDataBlock* block);                           // 34
  virtual QbResult UpdateWeights(QbIoKyr::DriveDataBlock* block);                               // 35
  virtual QbResult LoadMeasurement(QbIoKyr::DriveDataBlock* block);                             // 36
  virtual QbResult EstimatePower(QbIoKyr::DriveDataBlock* block);                               // 37

  QbResult SetObjStateIP(IObjectServer* server, const void* initList) override;
  QbResult SetObjStatePS(const void* initList) override;
  QbResult SetObjStateSO() override;
  QbResult SetObjStateOS() override;
  QbResult SetObjStateSP() override;
  QbResult SetObjStatePI() override;

  // --- IServolinDrive ------------------------------------------------------------
  QbResult GetContext(QbIoKyr::ServolinContext* out);
  QbResult GetFilterStage(uint32_t index, QbIoKyr::IServolinFilterStage** out);

  // --- IServolinModuleRegistry ---------------------------------------------------
  QbResult RegisterModule(IBaseInterface* module, uint32_t index);
  QbResult UpdateGroupFilters();

  // --- IServolinTuning (IID_IServolinDriveTuning) --------------------------------
  QbResult GetTuningValue(uint8_t id, double* out);
  QbResult SetTuningValue(uint8_t id, double value);
  QbResult PrepareBodePlot(ITuningClient* client, int32_t kind);
  QbResult StartBodePlot(ITuningClient* client, IBodeData* data);
  QbResult EndBodePlot(ITuningClient* client);
  // The acquire load keeps later reads from moving ahead of it. Together with a releasing store of
  // the flag, a caller that sees true also sees the data pointer published before it.
  bool BodePlotActive() const { return bodeActive_.load(std::memory_order_acquire) != 0; }
  uint32_t OperationModeWord() const { return operationMode_; }

  // --- ICyclic --------------------------------------------------------------------
  QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller* caller, void* context);

  // For tests and diagnosis.
  bool IsRegistered() const { return registered_ != 0; }
  uint8_t FilterCount() const { return filterCount_; }
  uint32_t FilterBankSlot() const { return filterSlot_; }
  const QbIoKyr::ServolinContext& Context() const { return context_; }
  const QbIoKyr::DriveParameterRecord& Record() const { return record_; }
  // The index is not checked, so place must be below kPlaceCount. The result is null for an empty
  // place and carries no added reference.
  IDriveExchange* PlaceInterface(uint32_t place) const { return places_[place].exchange; }
  uint32_t PlaceObjectId(uint32_t place) const { return places_[place].objectId; }
  void* InputImage() const { return input_.image; }
  void* OutputImage() const { return output_.image; }
  // Unlike the two image accessors above, which start out null, the telegram accessors point at
  // the internal buffers from construction on. A non-null result therefore does not show that an
  // NC object is mapped.
  void* CommandTelegram() const { return command_; }
  void* StatusTelegram() const { return status_; }
  bool HoldsUnit() const { return unitLookup_ != nullptr; }
  bool InCaller() const { return caller_ != nullptr; }
  uint32_t UnitObjectId() const { return unitId_; }
  uint32_t MagnetPlateType() const { return magnetPlateType_; }
  uint32_t OperatingMode() const { return operatingMode_; }
  uint32_t EncoderFeedbackMode() const { return encoderFeedbackMode_; }
  uint32_t AxisNumber() const { return axisNumber_; }

 private:
  // Forwards identity and lifetime to the drive, so all interfaces share one reference count and
  // give the same QueryInterface answers. An AddRef through one facet can be balanced by a Release
  // through another, and holding any counted facet pointer keeps the whole drive alive.
  template <typename Interface>
  class Facet : public Interface {
   public:
    // Stores the reference without counting it. A counted one would make the drive hold itself,
    // and its count could never fall to zero.
    explicit Facet(CQbServolin& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }

   protected:
    CQbServolin& owner_;
  };

  class DriveLink final : public Facet<IDriveLink> {
   public:
    using Facet::Facet;
    // Does nothing yet reports success, whereas the reserved slot of the tuning facet answers
    // QB_E_NOTIMPL. Callers can see the difference, so the two results are not interchangeable.
    QbResult Reserved3() override { return QB_OK; }
    QbResult GetObject(IComponentObject** out) override;
  };

  class Drive final : public Facet<QbIoKyr::IServolinDrive> {
   public:
    using Facet::Facet;
    QbResult GetContext(QbIoKyr::ServolinContext* out) override { return owner_.GetContext(out); }
    QbResult GetFilterStage(uint32_t index, QbIoKyr::IServolinFilterStage** out) override {
      return owner_.GetFilterStage(index, out);
    }
    QbResult GetFilterBankSlot(uint32_t* out) override;
    QbResult SetFilterBankSlot(uint32_t slot) override;
    QbResult GetFilterCount(uint8_t* out) override;
  };

  class Registry final : public Facet<QbIoKyr::IServolinModuleRegistry> {
   public:
    using Facet::Facet;
    // Each method adds just its place number, so RegisterModule is the one routine that handles
    // them all. RegisterEncoder, for example, passes 1 and RegisterVelocityControl passes 3.
    QbResult RegisterInterpolator(IBaseInterface* m) override { return owner_.RegisterModule(m, kInterpolator); }
    QbResult RegisterPositionControl(IBaseInterface* m) override {
      return owner_.RegisterModule(m, kPositionControl);
    }
    QbResult RegisterVelocityControl(IBaseInterface* m) override {
      return owner_.RegisterModule(m, kVelocityControl);
    }
    QbResult RegisterEncoder(IBaseInterface* m) override { return owner_.RegisterModule(m, kEncoder); }
    QbResult RegisterFilter(IBaseInterface* m) override { return owner_.RegisterModule(m, kFilter1); }
    QbResult RegisterFeedForward(IBaseInterface* m) override { return owner_.RegisterModule(m, kFeedForward); }
    QbResult RegisterTuningAssistant(IBaseInterface* m) override {
      return owner_.RegisterModule(m, kTuningAssistant);
    }
    QbResult UpdateGroupFilters() override { return owner_.UpdateGroupFilters(); }
  };

  // The tuning slots; IServolinTuning is the mover controller's declaration,
  // answered under the drive's id.
  class Tuning final : public Facet<QbIoKyr::IServolinTuning> {
   public:
    using Facet::Facet;
    QbResult GetTuningValue(uint8_t id, double* out) override { return owner_.GetTuningValue(id, out); }
    QbResult SetTuningValue(uint8_t id, double value) override { return owner_.SetTuningValue(id, value); }
    QbResult Reserved5() override { return QB_E_NOTIMPL; }
    QbResult GetCycleTime(double* seconds) override;
    // Moves eight bits, while OperationModeWord returns the full 32-bit word. A mode above 255
    // cannot pass through this pair of methods unchanged.
    QbResult GetOperationModeByte(uint8_t* out) override;
    QbResult SetOperationModeByte(uint8_t value) override;
    QbResult PrepareBodePlot(ITuningClient* client, int32_t kind) override {
      return owner_.PrepareBodePlot(client, kind);
    }
    QbResult StartBodePlot(ITuningClient* client, IBodeData* testSink) override {
      return owner_.StartBodePlot(client, testSink);
    }
    QbResult EndBodePlot(ITuningClient* client) override { return owner_.EndBodePlot(client); }
  };

  class Cyclic final : public Facet<ICyclic> {
   public:
    using Facet::Facet;
    QbResult CycleUpdate(ITaskCycleInfo* task, ICyclicCaller* caller, void* context) override {
      return owner_.CycleUpdate(task, caller, context);
    }
  };

  struct ModulePlace {
    IDriveExchange* exchange;
    uint32_t objectId;
  };
  struct MappedImage {
    QbIoKyr::ImageLink link;
    void* image;
    IAdiImage* provider;
  };

  QbResult LinkModule(IBaseInterface* module, uint32_t place);
  bool MandatoryModulesLinked() const;
  QbResult FileWithManager();
  QbResult SetManagerState(uint32_t target);
  void FindProcessingUnit();
  void ReleaseProcessingUnit();
  QbResult MapImage(MappedImage& image, uint32_t size);
  void ReleaseImage(MappedImage& image);
  QbResult InitDataPointer();
  void DeinitDataPointer();
  QbResult AddModuleToCaller();
  void RemoveModuleFromCaller();
  QbResult MapTelegram();
  void ReleaseTelegram();
  void HandOver();
  void ReleasePlaces();
  // The input link takes precedence and the output link is the fallback when the input id is 0.
  // With input 0 and output 7 the result is 7; with 5 and 7 it is 5. When neither is set it is 0,
  // which callers must treat as no mover.
  uint32_t MoverObjectId() const { return input_.link.ObjectId ? input_.link.ObjectId : output_.link.ObjectId; }
  QbResult ReadPlaceParameter(uint32_t place, uint32_t pid, uint32_t* value);
  QbResult GetPlaceObjectIdPara(uint32_t pid, uint32_t& size, void* data);

  // The facets are built before the data members below, with a reference to a drive still under
  // construction. Their constructors may store that reference but must not call through it.
  DriveLink driveLink_{*this};
  Drive drive_{*this};
  Registry registry_{*this};
  Cyclic cyclic_{*this};
  Tuning tuning_{*this};
  QbIoKyr::ParameterPointerAdapter<CQbServolin> parameterPointer_{*this};
  QbIoKyr::AdiImageAdapter<CQbServolin> adiImage_{*this};

  // Runtime settings.
  int32_t traceLevel_ = 0;          // 0x3002103
  uint32_t taskId_ = 0;             // 0x3002060
  uint16_t runtimeValue_ = 0;       // 0x3002090
  // A raw array whose length is held separately in telegramLinkCount_. Pointer and count have to
  // change together, and null goes with a count of 0.
  QbIoKyr::TelegramLink* telegramLinks_ = nullptr;  // 0x3000029, sized by its first write
  uint32_t telegramLinkCount_ = 0;
  uint32_t telegramSwitch_ = 0;     // 0x3008035
  // Members are initialised in declaration order, so traceLevel_ must stay above this line;
  // otherwise the tracer would be built from a level not yet set.
  QbIoKyr::ObjectTracer tracer_{traceLevel_, ObjectServerSlot()};

  MappedImage input_{};
  MappedImage output_{};

  // Telegram: the pointers designate the NC object's areas when mapped, else
  // the internal buffers.
  uint8_t commandBuffer_[QbIoKyr::kCommandTelegramSize] = {};
  uint8_t statusBuffer_[QbIoKyr::kStatusTelegramSize] = {};
  uint8_t* command_ = commandBuffer_;
  uint8_t* status_ = statusBuffer_;
  IAdiImage* telegramProvider_ = nullptr;
  uint32_t telegramObjectId_ = 0;
  uint8_t monitor_[QbIoKyr::kMonitorRecordSize] = {};

  CQbServolinManager* manager_ = nullptr;
  QbIoKyr::SharedPtr<QbIoKyr::ObjectLogger> reporter_;
  IObjectServer* secondServer_ = nullptr;
  uint8_t registered_ = 0;
  uint8_t filterCount_ = 0;
  uint8_t filedFilterCount_ = 0;
  uint32_t filterSlot_ = 0;
  QbIoKyr::ServolinContext context_;

  uint32_t parentAxisId_ = 0;
  uint32_t axisNumber_ = 0;
  IObjectAttach* parentAttach_ = nullptr;

  QbIoKyr::ControlAreaLookup* unitLookup_ = nullptr;
  QbIoKyr::TrackInfoLookup* trackLookup_ = nullptr;
  IComponentObject* unitObject_ = nullptr;
  uint32_t unitId_ = 0;

  // Non-null is what InCaller reports as being in the cyclic caller, so the pointer has to be
  // cleared when the drive is removed from it.
  ICyclicCaller* caller_ = nullptr;
  uint64_t cookie_ = 0;

  ModulePlace places_[kPlaceCount] = {};

  // Bode plot: the data interface is published before the flag; the cycle
  // marks itself busy before it reads the flag, so an end that clears the
  // flag and then finds no cycle busy knows no cycle still uses the data.
  std::atomic<IBodeData*> bodeData_{nullptr};
  std::atomic<uint8_t> bodeActive_{0};
  // Each side writes its own variable and then reads the other's: the cycle sets this and reads
  // bodeActive_, the end clears bodeActive_ and reads this. Release and acquire alone do not order
  // a store before a later load of another variable, so the cycle could still read 1 while the end
  // reads 0. The handshake needs sequentially consistent operations or equivalent fences.
  std::atomic<uint32_t> cycleBusy_{0};
  // A plain pointer, unlike the three atomics above, so it has to stay with the configuration
  // context. One field also means one client at a time.
  ITuningClient* bodeClient_ = nullptr;
  uint32_t operationMode_ = 0;  // the drive data block's operation mode

  QbIoKyr::DriveParameterRecord record_;
  uint32_t magnetPlateType_ = 0;
  uint32_t operatingMode_ = 0;
  uint32_t encoderFeedbackMode_ = 0;

  // --- the cycle and the derived values (ApplyParameters) --------------------------
 public:
  const QbIoKyr::DriveDataBlock& Block() const { return block_; }
  QbIoKyr::DriveDataBlock& MutableBlock() { return block_; }
  // Reads the newest sample-ring entry as 0x50300AF does.
  void ReadSample(QbIoKyr::SampleEntry* out) const;
  double Power() const { return power_; }
  // The step must be 0 to 3 and is not checked. The relaxed load reports the flag alone and gives
  // no guarantee about other data written before it.
  bool StepInstalled(int step) const { return installed_[step].load(std::memory_order_relaxed) != 0; }
  double DerivedScaling() const { return scaling_; }
  double TelegramCurrentScale() const { return telegramCurrentScale_; }
  double StatusCurrentScale() const { return statusCurrentScale_; }
  double PositionScale() const { return positionScale_; }
  double PositionOffset() const { return positionOffset_; }
  double CycleModulo() const { return modulo_; }
  uint32_t StandstillCycles() const { return standstillCycles_; }
  uint32_t LoadCounter() const { return loadCounter_.load(std::memory_order_relaxed); }

 private:
  void ApplyControlWord(const QbIoKyr::SetPointRecord& setPoint);
  void GrowRamp();
  void StopAtOnce(uint32_t event);
  void WriteStatusTelegram();
  void WriteMonitorRecord();
  void EndOfCycle();
  QbResult WriteDriveParameter(uint32_t pid, uint32_t size, const void* data);
  QbResult ReadDriveParameter(uint32_t pid, uint32_t& size, void* data, bool* known);
  QbResult CheckRange(const char* name, double value, double low, double high, bool upperBound);
  void ReadLoadResults();

  QbIoKyr::DriveDataBlock block_{};
  QbIoKyr::SampleEntry ring_[4]{};
  // Four entries divide the 32-bit range evenly. A slot taken as counter modulo 4 therefore runs
  // on from 3 to 0 even when the counter wraps from 4294967295 to 0; a length such as 5 would
  // break the sequence there.
  std::atomic<uint32_t> ringCounter_{0};
  std::atomic<uint8_t> installed_[4]{};  // 0 EmergencyStopRamp, 1 UpdateWeights, 2 LoadMeasurement, 3 EstimatePower
  // Its length comes from the first write, while the derived area arrays below have 32 entries
  // each. An index taken from this list must stay below 32 before it is used on them.
  QbIoKyr::DriveAreaRecord* areaList_ = nullptr;  // 0x5100119, sized by its first write
  uint32_t areaListCount_ = 0;

  // From here on each derived value is a separate object, so there is no update of the group as a
  // whole. A reader running during a change may see one new value beside an old one.
  QbIoKyr::Relaxed<uint32_t> standstillCycles_ = 0;
  QbIoKyr::Relaxed<double> standstillInverse_ = 0.0;
  QbIoKyr::Relaxed<double> timeoutCycles_ = 0.0;
  QbIoKyr::Relaxed<double> timeoutCounter_ = 0.0;
  QbIoKyr::Relaxed<double> rampLimit_ = 0.0;
  QbIoKyr::Relaxed<double> rampStep_ = 0.0;
  QbIoKyr::Relaxed<double> rampIncrement_ = 0.0;
  // Reciprocal of cycleTime_: 1 / 4000 = 2.5e-4 seconds. Both must be set from the same cycle
  // time, or rates and durations disagree.
  QbIoKyr::Relaxed<double> cycleFrequency_ = 4000.0;
  QbIoKyr::Relaxed<double> cycleTime_ = 2.5e-4;
  QbIoKyr::Relaxed<double> telegramCurrentScale_ = 1.0;
  QbIoKyr::Relaxed<double> currentLimitScale_ = 1.0;
  QbIoKyr::Relaxed<double> statusCurrentScale_ = 1.0;
  // The default is the reciprocal of positionScale_. A raw 12345 times 1e-4 gives 1.2345, and
  // times 10000 gives 12345 again; changing one default alone breaks that round trip.
  QbIoKyr::Relaxed<double> statusPositionScale_ = 10000.0;
  QbIoKyr::Relaxed<double> positionScale_ = 1e-4;
  QbIoKyr::Relaxed<double> positionOffset_ = 0.0;
  // This and its inverse both start at 0, which is no valid reciprocal pair. Neither is usable
  // until the parameters have been applied.
  QbIoKyr::Relaxed<double> scaling_ = 0.0;  // S
  QbIoKyr::Relaxed<double> inverseScaling_ = 0.0;
  QbIoKyr::Relaxed<double> currentBase_ = 0.0;
  QbIoKyr::Relaxed<double> powerFactor_ = 1.8;
  QbIoKyr::Relaxed<double> powerR_ = 0.0;
  QbIoKyr::Relaxed<double> powerK_ = 0.0;
  QbIoKyr::Relaxed<double> modulo_ = 0.0;
  QbIoKyr::Relaxed<double> moduloCopy_ = 0.0;
  QbIoKyr::Relaxed<double> halfModulo_ = 0.0;
  QbIoKyr::Relaxed<uint32_t> standstillMode_ = 0;
  // Five parallel arrays: the same index in each describes one area, so an area has to be written
  // across all of them.
  QbIoKyr::Relaxed<uint32_t> areaEnable_[32] = {};
  QbIoKyr::Relaxed<double> areaInverseRamp_[32] = {};
  QbIoKyr::Relaxed<double> areaStart_[32] = {};
  QbIoKyr::Relaxed<double> areaEnd_[32] = {};
  QbIoKyr::Relaxed<double> areaRamp_[32] = {};
  QbIoKyr::Relaxed<double> loadWindowStart_ = 0.0;
  std::atomic<uint32_t> loadCounter_{0};
  struct LoadBin {
    double amplitudeMax, amplitudeMin, errorMax, errorMin;
  };
  // Four doubles per bin make 32000 bytes inside each drive object, and valid indices are 0 to
  // 999. The extremes start at 0, so a bin that sees just positive values keeps a minimum of 0
  // unless its first sample overwrites the start values.
  LoadBin loadBins_[1000] = {};
  QbIoKyr::Relaxed<double> power_ = 0.0;
  uint8_t emergencyReported_ = 0;
};
