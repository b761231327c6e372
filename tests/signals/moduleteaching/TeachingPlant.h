// Real motor modules of every family as a processing unit's start-up leaves
// them for teaching: rows, registry link, report logger, family
// initialised, identities set, and the evaluation reading the plant's own
// sensor buffers (the encoder's raw values, the hall record bytes), so that
// a test teaches them through their own sensor step.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TextLogger.h"
#include "modules/support/ModuleRowSupport.h"
#include "signals/EncoderEvaluation.h"
#include "signals/HallSensorEvaluation.h"

namespace moduleteachingtest {

using moduletest::AnyModule;
using moduletest::MakeModuleOfCode;

// The 15-coil record bytes of one packed pair of 12-bit values.
inline void PackPair(uint8_t* bytes, int16_t first, int16_t second) {
  const uint32_t a = uint32_t(first) & 0xFFF;
  const uint32_t b = uint32_t(second) & 0xFFF;
  bytes[0] = uint8_t(a & 0xFF);
  bytes[1] = uint8_t((a >> 8) | ((b & 0x0F) << 4));
  bytes[2] = uint8_t(b >> 4);
}

// The 45-coil record bytes of fifteen 12-bit values behind the slot nibble.
inline void Pack45(uint8_t* b, uint8_t slot, const int16_t (&v)[15]) {
  std::memset(b, 0, 23);
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t even = uint32_t(v[2 * k]) & 0xFFF;
    b[3 * k] = uint8_t((b[3 * k] & 0x0F) | ((even & 0x0F) << 4));
    b[3 * k + 1] = uint8_t(even >> 4);
    if (2 * k + 1 < 15) {
      const uint32_t odd = uint32_t(v[2 * k + 1]) & 0xFFF;
      b[3 * k + 2] = uint8_t(odd & 0xFF);
      b[3 * k + 3] = uint8_t((b[3 * k + 3] & 0xF0) | (odd >> 8));
    }
  }
  b[0] = uint8_t((b[0] & 0xF0) | slot);
}

// One module with the buffers its evaluation reads and writes.
struct PlantModule {
  uint32_t code = 0;
  std::unique_ptr<AnyModule> object;
  std::vector<int16_t> encoderRaw;   // encoder: the 32 raw values
  std::vector<uint8_t> record;       // hall: the compressed record
  std::vector<double> raw;           // hall: the decoded values
  std::vector<double> corrected;

  IMotorModule* operator->() const { return object->Motor(); }
  IMotorModule* Motor() const { return object->Motor(); }
  bool IsEncoder() const { return code >= 2 && code <= 18; }
  bool IsHall() const { return code >= 257 && code <= 514; }
  EncoderEvaluation* Encoder() const { return static_cast<EncoderEvaluation*>(Motor()->GetEvaluation()); }
  HallEvaluationSetup* Hall() const { return HallEvaluationOf(Motor()->GetEvaluation()); }

  // One sensor step: the encoder reads value on every channel plus its
  // channel number; a 15-coil hall record carries value on both values of
  // the pair at slot's first place; a 45-coil record carries values.
  void Step(int16_t value, uint8_t slot = 0) {
    if (IsEncoder()) {
      for (size_t i = 0; i < encoderRaw.size(); ++i) encoderRaw[i] = int16_t(value + int16_t(i));
    } else if (code == 513 || code == 514) {
      int16_t values[15] = {};
      for (uint32_t k = 0; k < 15; ++k) values[k] = int16_t(k % 3 < 2 ? -value : value);
      Pack45(record.data(), slot, values);
    } else if (IsHall()) {
      std::memset(record.data(), 0, record.size());
      record[0] = slot;
      PackPair(&record[1], value, value);
    }
    Motor()->ProcessSensors(nullptr);
  }
  // Hall: the nine slots that complete the first collection (state 4).
  void CollectAll() {
    for (uint8_t slot = 0; slot < 9; ++slot) Step(0, slot);
  }
  uint16_t Status(moduletest::ModuleRows& rows, uint32_t row) const {
    return rows.table.ReadStatusWord(rows.HandleOf(row));
  }
};

struct ModuleSpec {
  uint32_t code;
  uint32_t objectId;
  const char* name;
};

// The modules of the specs in registry order, on one module table.
class TeachingPlant {
 public:
  static constexpr uint32_t kRevision18 = 18u << 16;

  explicit TeachingPlant(const std::vector<ModuleSpec>& specs) {
    for (const ModuleSpec& spec : specs) {
      modules.emplace_back();
      PlantModule& m = modules.back();
      m.code = spec.code;
      m.object = MakeModuleOfCode(spec.code);
      m.object->Object()->SetObjectId(spec.objectId);
      m.object->Object()->SetObjectName(spec.name);
      rows.registry.AddModule(m.Motor());
    }
    rows.Bind();
    for (PlantModule& m : modules) Prepare(m);
  }

  PlantModule& operator[](size_t i) { return modules[i]; }
  uint16_t Status(size_t i) { return modules[i].Status(rows, uint32_t(i)); }
  bool Has(size_t i, uint16_t bits) { return (Status(i) & bits) == bits; }

  moduletest::ModuleRows rows;
  TextLogger logger;
  std::vector<PlantModule> modules;

 private:
  void Prepare(PlantModule& m) {
    IMotorModule* module = m.Motor();
    module->SetRegistry(&rows.registry);
    module->SetReportLogger(&logger);
    ASSERT_EQ(module->InitializeFamily(), QB_OK) << m.code;
    // The identities the identity step would have stored: revision key 18.
    *module->GetDriveOnlineIdentity() = {2, 0x10000000u + m.code, kRevision18 | 1, 7000 + m.code};
    *module->GetEncoderOnlineIdentity() = {2, 0x20000000u + m.code, kRevision18 | 2, 8000 + m.code};
    if (m.IsEncoder()) {
      m.encoderRaw.assign(32, 0);
      m.corrected.assign(32, 0.0);
      m.Encoder()->BindImage(m.encoderRaw.data(), m.encoderRaw.data() + 31);
    } else if (m.IsHall()) {
      HallEvaluationSetup* hall = m.Hall();
      const uint32_t full = m.code >= 513 ? 135 : 54;
      const uint32_t recordSize = m.code >= 513 ? 158 : 64;
      m.record.assign(recordSize, 0);
      m.raw.assign(full, 0.0);
      m.corrected.assign(full, 0.0);
      hall->StartDecoding(m.record.data());
      hall->BindRawValues(m.raw.data(), m.raw.data() + full - 1);
    }
    if (!m.corrected.empty()) module->SetCorrectedValueBuffer(m.corrected.data(), &m.corrected.back());
  }
};

}  // namespace moduleteachingtest
