// A test's AMS port at the stand-in router: registers through IAmsRouter with
// a callback block of its own, keeps every message delivered to it (the
// port owns them and frees them at the end) and may answer from inside the
// callback.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "qb/QbAms.h"
#include "server/Runtime.h"

namespace routertest {

struct Delivered {
  QbAmsHeader header;
  std::vector<uint8_t> data;
};

class TestPort {
 public:
  TestPort(IAmsRouter& router, uint16_t number) : router_(router) {
    callback_.owner = this;
    callback_.deliver = &TestPort::Deliver;
    registration_.kind = QB_AMS_REGISTRATION_KIND;
    registration_.port = number;
    registration_.constant80 = QB_AMS_REGISTRATION_CONSTANT;
    registration_.parameterA = 4;
    registration_.parameterB = 1 | QB_AMS_REGISTRATION_B_BIT;
    std::strcpy(registration_.name, "TestPort");
    registration_.callback = &callback_;
    router_.GetLocalAmsAddr(&address_);
    address_.port = number;
  }
  ~TestPort() {
    if (registered_) router_.UnregisterPort(address_.port);
  }

  uint32_t Register() {
    const uint32_t value = router_.RegisterPort(&registration_);
    registered_ = value != 0;
    return value;
  }
  void Unregister() {
    router_.UnregisterPort(address_.port);
    registered_ = false;
  }
  QbAmsPortRegistration& Registration() { return registration_; }
  const QbAmsAddr& Address() const { return address_; }

  // A message from this port to target; sent through the router.
  QbResult Send(const QbAmsAddr& target, uint16_t command, uint16_t flags, uint32_t invokeId,
                const void* data = nullptr, uint32_t length = 0, uint32_t error = 0) {
    auto* m = static_cast<QbAmsHeader*>(router_.AllocMessage(sizeof(QbAmsHeader) + length, address_.port));
    if (!m) return QB_DEV_NOMEMORY;
    *m = QbAmsHeader{target, address_, command, flags, length, error, invokeId};
    if (length) std::memcpy(m + 1, data, length);
    return router_.SendMessage(m);
  }

  // Runs on every delivery, after the message is kept.
  std::function<void(TestPort&, const QbAmsHeader&)> onMessage;

  std::vector<Delivered> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  static void Deliver(void* owner, void* message) {
    auto* self = static_cast<TestPort*>(owner);
    auto* header = static_cast<QbAmsHeader*>(message);
    Delivered copy{*header, {}};
    const auto* bytes = reinterpret_cast<const uint8_t*>(header + 1);
    copy.data.assign(bytes, bytes + header->dataLength);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->messages_.push_back(std::move(copy));
    }
    if (self->onMessage) self->onMessage(*self, *header);
    self->router_.FreeMessage(message, self->address_.port);
  }

  IAmsRouter& router_;
  QbAmsPortCallback callback_{};
  QbAmsPortRegistration registration_{};
  QbAmsAddr address_{};
  bool registered_ = false;
  std::mutex mutex_;
  std::vector<Delivered> messages_;
};

inline constexpr uint16_t kRequest = QB_AMS_STATE_ADS_COMMAND;
inline constexpr uint16_t kResponse = QB_AMS_STATE_ADS_COMMAND | QB_AMS_STATE_RESPONSE;

inline uint32_t U32At(const std::vector<uint8_t>& data, size_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= data.size()) std::memcpy(&v, data.data() + offset, 4);
  return v;
}

}  // namespace routertest
