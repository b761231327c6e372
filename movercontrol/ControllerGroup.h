// ControllerGroup: the controller core's working memory for the movers of one
// real-time task. The manager makes one group per task; the controllers of
// the task share it.
//
// Here: the parameter records of the group. Every parameter-set index i has
// one record of each kind (filter records nF x i + k for the k-th filter set
// of index i); the parameter sets fill them from the configuration context
// through LoadRecord / StoreRecord, and the cycle takes them with
// TakeRecords at its start and reads them with RunRecord. Each record is a
// triple buffer (PublishedRecord.h), so a record rewritten in OP reaches a
// running cycle whole and neither side waits. All arrays are taken once from
// the group's arena; nothing here allocates afterwards.
#pragma once

#include <cstdint>

#include "framework/util/Arena.h"
#include "movercontrol/ParameterRecords.h"
#include "movercontrol/PublishedRecord.h"

namespace QbIoKyr::MoverControllerCore::QbCom {

class ControllerGroup {
 public:
  ControllerGroup() = default;
  ~ControllerGroup();
  ControllerGroup(const ControllerGroup&) = delete;
  ControllerGroup& operator=(const ControllerGroup&) = delete;

  // The records of s parameter-set indices with nF filter records each,
  // initialised as a group starts; QB_DEV_NOMEMORY when the arena gets no
  // block, QB_DEV_INVALIDVALUE for nF 0. Once only: a configured group
  // answers QB_DEV_INVALIDSTATE.
  QbResult ConfigureRecords(uint32_t parameterSetCount, uint8_t filterCount);

  // The task's cycle time; 0 until the group is bound to its task.
  uint64_t CycleTimeNs() const { return cycleTimeNs_; }
  void SetCycleTimeNs(uint64_t ns) { cycleTimeNs_ = ns; }

  uint32_t ParameterSetCount() const { return parameterSetCount_; }
  uint8_t FilterCount() const { return filterCount_; }
  uint32_t FilterRecordCount() const { return parameterSetCount_ * filterCount_; }

  // Copies of one record; false (nothing copied) for an index past the
  // group's records. Filter records are addressed by filter record index.
  bool LoadRecord(uint32_t index, GeneralParameterRecord& out) const { return Load(general_, parameterSetCount_, index, out); }
  bool LoadRecord(uint32_t index, EncoderParameterRecord& out) const { return Load(encoder_, parameterSetCount_, index, out); }
  bool LoadRecord(uint32_t index, PositionParameterRecord& out) const { return Load(position_, parameterSetCount_, index, out); }
  bool LoadRecord(uint32_t index, VelocityParameterRecord& out) const { return Load(velocity_, parameterSetCount_, index, out); }
  bool LoadRecord(uint32_t index, FilterParameterRecord& out) const { return Load(filter_, FilterRecordCount(), index, out); }
  bool LoadRecord(uint32_t index, FeedForwardParameterRecord& out) const { return Load(feedForward_, parameterSetCount_, index, out); }

  bool StoreRecord(uint32_t index, const GeneralParameterRecord& in) { return Store(general_, parameterSetCount_, index, in); }
  bool StoreRecord(uint32_t index, const EncoderParameterRecord& in) { return Store(encoder_, parameterSetCount_, index, in); }
  bool StoreRecord(uint32_t index, const PositionParameterRecord& in) { return Store(position_, parameterSetCount_, index, in); }
  bool StoreRecord(uint32_t index, const VelocityParameterRecord& in) { return Store(velocity_, parameterSetCount_, index, in); }
  bool StoreRecord(uint32_t index, const FilterParameterRecord& in) { return Store(filter_, FilterRecordCount(), index, in); }
  bool StoreRecord(uint32_t index, const FeedForwardParameterRecord& in) { return Store(feedForward_, parameterSetCount_, index, in); }

 // --- the cycle (the group's task) ------------------------------------------------
  // Takes the last published copy of every record; then RunRecord reads it
  // until the next take. Index past the records: null.
  void TakeRecords();
  const GeneralParameterRecord* RunGeneral(uint32_t i) const { return Run(general_, parameterSetCount_, i); }
  const EncoderParameterRecord* RunEncoder(uint32_t i) const { return Run(encoder_, parameterSetCount_, i); }
  const PositionParameterRecord* RunPosition(uint32_t i) const { return Run(position_, parameterSetCount_, i); }
  const VelocityParameterRecord* RunVelocity(uint32_t i) const { return Run(velocity_, parameterSetCount_, i); }
  const FilterParameterRecord* RunFilter(uint32_t i) const { return Run(filter_, FilterRecordCount(), i); }
  const FeedForwardParameterRecord* RunFeedForward(uint32_t i) const {
    return Run(feedForward_, parameterSetCount_, i);
  }

 private:
  template <typename R>
  static const R* Run(const PublishedRecord<R>* array, uint32_t count, uint32_t index) {
    return (array && index < count) ? &array[index].Taken() : nullptr;
  }
  template <typename R>
  static bool Load(const PublishedRecord<R>* array, uint32_t count, uint32_t index, R& out) {
    if (!array || index >= count) return false;
    out = array[index].Current();
    return true;
  }
  template <typename R>
  static bool Store(PublishedRecord<R>* array, uint32_t count, uint32_t index, const R& in) {
    if (!array || index >= count) return false;
    array[index].Publish(in);
    return true;
  }
  // Takes every array from the arena (null while it only counts).
  void TakeArrays();
  void DestroyArrays();

  Arena arena_;
  uint64_t cycleTimeNs_ = 0;
  uint32_t parameterSetCount_ = 0;
  uint8_t filterCount_ = 0;
  PublishedRecord<GeneralParameterRecord>* general_ = nullptr;
  PublishedRecord<EncoderParameterRecord>* encoder_ = nullptr;
  PublishedRecord<PositionParameterRecord>* position_ = nullptr;
  PublishedRecord<VelocityParameterRecord>* velocity_ = nullptr;
  PublishedRecord<FilterParameterRecord>* filter_ = nullptr;
  PublishedRecord<FeedForwardParameterRecord>* feedForward_ = nullptr;
};

}  // namespace QbIoKyr::MoverControllerCore::QbCom
