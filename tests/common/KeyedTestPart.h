// A part that answers a secondary key: the track model's part with a class
// of its own, a set length and the secondary-key record of a motion-control
// track object, which it looks up at the object server as a part of the
// newer generation does.
#pragma once

#include <cstdint>

#include "framework/object/ObjectMemory.h"
#include "qb/QbGuids.h"
#include "qb/QbMotion.h"
#include "track/Part.h"

namespace commontest {

inline constexpr QbGuid kKeyedTestPartClass = QbMakeGuid("{2C7E4B19-5D3A-4F68-9B21-0E4D6C8A7F35}");

class KeyedTestPart final : public QbIoKyr::Core::Part {
 public:
  KeyedTestPart() : Part(kKeyedTestPartClass) {}
  ~KeyedTestPart() { DropTrack(); }
  void Destroy(uint32_t flags) override { QbIoKyr::DestroyComponentObject(this, flags); }

  const uint32_t* GetSecondaryKey() override { return &record.key; }
  double GetLength() override { return length; }

  // The key and, when the object answers them, its two interfaces.
  void BindTrack(IObjectServer& server, uint32_t trackObjectId) {
    DropTrack();
    record.key = trackObjectId;
    void* found = nullptr;
    if (QbSucceeded(server.GetObjectInterface(trackObjectId, IID_IMcTrack, &found)))
      record.conversion = static_cast<IMcTrack*>(found);
    found = nullptr;
    if (QbSucceeded(server.GetObjectInterface(trackObjectId, IID_IComponentObject, &found)))
      record.object = static_cast<IComponentObject*>(found);
  }
  void DropTrack() {
    if (record.conversion) record.conversion->Release();
    if (record.object) record.object->Release();
    record = {};
  }

  QbIoKyr::Core::SecondaryKeyRecord record{};
  double length = 0.0;
};

}  // namespace commontest
