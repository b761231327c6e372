/*
 * Keeps a packed table of id and sink pairs and delivers a notification to the sinks that match
 * its id. Subscribe and Unsubscribe edit the table under the mutex, and Fire copies the matching
 * sinks under the same mutex, then calls them after letting it go. That order matters because the
 * mutex is not recursive: a sink that calls back into the service would otherwise block on it.
 */
#include "server/Notification.h"

namespace qbstandin {

QbResult NotificationService::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (iid == IID_IBaseInterface || iid == IID_IRuntimeNotificationService)
    return Answer<IRuntimeNotificationService>(this, out);
  return QB_E_NOINTERFACE;
}

QbResult NotificationService::Subscribe(uint32_t notificationId, IRuntimeNotificationSink* sink) {
  if (!sink) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = 0; i < count_; ++i)
    if (subscriptions_[i].id == notificationId && subscriptions_[i].sink == sink) return QB_S_IGNORED;
  if (count_ == kMaxSubscriptions) return QB_DEV_NOMEMORY;
  sink->AddRef();
  subscriptions_[count_++] = Subscription{notificationId, sink};
  return QB_OK;
}

QbResult NotificationService::Unsubscribe(uint32_t notificationId, IRuntimeNotificationSink* sink) {
  if (!sink) return QB_E_POINTER;
  IRuntimeNotificationSink* removed = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < count_; ++i) {
      if (subscriptions_[i].id != notificationId || subscriptions_[i].sink != sink) continue;
      removed = sink;
      // Closes the gap so that the live entries stay packed below count_, in subscription order:
      // removing entry 1 of 4 moves entries 2 and 3 down to 1 and 2.
      for (uint32_t j = i + 1; j < count_; ++j) subscriptions_[j - 1] = subscriptions_[j];
      --count_;
      break;
    }
  }
  if (!removed) return QB_DEV_INVALIDVALUE;
  // Released after the lock is gone, as this may be the sink's last reference and its cleanup may
  // call the service.
  removed->Release();
  return QB_OK;
}

uint32_t NotificationService::Fire(uint32_t notificationId, void* data) {
  // Cannot overflow, since Subscribe never lets count_ pass kMaxSubscriptions.
  IRuntimeNotificationSink* sinks[kMaxSubscriptions];
  uint32_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < count_; ++i) {
      if (subscriptions_[i].id != notificationId) continue;
      sinks[n] = subscriptions_[i].sink;
      sinks[n++]->AddRef();  // the sink may unsubscribe during its call
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    sinks[i]->OnRuntimeNotification(notificationId, data);
    sinks[i]->Release();
  }
  return n;
}

uint32_t NotificationService::SubscriptionCount(uint32_t notificationId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count_; ++i) n += subscriptions_[i].id == notificationId;
  return n;
}

}  // namespace qbstandin
