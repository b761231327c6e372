// The runtime notification service {01000200}, answered by the object server.
// Sinks subscribe per notification id; the stand-in fires a notification when
// a test or the host asks for it.
#pragma once

#include <cstdint>
#include <mutex>

#include "qb/QbInterfaces.h"
#include "server/RefCounted.h"

namespace qbstandin {

class NotificationService final : public IRuntimeNotificationService {
 public:
  static constexpr uint32_t kMaxSubscriptions = 32;

  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return refs.Drop(); }

  // The service holds a reference to each subscribed sink. A second
  // subscription of the same sink to the same id is accepted and ignored.
  QbResult Subscribe(uint32_t notificationId, IRuntimeNotificationSink* sink) override;
  QbResult Unsubscribe(uint32_t notificationId, IRuntimeNotificationSink* sink) override;

  // --- stand-in side -----------------------------------------------------------
  // Calls every sink subscribed to the id, on the calling thread, and answers
  // how many were called. A sink may unsubscribe from inside its call.
  uint32_t Fire(uint32_t notificationId, void* data = nullptr);
  uint32_t SubscriptionCount(uint32_t notificationId) const;

  RefCount refs;

 private:
  struct Subscription {
    uint32_t id;
    IRuntimeNotificationSink* sink;
  };
  mutable std::mutex mutex_;
  Subscription subscriptions_[kMaxSubscriptions] = {};
  uint32_t count_ = 0;
};

}  // namespace qbstandin
