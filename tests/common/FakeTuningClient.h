// A test tuning client and its bode data interface: the client records the
// values the tuning side hands it (slot 9) and counts its references; the
// data side hands out a scripted sample, keeps the status cell and records
// every report.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "qb/QbMotion.h"
#include "server/RefCounted.h"

namespace motiontest {

class FakeTuningClient final : public ITuningClient {
 public:
  uint32_t AddRef() override { return refs.Add(); }
  uint32_t Release() override { return refs.Drop(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IBaseInterface) return qbstandin::Answer(this, out);
    return QB_DEV_NOIFACE;
  }
  QbResult Reserved3() override { return QB_E_NOTIMPL; }
  QbResult Reserved4() override { return QB_E_NOTIMPL; }
  QbResult Reserved5() override { return QB_E_NOTIMPL; }
  QbResult Reserved6() override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult TakeTuningValue(uint8_t id, double value) override {
    values.emplace_back(id, value);
    return QB_OK;
  }

  qbstandin::RefCount refs;
  std::vector<std::pair<uint8_t, double>> values;
};

class FakeBodeData final : public IBodeData {
 public:
  QbResult Reserved0() override { return QB_E_NOTIMPL; }
  QbResult Reserved1() override { return QB_E_NOTIMPL; }
  uint16_t* GetStatusCell() override { return &status; }
  QbResult Reserved3() override { return QB_E_NOTIMPL; }
  QbResult TakeSample(BodeSample* s) override {
    lastIn = s->Position;
    *s = sample;
    ++samples;
    return QB_OK;
  }
  QbResult Report(const BodeReport* r) override {
    reports.push_back(*r);
    return QB_OK;
  }

  uint16_t status = 0;
  BodeSample sample{};
  double lastIn = 0.0;
  uint32_t samples = 0;
  std::vector<BodeReport> reports;
};

}  // namespace motiontest
