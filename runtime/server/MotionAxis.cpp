#include "server/MotionAxis.h"

namespace qbstandin {

MotionAxis::MotionAxis(uint32_t objectId, const char* name) : name_(name ? name : "") {
  SetIdentity(objectId, name_.c_str());
}

uint32_t MotionAxis::ObjectId() const {
  uint32_t id = 0;
  const_cast<MotionAxis*>(this)->GetObjectId(&id);
  return id;
}

QbResult MotionAxis::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IBaseInterface2 || iid == IID_IComponentObject)
    return Answer(static_cast<IComponentObject*>(this), out);
  if (iid == IID_ILinkedAxis) return Answer(static_cast<ILinkedAxis*>(this), out);
  if (iid == IID_IObjectAttach) return Answer(&attachment_, out);
  return QB_DEV_NOIFACE;
}

QbResult MotionAxis::Attachment::Attach(IBaseInterface* source) {
  std::lock_guard<std::mutex> lock(axis_.mutex_);
  axis_.events_.push_back({true, source});
  return QB_OK;
}

QbResult MotionAxis::Attachment::Detach() {
  std::lock_guard<std::mutex> lock(axis_.mutex_);
  axis_.events_.push_back({false, nullptr});
  return QB_OK;
}

std::vector<MotionAxis::AttachEvent> MotionAxis::AttachEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

size_t MotionAxis::Attached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const AttachEvent& e : events_) {
    if (e.attach) ++n;
    else if (n) --n;
  }
  return n;
}

}  // namespace qbstandin
