#include "core/ProcessImageRegistry.h"

#include "framework/module/DataAreaProvider.h"

namespace QbIoKyr {

namespace {

bool HasText(const char* text) { return text && text[0] != '\0'; }

bool IsBlankArea0(const AreaRecord& record) {
  return record.imageId == 0 && record.area == 0 && record.offset == 0;
}

}  // namespace

ProcessImageRegistry::ProcessImageRegistry() { sources_.Reserve(kSourceCapacity); }

ProcessImageRegistry::~ProcessImageRegistry() {
  // The entries release their image interfaces, and with them the local
  // providers, as the map destroys them.
  images_.Clear();
  SetObjectServer(nullptr);
}

ProcessImageRegistry::ImageMap& ProcessImageRegistry::GetImageMap() { return images_; }

void ProcessImageRegistry::Clear() {
  images_.Clear();
  sources_.Clear();
  areaCount_ = 0;
}

void ProcessImageRegistry::SetObjectServer(IObjectServer* server) {
  if (server) server->AddRef();
  IObjectServer* held = server_;
  server_ = server;
  if (held) held->Release();
}

ImageEntry& ProcessImageRegistry::GetOrCreateEntry(uint32_t imageId, bool local) {
  const ImageMap::InsertResult result = images_.Insert(imageId);
  ImageEntry& entry = result.node->value;
  if (result.inserted) {
    entry.imageId = imageId;
    entry.resolvedId = imageId;
    entry.local = local;
  }
  return entry;
}

ImageEntry* ProcessImageRegistry::FindEntry(uint32_t imageId) {
  const ImageMap::Position position = images_.Find(imageId);
  return position.IsEnd() ? nullptr : &position->value;
}

QbResult ProcessImageRegistry::AddModuleImages(ImageAreaSource* source, const char* name) {
  if (!source) return QB_E_POINTER;
  // An empty name given (a module without an object name) is no name: the
  // source keeps its own, or becomes the unknown module.
  if (HasText(name))
    source->SetName(name);
  else if (!HasText(source->GetName()))
    source->SetName(kDefaultSourceName);
  sources_.PushBack(source);

  const uint32_t count = source->GetAreaCount();
  areaCount_ += count;
  for (uint32_t i = 0; i < count; ++i) {
    // A source may change its flags with each record it hands out.
    const uint32_t flags = source->GetFlags();
    const bool local = (flags & kSourceLocalImage) != 0;
    AreaRecord record = source->GetArea(i);
    if (record.imageId == 0 && !local) return QB_DEV_INVALIDOID;
    ImageEntry& entry = GetOrCreateEntry(record.imageId, local);
    if (entry.local != local) return QB_DEV_INVALIDVALUE;
    if ((flags & (kSourceLocalImage | kSourceBehindArea0)) != 0 && IsBlankArea0(record))
      PlaceBehindArea0(*source, i, entry, record);
    DataAreaProvider::AddArea(entry, record);
  }
  return QB_OK;
}

// A blank record of area 0 goes behind what the image's area 0 already
// holds, so that sources sharing that area get bytes of their own. "Behind"
// is the end of the held range: an area-0 range that does not start at 0
// would otherwise overlap the record placed at its size.
void ProcessImageRegistry::PlaceBehindArea0(ImageAreaSource& source, uint32_t index, const ImageEntry& entry,
                                            AreaRecord& record) {
  const AreaRecord* area0 = DataAreaProvider::FindArea(entry, 0);
  if (!area0) return;
  // Held ranges end within 32 bits: AddArea refuses any other.
  record.offset = area0->offset + area0->size;
  source.SetArea(index, record);
}

QbResult ProcessImageRegistry::BuildProviders() {
  for (ImageMap::Position it = images_.begin(); !it.IsEnd(); ++it) {
    const QbResult result = DataAreaProvider::Build(it->value, server_);
    if (QbFailed(result)) return result;
  }
  return QB_OK;
}

QbResult ProcessImageRegistry::BuildProvidersWithFlag(bool local) {
  for (ImageMap::Position it = images_.begin(); !it.IsEnd(); ++it) {
    const QbResult result = DataAreaProvider::BuildWithFlag(it->value, server_, local);
    if (QbFailed(result)) return result;
  }
  return QB_OK;
}

void* ProcessImageRegistry::AcquireAreaPointer(const AreaRecord& record) {
  ImageEntry* entry = FindEntry(record.imageId);
  if (!entry) return nullptr;
  return DataAreaProvider::AcquireAreaPointer(*entry, record);
}

void ProcessImageRegistry::ReleaseAreaPointer(const AreaRecord& record, void** holder) {
  ImageEntry* entry = FindEntry(record.imageId);
  if (!entry) return;
  DataAreaProvider::ReleaseAreaPointer(*entry, record, holder);
}

QbResult ProcessImageRegistry::NotifyStarted() {
  for (ImageAreaSource* source : sources_) source->OnStarted(this);
  return QB_OK;
}

QbResult ProcessImageRegistry::NotifyStopped() {
  for (ImageAreaSource* source : sources_) source->OnStopped(this);
  return QB_OK;
}

}  // namespace QbIoKyr
