/*
 * Sizes the read buffers from the lists given at start-up and later refills them in place. The
 * module list is copied along with its arrays, so each module fill can walk the copy and write
 * entry i for module i without a bounds check of its own. InitializeParts has to run before
 * BindParts, because the parts are handed addresses inside the sized record array.
 */
#include "core/RepositoryObjectTable.h"

#include <cstring>

namespace QbIoKyr {

namespace {
template <typename T>
void CopyList(SdkVector<T>& to, const SdkVector<T>& from) {
  to.Clear();
  to.Reserve(from.Size());
  for (const T& entry : from) to.PushBack(entry);
}

template <typename T>
void ResizeZeroed(SdkVector<T>& array, uint64_t n) {
  // Emptied first, so that Resize builds each entry anew and no value of an earlier start-up
  // remains.
  array.Clear();
  array.Resize(n);
}
}  // namespace

void RepositoryObjectTable::InitializeModules(const SdkVector<IMotorModule*>& modules) {
  ResizeZeroed(moduleDriveValues_, modules.Size());
  ResizeZeroed(moduleWordsA_, modules.Size());
  ResizeZeroed(moduleWordsB_, modules.Size());
  CopyList(modules_, modules);
}

void RepositoryObjectTable::InitializeMovers(const SdkVector<MoverInterface*>& movers) {
  CopyList(movers_, movers);
  ResizeZeroed(moverRecords_, movers.Size());
}

void RepositoryObjectTable::InitializeParts(const SdkVector<PartInterface*>& parts) {
  ResizeZeroed(partRecords_, parts.Size());
}

void RepositoryObjectTable::BindParts(const SdkVector<PartInterface*>& parts) {
  for (uint64_t i = 0; i < parts.Size() && i < partRecords_.Size(); ++i) {
    if (parts[i]) parts[i]->BindRecord(&partRecords_[i]);
  }
}

void RepositoryObjectTable::FillModuleDriveValues() {
  for (uint64_t i = 0; i < modules_.Size(); ++i) {
    // An empty entry or a missing reader writes 0, so an older value does not linger in the block.
    moduleDriveValues_[i] = readDriveValue_ && modules_[i] ? readDriveValue_(modules_[i]) : 0;
  }
}

void RepositoryObjectTable::FillModuleWordsA() {
  for (uint64_t i = 0; i < modules_.Size(); ++i) {
    moduleWordsA_[i] = modules_[i] ? modules_[i]->GetDriveControlWord() : 0;
  }
}

void RepositoryObjectTable::FillModuleWordsB() {
  for (uint64_t i = 0; i < modules_.Size(); ++i) {
    moduleWordsB_[i] = modules_[i] ? modules_[i]->GetDriveStatusWord() : 0;
  }
}

void RepositoryObjectTable::FillMoverRecords() {
  if (!moverRecords_.Empty()) std::memset(moverRecords_.Data(), 0, moverRecords_.Size() * sizeof(MoverObjectRecord));
}

}  // namespace QbIoKyr
