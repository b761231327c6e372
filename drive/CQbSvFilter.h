// The runtime class "QbServolin!CQbSvFilter": a current-command filter of the drive (filter 1 or 2, in the order they link).
// It stands on the control-module frame (drive/ServolinModule.h).
#pragma once

#include <cstdint>

#include <atomic>

#include "drive/RelaxedValue.h"
#include "drive/ServolinModule.h"

inline constexpr QbGuid CLSID_CQbSvFilter = QbMakeGuid("{3B51FB30-AC26-40E9-AFB9-E5ADED4491AC}");

namespace QbIoKyr {
inline constexpr uint32_t kPidFilterSettings = 0x0510010Bu;
}  // namespace QbIoKyr

class CQbSvFilter final : public QbIoKyr::ServolinModule<CQbSvFilter> {
 public:
  static constexpr const char* kClassName = "CQbSvFilter";
  static constexpr uint32_t kRegistrySlot = 7;
  static constexpr bool kTracesTransitions = false;
  static constexpr bool kHasTaskId = true;
  static constexpr bool kAnswersCyclic = true;
  static constexpr int32_t kInitialTraceLevel = 0;

  CQbSvFilter() : ServolinModule(CLSID_CQbSvFilter) {}
  ~CQbSvFilter();

  // IServolinFilterStage: the settings block and stage handle, its own until
  // the group filter bank attaches the bank's. The two pointers are atomics:
  // an attach in the configuration context publishes them to the cycle.
  QbResult GetSettingsBlock(QbIoKyr::FilterSettingsBlock** out);
  QbResult GetStageHandle(QbIoKyr::FilterStageHandle** out);
  QbResult AttachBuffers(QbIoKyr::FilterSettingsBlock* settings, QbIoKyr::FilterStageHandle* handle);
  bool OwnsBuffers() const { return ownsBuffers_.load(std::memory_order_acquire) != 0; }

  // Frame hooks.
  IBaseInterface* AnswerOwnInterface(const QbGuid& iid);
  void OnLinked(QbIoKyr::IServolinModuleRegistry* registry);
  QbResult ReadOwnParameter(uint32_t pid, uint32_t& size, void* data);
  QbResult WriteOwnParameter(uint32_t pid, uint32_t size, const void* data);
  QbResult ReadDataOf(uint32_t, uint32_t, void*, void*, uint32_t) { return QB_E_NOTIMPL; }
  QbResult WriteDataOf(uint32_t, uint32_t, void*, void*, uint32_t) { return QB_E_NOTIMPL; }
  // Id 0x5100203 is the cycle step; every other id does nothing and answers 0.
  QbResult ExecuteOf(uint32_t, uint32_t id, void* data, void*, uint32_t);

  uint32_t Usage() const { return usage_.Load(); }

 private:
  class Stage final : public QbIoKyr::IServolinFilterStage {
   public:
    explicit Stage(CQbSvFilter& owner) : owner_(owner) {}
    uint32_t AddRef() override { return owner_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
    uint32_t Release() override { return owner_.Release(); }
    QbResult Reserved3() override { return QB_E_NOTIMPL; }
    QbResult GetSettingsBlock(QbIoKyr::FilterSettingsBlock** out) override { return owner_.GetSettingsBlock(out); }
    QbResult GetStageHandle(QbIoKyr::FilterStageHandle** out) override { return owner_.GetStageHandle(out); }
    QbResult AttachBuffers(QbIoKyr::FilterSettingsBlock* s, QbIoKyr::FilterStageHandle* h) override {
      return owner_.AttachBuffers(s, h);
    }
    QbResult OwnsBuffers(uint8_t* out) override {
      if (!out) return QB_E_POINTER;
      *out = owner_.OwnsBuffers() ? 1 : 0;
      return QB_OK;
    }

   private:
    CQbSvFilter& owner_;
  };

  Stage stage_{*this};
  QbIoKyr::FilterSettingsBlock ownSettings_{};
  QbIoKyr::FilterStageHandle ownHandle_{0, nullptr};
  std::atomic<QbIoKyr::FilterSettingsBlock*> settings_{&ownSettings_};
  std::atomic<QbIoKyr::FilterStageHandle*> handle_{&ownHandle_};
  std::atomic<uint8_t> ownsBuffers_{1};
  QbIoKyr::IServolinModuleRegistry* registry_ = nullptr;  // kept from the link
  QbIoKyr::Relaxed<uint32_t> usage_ = 0;                   // of the last accepted settings write
};
