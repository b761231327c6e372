// An ADS endpoint for counting the allocations of the code that drives it.
// The stand-in master records and copies as it answers; this one answers
// CoE content and detection statuses set up beforehand, keeps one answer in
// flight, and records the requests into room reserved beforehand, so that
// serving allocates nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qb/QbEtherCat.h"

namespace ecattest {

// Holds a single answer slot. AdsRead or AdsWrite fills it, FetchAnswer copies the content into
// the reader's buffer, and ReleaseAnswer empties it; until then another send is refused. Content
// is looked up by NetId and index offset alone, so port and index group are recorded but do not
// affect the answer.
class QuietAds final : public ITaskAds {
 public:
  static constexpr uint16_t kPort = 0x8001;

  struct Request {
    std::array<uint8_t, 6> netId{};
    uint16_t targetPort = 0;
    uint32_t indexGroup = 0;
    uint32_t indexOffset = 0;
    uint32_t length = 0;
    bool write = false;
  };

  explicit QuietAds(size_t requestRoom) { requests_.reserve(requestRoom); }

  // Content of the device's CoE objects, by the index offset it is read with.
  void SetContent(const std::array<uint8_t, 6>& netId, uint32_t indexOffset, std::vector<uint8_t> bytes) {
    // Adds an entry and never replaces one, so repeated calls for the same offset form a sequence.
    // Call it only while no answer is in flight: growing the vector may move the entry that the
    // answer points to.
    contents_.push_back(Content{netId, indexOffset, std::move(bytes)});
  }
  // Sets the count object and the list object together so that they agree. Addresses {5, 7, 9}
  // give 3, 0, 0, 0 for the count and 3, 0, 5, 0, 7, 0, 9, 0 for the list.
  void SetModuleAddresses(const std::array<uint8_t, 6>& netId, const std::vector<uint16_t>& addresses) {
    std::vector<uint8_t> whole;
    PutU16(whole, uint16_t(addresses.size()));
    for (uint16_t address : addresses) PutU16(whole, address);
    SetContent(netId, 0xF0200000, {uint8_t(addresses.size()), uint8_t(addresses.size() >> 8), 0, 0});
    SetContent(netId, 0xF0200100, std::move(whole));
  }
  void SetModuleInfo(const std::array<uint8_t, 6>& netId, uint32_t position, uint16_t first,
                     const std::array<uint32_t, 4>& identity, uint16_t second) {
    std::vector<uint8_t> bytes;
    PutU16(bytes, 7);
    PutU16(bytes, first);
    // Each 32-bit value goes out low word first, which with PutU16 makes it little-endian. The
    // whole comes to 2 + 2 + 4 * 4 + 2 = 22 bytes.
    for (uint32_t value : identity) {
      PutU16(bytes, uint16_t(value));
      PutU16(bytes, uint16_t(value >> 16));
    }
    PutU16(bytes, second);
    SetContent(netId, (0x9000u + position) << 16 | 0x100u, std::move(bytes));
  }
  // Answered in turn, the last one for good.
  void SetDetectionStatus(const std::array<uint8_t, 6>& netId, const std::vector<uint8_t>& statuses) {
    // One entry for each status; Find hands them out in this order, so {2, 2, 1} is read as 2, 2,
    // 1 and then 1 again.
    for (uint8_t status : statuses) SetContent(netId, kStatusOffset, {status});
  }

  const std::vector<Request>& Requests() const { return requests_; }
  // More requests came than there was room for.
  bool Overflowed() const { return overflowed_; }

  uint32_t AddRef() override { return ++references_; }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IBaseInterface) && !(iid == IID_ITaskAds)) return QB_E_NOINTERFACE;
    AddRef();
    *out = static_cast<ITaskAds*>(this);
    return QB_OK;
  }
  // Only counts and never deletes, because the tests keep this object on the stack.
  uint32_t Release() override { return --references_; }

  QbResult GetAdsPort(uint16_t* port) override {
    *port = kPort;
    return QB_OK;
  }
  QbResult AdsRead(uint16_t port, uint32_t, const QbAmsAddr& target, uint32_t indexGroup,
                   uint32_t indexOffset, uint32_t length, void* buffer) override {
    // A refused send is neither recorded nor does it use up a content entry.
    if (port != kPort || answer_.inFlight) return QB_DEV_INVALIDVALUE;
    Record(target, indexGroup, indexOffset, length, false);
    // The content is chosen at sending, which already marks it as served. The buffer is kept and
    // filled in FetchAnswer, so it must stay valid until then.
    answer_ = Answer{true, buffer, length, Find(target, indexOffset)};
    return QB_OK;
  }
  QbResult AdsWrite(uint16_t port, uint32_t, const QbAmsAddr& target, uint32_t indexGroup,
                    uint32_t indexOffset, uint32_t length, const void*) override {
    if (port != kPort || answer_.inFlight) return QB_DEV_INVALIDVALUE;
    Record(target, indexGroup, indexOffset, length, true);
    // With neither buffer nor content, a write is answered with code 0 and length 0; its payload
    // is not looked at.
    answer_ = Answer{true, nullptr, 0, nullptr};
    return QB_OK;
  }
  QbResult FetchAnswer(uint16_t port, uint32_t* code, uint32_t* length) override {
    if (port != kPort || !answer_.inFlight) return QB_DEV_PENDING;
    // A read without matching content still returns QB_OK, with the error in the answer's code.
    const bool missing = answer_.buffer && !answer_.content;
    *code = missing ? 0x0710 : 0;
    *length = 0;
    if (answer_.content) {
      const std::vector<uint8_t>& bytes = answer_.content->bytes;
      // Copies no more than was asked for, but the length below is the content's full size, so a
      // reader can tell that it did not get everything.
      std::memcpy(answer_.buffer, bytes.data(), std::min<size_t>(bytes.size(), answer_.asked));
      *length = uint32_t(bytes.size());
    }
    return QB_OK;
  }
  QbResult ReleaseAnswer(uint16_t port) override {
    if (port != kPort || !answer_.inFlight) return QB_DEV_NOTFOUND;
    answer_ = Answer{};
    return QB_OK;
  }

 private:
  static constexpr uint32_t kStatusOffset = 0xF0020002;

  struct Content {
    std::array<uint8_t, 6> netId;
    uint32_t indexOffset;
    std::vector<uint8_t> bytes;
    bool served = false;
  };
  struct Answer {
    bool inFlight = false;
    void* buffer = nullptr;
    uint32_t asked = 0;
    Content* content = nullptr;
  };

  static void PutU16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(uint8_t(value));
    bytes.push_back(uint8_t(value >> 8));
  }

  void Record(const QbAmsAddr& target, uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
              bool write) {
    // Comparing with the capacity keeps push_back from ever allocating. A request beyond it goes
    // unrecorded but is still answered, so the caller's sequence runs on.
    if (requests_.size() == requests_.capacity()) {
      overflowed_ = true;
      return;
    }
    Request request;
    std::memcpy(request.netId.data(), target.netId, 6);
    request.targetPort = target.port;
    request.indexGroup = indexGroup;
    request.indexOffset = indexOffset;
    request.length = length;
    request.write = write;
    requests_.push_back(request);
  }

  // The first entry not yet served; the last matching one once all are.
  Content* Find(const QbAmsAddr& target, uint32_t indexOffset) {
    Content* last = nullptr;
    for (Content& content : contents_) {
      if (content.indexOffset != indexOffset || std::memcmp(content.netId.data(), target.netId, 6) != 0)
        continue;
      if (!content.served) {
        content.served = true;
        return &content;
      }
      last = &content;
    }
    // Null when nothing matches at all, which FetchAnswer turns into an error code.
    return last;
  }

  std::vector<Content> contents_;
  std::vector<Request> requests_;
  Answer answer_;
  bool overflowed_ = false;
  uint32_t references_ = 0;
};

}  // namespace ecattest
