// The runtime class "QbIoKyr!QbIoKyr::MoverControllerCore::QbCom::FilterParameterSet":
// one free filter of the force path, as a design description. A container
// may name several; their records are the filter records of the groups.
#pragma once

#include "movercontrol/MemberParameterSet.h"
#include "movercontrol/ParameterRecords.h"
#include "track/OwnedInterface.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

inline constexpr QbGuid CLSID_FilterParameterSet = QbMakeGuid("{FAEB97D8-ED6E-4986-8449-630C65D48156}");

inline constexpr uint32_t kPidLowPassFrequency = 0x308043D;
inline constexpr uint32_t kPidLowPassDamping = 0x308043E;
inline constexpr uint32_t kPidHighPassFrequency = 0x308043F;
inline constexpr uint32_t kPidHighPassDamping = 0x3080440;
inline constexpr uint32_t kPidFilterType = 0x308043C;

class FilterParameterSet final : public MemberParameterSet {
 public:
  FilterParameterSet();
  ~FilterParameterSet();
  void Destroy(uint32_t flags) override;

  // The three runtime ids and IFilterParameterSet; else 0x9811071A.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;

  // The record at a cycle time of ns; 0 ns: 0x98110706, record unchanged.
  QbResult FillRecord(FilterParameterRecord& record, uint64_t cycleTime_ns) const;
  // Recomputes the records at every filter record index of the list; the
  // movers' filter states stay.
  void ApplyInOp() override;
  // Takes all five values at once, without range test or events, and
  // recomputes the records in any state (the identification's road).
  void AssignDesign(const FilterDesignInput& design);

  const FilterDesignInput& Values() const { return values_; }
  IFilterParameterSet* KindInterface() { return &kind_; }

 private:
  QbResult RegisterAtContainer(IParameterSet* container) override;
  void UnregisterAtContainer(IParameterSet* container) override;

  class Kind final : public OwnedInterface<IFilterParameterSet, FilterParameterSet> {
   public:
    using OwnedInterface::OwnedInterface;
    QbResult GetObject(FilterParameterSet** out) override;
  };

  // Type 4 without frequency: the filter passes its input.
  FilterDesignInput values_{0.0, 0.0, 0.0, 0.0, kFilterLowPass2};
  Kind kind_{*this};
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
