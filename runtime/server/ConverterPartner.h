// Two stand-in runtime objects around a velocity converter.
//
// ConverterPartner: the outside motion object that is a converter's parent.
// It owns the two blocks whose addresses the converter takes through its
// data areas 23 and 24, writes the input block's command counter and
// control word (as the partner's own context does) and answers its target
// parameter 0x050300C2 (40 bytes) with what the test scripts, or with a set
// failure code. It answers {00000001}, {00000002}, {00000012} and the
// partner interface {A6E2BE53-...}.
//
// McTrackObject: the motion-control side's track object that a part of the
// newer generation belongs to. It answers its parameter 0x050300B6 (u16,
// scripted) and IMcTrack with a scripted linear conversion (value1 = a x
// position + b, value2 = c x position, value3 = d), counting its calls. Each
// of IMcTrack and {00000012} can be switched off.
//
// Both are registered at the object server by whoever makes them; their
// reference counts are kept for tests and never free them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "qb/QbMotion.h"
#include "server/RuntimeObjectBase.h"

namespace qbstandin {

class ConverterPartner final : public RuntimeObjectBase {
 public:
  ConverterPartner(uint32_t objectId, const char* name);
  ConverterPartner(const ConverterPartner&) = delete;
  ConverterPartner& operator=(const ConverterPartner&) = delete;

  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }
  // 0x050300C2: exactly 40 bytes (else the size and 0x98110705), selector 0.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;

  // The blocks' addresses, as the converter's init list carries them.
  uint64_t InputAddress() { return reinterpret_cast<uintptr_t>(&input_); }
  uint64_t OutputAddress() { return reinterpret_cast<uintptr_t>(&output_); }

  // The partner's own writes of its input block.
  void SetControlWord(uint16_t controlWord);
  void SetCommandCounter(uint64_t counter);
  // A new command: the counter one up.
  void NextCommand();
  uint64_t CommandCounter() const;

  void SetTarget(const ConverterPartnerTarget& target);
  // A failure answered by the target read instead of the target (0: none).
  void SetTargetFailure(QbResult failure);
  uint64_t TargetReads() const { return targetReads_.load(std::memory_order_acquire); }

  // What the converter wrote last (read between cycles).
  ConverterOutputBlock Output() const;
  const uint8_t* OutputBytes() const { return reinterpret_cast<const uint8_t*>(&output_); }
  // Fills the output block with one byte value, to see what is written.
  void FillOutput(uint8_t value);

  RefCount refs;

 private:
  class PartnerFacet final : public Facet<ConverterPartner, IBaseInterface> {
   public:
    using Facet::Facet;
  };

  std::string name_;
  PartnerFacet partner_{this};
  alignas(8) ConverterInputBlock input_{};
  alignas(8) ConverterOutputBlock output_{};
  mutable std::mutex mutex_;
  ConverterPartnerTarget target_{};
  QbResult targetFailure_ = QB_OK;
  std::atomic<uint64_t> targetReads_{0};
};

class McTrackObject final : public RuntimeObjectBase {
 public:
  McTrackObject(uint32_t objectId, const char* name);
  McTrackObject(const McTrackObject&) = delete;
  McTrackObject& operator=(const McTrackObject&) = delete;

  uint32_t AddRef() override { return refs.Add(); }
  // {00000001}, {00000002}, and unless switched off {00000012} and IMcTrack.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }
  // 0x050300B6: u16, exactly 2 bytes.
  QbResult GetObjPara(uint32_t pid, uint32_t& size, void*& data, uint32_t selector) override;

  void SetConversionState(uint16_t state) { conversionState_.store(state, std::memory_order_release); }
  void SetConversion(double a, double b, double c, double d);
  uint64_t Conversions() const { return conversions_.load(std::memory_order_acquire); }
  double LastPosition() const { return lastPosition_.load(std::memory_order_acquire); }

  bool answersConversion = true;
  bool answersObject = true;
  RefCount refs;

 private:
  class Conversion final : public Facet<McTrackObject, IMcTrack> {
   public:
    using Facet::Facet;
    QbResult ConvertPosition(double position, double* value1, double* value2, double* value3,
                             void* scratch) override;
  };

  std::string name_;
  Conversion conversion_{this};
  std::atomic<uint16_t> conversionState_{kMcTrackConversionReady};
  std::atomic<double> a_{1.0}, b_{0.0}, c_{0.0}, d_{0.0};
  std::atomic<uint64_t> conversions_{0};
  std::atomic<double> lastPosition_{0.0};
};

}  // namespace qbstandin
