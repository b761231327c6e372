// An ADS client over the AMS router's TCP front on 127.0.0.1: one socket,
// requests sent with the client's own AMS address as source and the
// server's as target, responses matched to their requests by invoke id.
//
// The server is not trusted. A frame whose prefix is not {0, 32..cap}
// breaks the stream (the connection is closed: nothing behind it can be
// framed); every other frame is read whole and nothing past its end. A
// frame is dropped, and counted, when its header's data length disagrees
// with the frame, when it is a response whose invoke id is not outstanding
// (or that comes from another address or names another command), when its
// data disagree with their own length fields, or when it carries more than
// its request can get (a read's requested length, the fixed size of the
// other answers; an answer with an AMS error may carry back no more than
// the request itself held). Device notifications are parsed the same way,
// every stamp and sample inside the frame, or dropped.
//
// One thread uses a client at a time; nothing here is shared between
// clients, so the load test runs one client per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "AdsWire.h"

namespace kyrads {

struct Response {
  uint32_t invokeId = 0;
  uint16_t command = 0;
  uint32_t amsError = 0;  // the header's error code
  Bytes data;             // the ADS data behind the header
  // Read and ReadWrite answers: the result and the data behind {result, length}.
  uint32_t Result() const { return data.size() >= 4 ? Get32(data.data()) : 0xFFFFFFFFu; }
  const uint8_t* Payload() const { return data.size() > 8 ? data.data() + 8 : nullptr; }
  size_t PayloadSize() const { return data.size() > 8 ? data.size() - 8 : 0; }
};

struct NotificationSample {
  uint64_t time = 0;  // the stamp's time, 100 ns since 1601
  uint32_t handle = 0;
  Bytes bytes;
};

struct DropCounts {
  uint64_t badLength = 0;       // header data length or an inner length field disagrees
  uint64_t notOutstanding = 0;  // no request of that invoke id (or command, or peer)
  uint64_t tooLong = 0;         // more than the request can get
  uint64_t other = 0;           // not an ADS command, or a request the client does not take
  uint64_t Total() const { return badLength + notOutstanding + tooLong + other; }
};

class AdsClient {
 public:
  enum class Wait { kDone, kTimeout, kClosed };

  AdsClient(const AmsAddress& own, const AmsAddress& target);
  ~AdsClient();
  AdsClient(const AdsClient&) = delete;
  AdsClient& operator=(const AdsClient&) = delete;

  // Connects to 127.0.0.1:tcpPort within the timeout.
  bool Connect(uint16_t tcpPort, int timeoutMs, std::string* error);
  void Close();
  bool Connected() const { return fd_ >= 0; }

  // Sends a request; answerLimit is the most data bytes its answer's
  // payload may carry (a read's length; ignored for the fixed answers).
  // False when the connection is gone.
  bool Send(uint16_t command, const Bytes& data, uint32_t answerLimit, uint32_t* invokeId);
  // Waits for the answer to that invoke id; other answers that arrive
  // meanwhile are kept for their own Await, notifications for NextSample.
  Wait Await(uint32_t invokeId, int timeoutMs, Response* out);
  // Send and Await in one.
  Wait Request(uint16_t command, const Bytes& data, uint32_t answerLimit, int timeoutMs, Response* out);
  // Waits for the next answer of any outstanding request.
  Wait NextResponse(int timeoutMs, Response* out);
  // Waits for the next notification sample.
  Wait NextSample(int timeoutMs, NotificationSample* out);

  // Forgets the samples received so far; answers how many there were.
  size_t DiscardSamples() {
    const size_t n = samples_.size();
    samples_.clear();
    return n;
  }

  // Bytes as they are, for the raw mode; false when the connection is gone.
  bool SendRaw(const uint8_t* data, size_t n);
  // Reads whatever frames arrive within the timeout (for the raw mode):
  // the frames' whole bytes, prefix included.
  Wait NextRawFrame(int timeoutMs, Bytes* frame);

  const DropCounts& Drops() const { return drops_; }
  size_t Outstanding() const { return outstanding_.size(); }
  const AmsAddress& Own() const { return own_; }
  const AmsAddress& Target() const { return target_; }

 private:
  struct Pending {
    uint16_t command;
    uint32_t answerLimit;
    uint32_t requestBytes;
  };
  using Clock = std::chrono::steady_clock;

  // Reads until one whole frame is buffered, then takes it; false on
  // timeout or a closed or broken stream (kClosed in the second case).
  Wait ReadFrame(Clock::time_point deadline, Bytes* frame);
  // Sorts one whole frame into the answers or the samples, or drops it.
  void Take(const Bytes& frame);
  // Reads and takes frames until found() answers true (it has taken what
  // the caller waits for from what was sorted), the time is up or the
  // stream closes.
  template <typename Found>
  Wait TakeFramesUntil(int timeoutMs, Found found);
  bool AcceptAnswer(const Pending& pending, uint32_t amsError, const uint8_t* data, uint32_t length);
  void TakeNotification(const uint8_t* data, uint32_t length);

  AmsAddress own_;
  AmsAddress target_;
  int fd_ = -1;
  uint32_t nextInvokeId_ = 1;
  Bytes in_;           // bytes received and not yet framed
  size_t inStart_ = 0;  // where in_'s first unframed byte is
  std::unordered_map<uint32_t, Pending> outstanding_;
  std::unordered_map<uint32_t, Response> answered_;
  std::deque<uint32_t> answerOrder_;
  std::deque<NotificationSample> samples_;
  DropCounts drops_;
};

// The fixed size of each command's answer data (Read and ReadWrite: the
// 8-byte prefix before the payload).
uint32_t AnswerPrefixBytes(uint16_t command);

}  // namespace kyrads
