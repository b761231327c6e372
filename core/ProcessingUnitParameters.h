// The parameter table of KyrProcessingUnit: the ids its GetObjPara,
// SetObjPara and GetObjParaPtr know, which are the system's configuration
// keys. Each id has a width and an access class:
//   init  written only in INIT (exact width), read in any state;
//   any   written in any state;
//   cmd   acts only in OP (elsewhere accepted without effect), not readable;
//   ro    not writable; ro-OP readable only in OP.
// Pointer access hands out the value's storage, or a snapshot in the
// ParameterValueBuffer for values the unit keeps nowhere.
//
// The ids answered from the Repository and later systems (line, part,
// mover, track and child lists, the detected ids, the record tables, the
// mover system's value, the LYP controller's value and the AMS port) come
// through one seam, UnitParameterSource; until a source is set they answer
// empty lists and zeros.
//
// All of it runs in the configuration context. The selector and data-area
// ids are the unit's business before it calls in here.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/KyrConfigBlock.h"
#include "core/NeighbourInterfaces.h"
#include "core/NoiseRecord.h"
#include "qb/QbTypes.h"

namespace QbIoKyr {

class ObjectLogger;
class StreamWriter;

// The lists that the unit's list ids read.
enum class UnitList : uint32_t { Lines, Parts, Movers, Tracks, Children };

// The seam to the Repository. Slot order is binding; no virtual destructor.
struct UnitParameterSource {
  virtual uint32_t GetCount(UnitList list) = 0;                           // 0
  // The list's object ids as u32 without a count (lines: task object ids).
  virtual void WriteIds(UnitList list, StreamWriter& out) = 0;            // 1
  // For every registry mover the id mover-ID detection found for it.
  virtual void WriteDetectedMoverIds(StreamWriter& out) = 0;              // 2
  // The Repository's 16-byte records; null and 0 without any.
  virtual void* GetRecordTable(uint32_t* count) = 0;                      // 3
  // Every registry part's 12-byte record, contiguous; null and 0 without.
  virtual void* GetPartRecords(uint32_t* count) = 0;                      // 4
  // The u32 of the mover system in use.
  virtual uint32_t GetMoverSystemValue() = 0;                             // 5
  // Always the module position tables' u32; null without them.
  virtual uint32_t* GetMoverSystemValuePointer() = 0;                     // 6
  virtual uint32_t GetLypControllerValue() = 0;                           // 7: 0 without a controller
  virtual uint16_t GetAmsPort() = 0;                                      // 8
};

// Copies of values the unit keeps in no field of its own, handed out by
// pointer access. A snapshot taken at the call; all 0 when made.
struct ParameterValueBuffer {
  uint8_t teachingReady;          // 0x3080255
  uint8_t allModulesHaveDefaults;  // 0x30802E2
  uint32_t moverCount;            // 0x308020A
  uint32_t partCount;             // 0x3080203
  uint32_t childCount;            // 0x308031C
  uint32_t lineCount;             // 0x9C
  uint32_t trackCount;            // 0x308020E
  double delayBetweenMoversInPack;  // 0x3080247
  double delayBetweenMoverPacks;    // 0x3080248
  uint16_t amsPort;               // 0x30802DA
};

class ProcessingUnitParameters {
 public:
  // The unit's own values that commands change.
  struct UnitLinks {
    std::atomic<uint32_t>* startUpCounter;
    std::atomic<uint8_t>* dumpRequest;
  };

  // Makes the ParameterValueBuffer; without memory the runtime exception
  // (the unit's construction fails).
  ProcessingUnitParameters(KyrConfigBlock& config, NoiseRecord& noise, UnitLinks links);
  ~ProcessingUnitParameters();
  ProcessingUnitParameters(const ProcessingUnitParameters&) = delete;
  ProcessingUnitParameters& operator=(const ProcessingUnitParameters&) = delete;

  // The objects the detection and teaching ids reach; each may be null,
  // and its ids then answer 0x98110712.
  void SetNeighbours(MoverDetectionInterface* detection, MoverIdDetectionInterface* idDetection,
                     TeachingProcedureInterface* teaching);
  // The seam; null restores the empty source.
  void SetSource(UnitParameterSource* source);
  // Where ignored commands are reported (message 15000); may be null.
  void SetLogger(ObjectLogger* logger) { logger_ = logger; }

  // In the unit's current state. An id the table does not know answers
  // 0x98110703 (and a write 1 when bit 0x8000 of the id is set).
  QbResult Read(uint32_t state, uint32_t pid, uint32_t& size, void* data);
  QbResult Write(uint32_t state, uint32_t pid, uint32_t size, const void* data);
  QbResult Pointer(uint32_t state, uint32_t pid, uint32_t& size, void** out);

  // Values of the unit itself.
  uint16_t contextValue = 0;              // 0x3002090
  uint32_t contextTaskOid = 0;            // 0x3002060
  uint32_t auxTaskOid = 0;                // 0x3002061
  uint32_t barrierCompanionTaskOid = 0;   // 0x3080233
  uint8_t storedByte = 0;                 // 0x3080281

  KyrConfigBlock& Config() { return config_; }
  NoiseRecord& Noise() { return noise_; }
  MoverDetectionInterface* Detection() { return detection_; }
  MoverIdDetectionInterface* IdDetection() { return idDetection_; }
  TeachingProcedureInterface* Teaching() { return teaching_; }
  UnitParameterSource& Source() { return *source_; }
  ParameterValueBuffer& Buffer() { return *buffer_; }
  uint8_t& Scratch() { return scratch_; }

 private:
  QbResult WriteSpecial(uint32_t state, uint32_t pid, uint32_t size, const void* data, bool& handled);
  QbResult ReadSpecial(uint32_t state, uint32_t pid, uint32_t& size, void* data, bool& handled);
  QbResult RunCommand(uint32_t pid, uint32_t size, const void* data);
  void ReportIgnoredCommand(uint32_t pid);

  KyrConfigBlock& config_;
  NoiseRecord& noise_;
  UnitLinks links_;
  MoverDetectionInterface* detection_ = nullptr;
  MoverIdDetectionInterface* idDetection_ = nullptr;
  TeachingProcedureInterface* teaching_ = nullptr;
  UnitParameterSource* source_;
  ObjectLogger* logger_ = nullptr;
  ParameterValueBuffer* buffer_;
  uint8_t scratch_ = 0;
};

// The empty source: no lists, no records, zeros.
UnitParameterSource& EmptyUnitParameterSource();

}  // namespace QbIoKyr
