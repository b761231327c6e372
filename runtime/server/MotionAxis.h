// The stand-in's motion axis: the runtime object that is a controller's (or
// a software drive's) parent and sends it setpoints. Here it answers
// ILinkedAxis, so that a child learns its axis number (bits 4-15 of the
// axis's object id), and IObjectAttach, through which it records who
// attached and detached. Registered at the object server by whoever makes
// it; its reference count is kept for tests and never frees it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qb/QbMotion.h"
#include "server/RuntimeObjectBase.h"

namespace qbstandin {

class MotionAxis final : public RuntimeObjectBase, public ILinkedAxis {
 public:
  MotionAxis(uint32_t objectId, const char* name);
  MotionAxis(const MotionAxis&) = delete;
  MotionAxis& operator=(const MotionAxis&) = delete;

  uint32_t AddRef() override { return refs.Add(); }
  // {00000001}, {00000002}, {00000012}, ILinkedAxis and IObjectAttach.
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }

  uint32_t AxisNumber() const { return (ObjectId() >> 4) & 0xFFF; }
  uint32_t ObjectId() const;

  struct AttachEvent {
    bool attach;               // false: detach
    IBaseInterface* source;    // the attaching object (none for a detach)
  };
  std::vector<AttachEvent> AttachEvents() const;
  // Objects attached and not detached since.
  size_t Attached() const;

  RefCount refs;

 private:
  class Attachment final : public IObjectAttach {
   public:
    explicit Attachment(MotionAxis& axis) : axis_(axis) {}
    uint32_t AddRef() override { return axis_.AddRef(); }
    QbResult QueryInterface(const QbGuid& iid, void** out) override { return axis_.QueryInterface(iid, out); }
    uint32_t Release() override { return axis_.Release(); }
    QbResult Attach(IBaseInterface* source) override;
    QbResult Detach() override;

   private:
    MotionAxis& axis_;
  };

  std::string name_;
  Attachment attachment_{*this};
  mutable std::mutex mutex_;
  std::vector<AttachEvent> events_;
};

}  // namespace qbstandin
