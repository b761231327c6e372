// Interfaces of a processing line and of the two units it feeds.
//
// ProcessingLineInterface is implemented by KyrProcessingLine and by the
// newer generation's lines alike; the processing unit and the Repository
// call it on every line without knowing which class it is, so the slot order
// (declaration order, slot 0 first) is binding. A processing range is a u32:
// first row in bits 0-15, last row in bits 16-31. No interface has a virtual
// destructor; the "destroy" slot is an ordinary operation.
#pragma once

#include <cstdint>

#include "core/NeighbourInterfaces.h"
#include "core/TrackModelInterfaces.h"
#include "qb/QbTasks.h"

namespace QbIoKyr {

class ObjectLogger;
class ObjectRegistry;
class Repository;
struct ModulePositionTablesInterface;
class ProcessImageRegistry;
template <typename T>
class SdkVector;

struct IMotorModule;
struct ProcessingLineInterface;
struct IoProcessingInterface;
struct MoverProcessingInterface;
struct RepositoryInterface;

inline constexpr QbGuid IID_ProcessingLineControl = QbMakeGuid("{6164AAEC-E3F5-4720-BEF9-8216AFA0895D}");
inline constexpr QbGuid IID_IIoProcessingUnitHandle = QbMakeGuid("{AF72009E-73C7-4E78-9F82-1B41902599CE}");
inline constexpr QbGuid IID_IMoverProcessingUnitHandle = QbMakeGuid("{82B111D3-DAC7-40C3-920F-80E9EE855421}");

// The interface the object creator asks a new line for; through it the
// processing unit registers its cyclic driver at the line's task.
struct ProcessingLineControl : IBaseInterface {
  virtual QbResult GetLineInterface(ProcessingLineInterface** out) = 0;  // 3
  virtual QbResult GetTaskObjectId(uint32_t* out) = 0;                   // 4
  virtual QbResult RegisterCyclicDriver(ICyclicIoDriver* driver) = 0;    // 5
  virtual QbResult UnregisterCyclicDriver() = 0;                         // 6
};
// The newer generation's lines know the same interface by this name.
using ILineTaskBinding = ProcessingLineControl;
inline constexpr QbGuid IID_ILineTaskBinding = IID_ProcessingLineControl;

struct ProcessingLineInterface {
  virtual void Destroy(uint32_t flags) = 0;                               // 0
  virtual uint32_t GetCpuId() = 0;                                        // 1
  virtual uint32_t GetCycleTimeUs() = 0;                                  // 2
  virtual uint32_t GetModuleCount() = 0;                                  // 3
  virtual uint32_t GetMoverCount() = 0;                                   // 4
  // Forwards to the mover processing unit; null without one.
  virtual void* GetMoverRecord() = 0;                                     // 5
  virtual void SetLogger(ObjectLogger* logger) = 0;                       // 6
  virtual uint32_t GetLineIndex() = 0;                                    // 7
  virtual void SetLineIndex(uint32_t index) = 0;                          // 8
  virtual SdkVector<uint32_t>* GetMoverRanges() = 0;                      // 9
  virtual MoverProcessingInterface* GetMoverProcessingInterface() = 0;    // 10
  virtual IoProcessingInterface* GetIoProcessingInterface() = 0;          // 11
  virtual const char* GetTaskName() = 0;                                  // 12
  virtual uint32_t GetTaskObjectId() = 0;                                 // 13
  virtual void SetTaskObjectId(uint32_t taskObjectId) = 0;                // 14
  virtual void SetRegistry(ObjectRegistry* registry) = 0;                 // 15
  virtual void SetRepository(RepositoryInterface* repository) = 0;        // 16
  virtual void SetAuxiliary(bool auxiliary) = 0;                          // 17
  virtual bool IsAuxiliary() = 0;                                         // 18
  virtual void SetMaster(bool master) = 0;                                // 19
  virtual bool IsMaster() = 0;                                            // 20
  virtual void SetBarrierCompanion(bool companion) = 0;                   // 21
  virtual bool IsBarrierCompanion() = 0;                                  // 22
  virtual bool AddModule(IMotorModule* module) = 0;                       // 23
  virtual bool RemoveModule(IMotorModule* module) = 0;                    // 24
  virtual bool AddMover(MoverInterface* mover) = 0;                       // 25
  virtual bool RemoveMover(MoverInterface* mover) = 0;                    // 26
  virtual void AttachMoverDetection(MoverDetectionInterface* detection) = 0;  // 27
  virtual QbResult ConfigureIndexRanges() = 0;                            // 28
  virtual QbResult BindTask() = 0;                                        // 29
  // The per-cycle steps, called only from the line's own task.
  virtual void InputStep() = 0;                                           // 30
  virtual void MoverStep() = 0;                                           // 31
  virtual void OutputStep() = 0;                                          // 32
  virtual void SecondOutputStep() = 0;                                    // 33
  virtual QbResult SetPreop() = 0;                                        // 34
  virtual QbResult SetSafeop() = 0;                                       // 35
  virtual QbResult SetOp() = 0;                                           // 36
  virtual void MarkInputEnd() = 0;                                        // 37
  virtual void MarkOutputStep() = 0;                                      // 38
  // Copies the line's eight timing values (64 bytes).
  virtual void CopyTimings(double* out) = 0;                              // 39
};

// The module side of a line.
struct IoProcessingInterface {
  virtual void Destroy(uint32_t flags) = 0;                                            // 0
  virtual ProcessImageRegistry* GetProcessImageRegistry() = 0;                         // 1
  virtual bool AreModulesReady() = 0;                                                  // 2
  virtual ObjectLogger* GetLogger() = 0;                                               // 3
  virtual void SetLogger(ObjectLogger* logger) = 0;                                    // 4
  virtual SdkVector<IMotorModule*>* GetModuleList() = 0;                               // 5
  virtual ObjectRegistry* GetRegistry() = 0;                                           // 6
  virtual void SetRegistry(ObjectRegistry* registry) = 0;                              // 7
  virtual ProcessingLineInterface* GetLine() = 0;                                      // 8
  virtual void SetLine(ProcessingLineInterface* line) = 0;                             // 9
  virtual void AddModule(IMotorModule* module) = 0;                                    // 10
  virtual bool RemoveModule(IMotorModule* module) = 0;                                 // 11
  virtual void CycleInput(uint16_t taskOrdinal, const SdkVector<uint32_t>* ranges) = 0;   // 12
  virtual void CycleOutput(uint16_t taskOrdinal, const SdkVector<uint32_t>* ranges) = 0;  // 13
  // A new start-up hands the unit its modules again: it forgets every
  // module, part and area they filed in its image registry.
  virtual void ClearModules() = 0;                                                     // 14
};

// What the I/O processing unit object answers by id; the line takes the
// internal interface from it.
struct IIoProcessingUnitHandle : IBaseInterface {
  virtual IoProcessingInterface* GetProcessingInterface() = 0;  // 3
  virtual QbResult TryLockOp() = 0;                             // 4
  virtual QbResult UnlockOp() = 0;                              // 5
};

// The mover side of a line.
struct MoverProcessingInterface {
  virtual void Destroy(uint32_t flags) = 0;                                  // 0
  virtual ModulePositionTablesInterface* GetModulePositionTables() = 0;              // 1
  virtual void SetModulePositionTables(ModulePositionTablesInterface* tables) = 0;  // 2
  virtual MoverDetectionInterface* GetMoverDetection() = 0;                  // 3
  virtual void SetMoverDetection(MoverDetectionInterface* detection) = 0;    // 4
  virtual SdkVector<MoverInterface*>* GetMoverList() = 0;                    // 5
  virtual ProcessingLineInterface* GetLine() = 0;                            // 6
  virtual void SetLine(ProcessingLineInterface* line) = 0;                   // 7
  virtual void AddMover(MoverInterface* mover) = 0;                          // 8
  virtual bool RemoveMover(MoverInterface* mover) = 0;                       // 9
  virtual void CycleMovers() = 0;                                            // 10
  virtual void CycleMoverUpdates() = 0;                                      // 11
};

struct IMoverProcessingUnitHandle : IBaseInterface {
  virtual MoverProcessingInterface* GetProcessingInterface() = 0;  // 3
  virtual QbResult TryLockOp() = 0;                                // 4
  virtual QbResult UnlockOp() = 0;                                 // 5
};

}  // namespace QbIoKyr
