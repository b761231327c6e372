// The processing unit's parameter table over a configuration, a noise
// record, the least detection and teaching objects and a source of list
// values that the test fills.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/KyrConfigBlock.h"
#include "core/NoiseRecord.h"
#include "core/ObjectRegistry.h"
#include "core/ProcessingUnitParameters.h"
#include "core/fakes/CapturingLogger.h"
#include "framework/util/StreamWriter.h"
#include "qb/QbInterfaces.h"
#include "signals/TeachingDataFile.h"
#include "signals/TeachingProcedure.h"
#include "track/MoverDetection.h"
#include "track/MoverIdDetection.h"

namespace coretest {

using namespace QbIoKyr;

// The four states in rising order, for tests that repeat a check in each of them.
inline constexpr uint32_t kStates[] = {QB_STATE_INIT, QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP};

// Answers straight from its public members, so what a test changes is seen at the next call.
class FakeSource final : public UnitParameterSource {
 public:
  // Indexed by the numeric value of UnitList, which must therefore stay within 0 to 4. Entry 0 is
  // the list of lines.
  std::vector<uint32_t> ids[5];
  std::vector<uint32_t> detectedIds;
  std::vector<uint8_t> records;      // 16 bytes each
  std::vector<uint8_t> partRecords;  // 12 bytes each
  uint32_t moverSystemValue = 0;
  uint32_t positionTablesValue = 0;
  bool havePositionTables = true;
  uint32_t lypValue = 0;
  uint16_t amsPort = 0;

  uint32_t GetCount(UnitList list) override { return static_cast<uint32_t>(ids[Index(list)].size()); }
  void WriteIds(UnitList list, StreamWriter& out) override {
    for (uint32_t id : ids[Index(list)]) out.WriteU32(id);
  }
  void WriteDetectedMoverIds(StreamWriter& out) override {
    for (uint32_t id : detectedIds) out.WriteU32(id);
  }
  // Gives null for an empty table. Otherwise the pointer leads into the vector itself and holds
  // only until the test changes the vector's size. The count is in whole records, so 48 bytes make
  // 3.
  void* GetRecordTable(uint32_t* count) override {
    *count = static_cast<uint32_t>(records.size() / 16);
    return records.empty() ? nullptr : records.data();
  }
  void* GetPartRecords(uint32_t* count) override {
    *count = static_cast<uint32_t>(partRecords.size() / 12);
    return partRecords.empty() ? nullptr : partRecords.data();
  }
  uint32_t GetMoverSystemValue() override { return moverSystemValue; }
  // A null pointer stands for a unit without position tables.
  uint32_t* GetMoverSystemValuePointer() override { return havePositionTables ? &positionTablesValue : nullptr; }
  uint32_t GetLypControllerValue() override { return lypValue; }
  uint16_t GetAmsPort() override { return amsPort; }

 private:
  static size_t Index(UnitList list) { return static_cast<size_t>(list); }
};

// The parameters are declared last because they are built from the configuration, the noise record
// and the addresses of the two counters above. These objects point at one another, so a test uses
// the fixture in place and does not copy it.
struct ParameterFixture {
  ObjectRegistry registry;
  KyrConfigBlock config;
  NoiseRecord noise;
  std::atomic<uint32_t> startUpCounter{0};
  std::atomic<uint8_t> dumpRequest{0};
  MoverIdDetection idDetection{&registry};
  MoverDetection detection{&registry};
  TeachingDataFile file;
  TeachingProcedure teaching{&file, &registry};
  FakeSource source;
  CapturingLogger logger;
  ProcessingUnitParameters parameters{config, noise, {&startUpCounter, &dumpRequest}};

  ParameterFixture() {
    registry.config = &config;
    registry.noise = &noise;
    noise.SetDefaults();
    detection.SetMoverIdDetection(&idDetection);
    parameters.SetNeighbours(&detection, &idDetection, &teaching);
    parameters.SetSource(&source);
    parameters.SetLogger(&logger);
  }

  // Fills the buffer with 0xEE first, so bytes that the read left alone can be recognised. The
  // size that comes back may exceed the buffer: a 9-byte read of a 16-byte list leaves 9 bytes in
  // out and 16 in lastSize.
  QbResult Read(uint32_t state, uint32_t pid, std::vector<uint8_t>& out, uint32_t size) {
    out.assign(size, 0xEE);
    uint32_t s = size;
    const QbResult r = parameters.Read(state, pid, s, out.data());
    out.resize(std::min<uint32_t>(s, size));
    lastSize = s;
    return r;
  }
  // The length sent is that of T, so the literal's type matters: uint32_t{1} sends 4 bytes, 1.5f
  // also 4 and 75.0 sends 8.
  template <typename T>
  QbResult Write(uint32_t state, uint32_t pid, T value) {
    return parameters.Write(state, pid, sizeof value, &value);
  }
  // The result goes to last and is not checked here. A refused read that writes nothing returns
  // zero.
  template <typename T>
  T ReadAs(uint32_t state, uint32_t pid) {
    T value{};
    uint32_t size = sizeof value;
    last = parameters.Read(state, pid, size, &value);
    return value;
  }

  uint32_t lastSize = 0;
  QbResult last = QB_OK;
};

}  // namespace coretest
