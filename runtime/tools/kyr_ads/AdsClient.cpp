/*
 * Turns requests into frames on one loopback TCP socket and sorts the frames that come back into
 * answers and notification samples. Send notes a request in outstanding_, and the waiting calls do
 * the receiving themselves: TakeFramesUntil checks what is already sorted, cuts one frame out of
 * in_ with ReadFrame, hands it to Take and starts over. Take moves an accepted answer from
 * outstanding_ to answered_ or queues samples, so what one wait does not look for stays there for
 * a later one. A framing or socket error closes the descriptor, and sending then fails until
 * Connect succeeds again.
 */
#include "AdsClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kyrads {

// The sizes include the 4-byte result code, so the 8 of ReadState are the result and two 16-bit
// states. An unlisted command gives 0.
uint32_t AnswerPrefixBytes(uint16_t command) {
  switch (command) {
    case kCmdReadDeviceInfo: return 24;
    case kCmdRead: return 8;
    case kCmdWrite: return 4;
    case kCmdReadState: return 8;
    case kCmdWriteControl: return 4;
    case kCmdAddNotification: return 8;
    case kCmdDeleteNotification: return 4;
    case kCmdReadWrite: return 8;
    default: return 0;
  }
}

namespace {
bool CarriesPayload(uint16_t command) { return command == kCmdRead || command == kCmdReadWrite; }

NetId NetIdAt(const uint8_t* p) {
  NetId id;
  std::memcpy(id.b, p, 6);
  return id;
}
}  // namespace

AdsClient::AdsClient(const AmsAddress& own, const AmsAddress& target) : own_(own), target_(target) {}

AdsClient::~AdsClient() { Close(); }

bool AdsClient::Connect(uint16_t tcpPort, int timeoutMs, std::string* error) {
  Close();
  // Non-blocking during the connect, so that the poll below can bound it by timeoutMs.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(tcpPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    r = ::poll(&p, 1, timeoutMs);
    // A writable socket says that the attempt has ended, not that it succeeded; SO_ERROR holds the
    // outcome. It goes back into errno so that the check below reports immediate and delayed
    // failures alike.
    int soError = 0;
    socklen_t size = sizeof soError;
    if (r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) == 0 && soError == 0)
      r = 0;
    else {
      errno = r == 0 ? ETIMEDOUT : (soError ? soError : errno);
      r = -1;
    }
  }
  if (r != 0) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Back to blocking sends; reads wait in poll with their deadline.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  fd_ = fd;
  // Bytes left from an earlier connection would otherwise be read as the start of the new stream.
  in_.clear();
  inStart_ = 0;
  return true;
}

void AdsClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AdsClient::SendRaw(const uint8_t* data, size_t n) {
  if (fd_ < 0) return false;
  while (n > 0) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // process. A send may take part of the bytes, hence the loop; after a failure half a frame may
    // be out, so the connection is given up.
    const ssize_t put = ::send(fd_, data, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      Close();
      return false;
    }
    data += put;
    n -= size_t(put);
  }
  return true;
}

bool AdsClient::Send(uint16_t command, const Bytes& data, uint32_t answerLimit, uint32_t* invokeId) {
  const uint32_t id = nextInvokeId_++;
  // Id 0 is skipped when the counter wraps after 0xFFFFFFFF.
  if (nextInvokeId_ == 0) nextInvokeId_ = 1;
  const Bytes frame = BuildFrame(target_, own_, command, kStateAdsCommand, 0, id, data.data(), uint32_t(data.size()));
  if (!SendRaw(frame.data(), frame.size())) return false;
  // Recording after the send loses no answer, because frames are read by a later wait on the same
  // thread.
  outstanding_[id] = Pending{command, answerLimit, uint32_t(data.size())};
  if (invokeId) *invokeId = id;
  return true;
}

// Buffered bytes are looked at before the clock and the socket, so a frame that is already
// complete is handed out even when the deadline has passed or the connection is closed.
AdsClient::Wait AdsClient::ReadFrame(Clock::time_point deadline, Bytes* frame) {
  for (;;) {
    const size_t buffered = in_.size() - inStart_;
    if (buffered >= kFramePrefixBytes) {
      const uint8_t* p = in_.data() + inStart_;
      const uint32_t length = Get32(p + 2);
      if (Get16(p) != 0 || length < kAmsHeaderBytes || length > kMaxFrameBytes) {
        // Nothing behind a prefix like this can be framed.
        ++drops_.badLength;
        Close();
        return Wait::kClosed;
      }
      // The length field leaves out the prefix: a read answer with 4 payload bytes says 32 + 8 + 4
      // = 44 and takes 50 bytes here.
      const size_t whole = kFramePrefixBytes + length;
      if (buffered >= whole) {
        frame->assign(p, p + whole);
        inStart_ += whole;
        if (inStart_ == in_.size()) {
          in_.clear();
          inStart_ = 0;
        }
        return Wait::kDone;
      }
    }
    if (fd_ < 0) return Wait::kClosed;
    // Whole milliseconds, rounded down: with less than one left the wait counts as over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::kTimeout;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(std::min<long long>(left, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Wait::kTimeout;
    // Dropping the consumed front once it is at least half the buffer keeps the cost low, since no
    // more bytes move than are removed.
    if (inStart_ > 0 && inStart_ * 2 >= in_.size()) {
      in_.erase(in_.begin(), in_.begin() + long(inStart_));
      inStart_ = 0;
    }
    const size_t old = in_.size();
    in_.resize(old + 65536);
    const ssize_t got = ::recv(fd_, in_.data() + old, 65536, 0);
    in_.resize(old + size_t(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      Close();
      return Wait::kClosed;
    }
  }
}

// Checks an answer's size against its request, so that callers may read the fixed fields without
// checking again when amsError is 0.
bool AdsClient::AcceptAnswer(const Pending& pending, uint32_t amsError, const uint8_t* data, uint32_t length) {
  const uint64_t prefix = AnswerPrefixBytes(pending.command);
  if (amsError != 0) {
    // A request turned into its own answer carries its data back.
    const uint64_t limit = std::max<uint64_t>(prefix + (CarriesPayload(pending.command) ? pending.answerLimit : 0),
                                              pending.requestBytes);
    if (length > limit) {
      ++drops_.tooLong;
      return false;
    }
    return true;
  }
  if (length < prefix) {
    ++drops_.badLength;
    return false;
  }
  if (!CarriesPayload(pending.command)) {
    if (length > prefix) {
      ++drops_.tooLong;
      return false;
    }
    return true;
  }
  // For a read of 4 bytes, a 12-byte answer with inner length 4 passes (8 + 4 = 12); inner length
  // 5 in those 12 bytes counts as badLength.
  const uint64_t inner = Get32(data + 4);
  if (prefix + inner != length) {
    ++drops_.badLength;
    return false;
  }
  if (inner > pending.answerLimit) {
    ++drops_.tooLong;
    return false;
  }
  return true;
}

// The first field counts the bytes after itself: one stamp with one 4-byte sample takes 8 + 12 + 8
// + 4 = 32 bytes and says 28.
void AdsClient::TakeNotification(const uint8_t* data, uint32_t length) {
  const auto bad = [this] { ++drops_.badLength; };
  if (length < 8 || uint64_t(Get32(data)) + 4 != length) return bad();
  const uint32_t stamps = Get32(data + 4);
  // Samples gather here first, so a notification that turns out malformed halfway leaves none of
  // them in samples_.
  std::vector<NotificationSample> found;
  size_t at = 8;
  for (uint32_t s = 0; s < stamps; ++s) {
    // Each step checks before it advances, so at stays within length and this subtraction cannot
    // wrap.
    if (length - at < 12) return bad();
    const uint64_t time = Get64(data + at);
    const uint32_t count = Get32(data + at + 8);
    at += 12;
    for (uint32_t i = 0; i < count; ++i) {
      if (length - at < 8) return bad();
      NotificationSample sample;
      sample.time = time;
      sample.handle = Get32(data + at);
      const uint32_t size = Get32(data + at + 4);
      at += 8;
      if (length - at < size) return bad();
      sample.bytes.assign(data + at, data + at + size);
      at += size;
      found.push_back(std::move(sample));
    }
  }
  if (at != length) return bad();
  for (NotificationSample& sample : found) samples_.push_back(std::move(sample));
}

void AdsClient::Take(const Bytes& frame) {
  const uint8_t* h = frame.data() + kFramePrefixBytes;
  // Cannot wrap, because ReadFrame hands out no frame shorter than prefix and header.
  const uint32_t length = uint32_t(frame.size() - kFramePrefixBytes - kAmsHeaderBytes);
  if (Get32(h + kHdrDataLength) != length) {
    ++drops_.badLength;
    return;
  }
  const uint16_t flags = Get16(h + kHdrStateFlags);
  const uint16_t command = Get16(h + kHdrCommand);
  const uint8_t* data = h + kAmsHeaderBytes;
  const AmsAddress to{NetIdAt(h + kHdrTargetNetId), Get16(h + kHdrTargetPort)};
  const AmsAddress from{NetIdAt(h + kHdrSourceNetId), Get16(h + kHdrSourcePort)};
  if (!(flags & kStateAdsCommand)) {
    ++drops_.other;
    return;
  }
  if (!(flags & kStateResponse)) {
    if (command == kCmdDeviceNotification && to == own_ && from == target_)
      TakeNotification(data, length);
    else
      ++drops_.other;
    return;
  }
  const uint32_t invokeId = Get32(h + kHdrInvokeId);
  const auto it = outstanding_.find(invokeId);
  if (it == outstanding_.end() || it->second.command != command || !(to == own_) || !(from == target_)) {
    ++drops_.notOutstanding;
    return;
  }
  const uint32_t amsError = Get32(h + kHdrErrorCode);
  // A refused answer leaves its request outstanding, so a proper one can still match later.
  if (!AcceptAnswer(it->second, amsError, data, length)) return;
  outstanding_.erase(it);
  Response response;
  response.invokeId = invokeId;
  response.command = command;
  response.amsError = amsError;
  response.data.assign(data, data + length);
  answered_[invokeId] = std::move(response);
  answerOrder_.push_back(invokeId);
}

// found() runs before the first read, so an answer or sample sorted during an earlier wait is
// returned without touching the socket.
template <typename Found>
AdsClient::Wait AdsClient::TakeFramesUntil(int timeoutMs, Found found) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (found()) return Wait::kDone;
    Bytes frame;
    const Wait w = ReadFrame(deadline, &frame);
    if (w != Wait::kDone) return w;
    Take(frame);
  }
}

AdsClient::Wait AdsClient::Await(uint32_t invokeId, int timeoutMs, Response* out) {
  return TakeFramesUntil(timeoutMs, [&] {
    const auto it = answered_.find(invokeId);
    if (it == answered_.end()) return false;
    *out = std::move(it->second);
    answered_.erase(it);
    return true;
  });
}

AdsClient::Wait AdsClient::Request(uint16_t command, const Bytes& data, uint32_t answerLimit, int timeoutMs,
                                   Response* out) {
  uint32_t id = 0;
  if (!Send(command, data, answerLimit, &id)) return Wait::kClosed;
  return Await(id, timeoutMs, out);
}

AdsClient::Wait AdsClient::NextResponse(int timeoutMs, Response* out) {
  return TakeFramesUntil(timeoutMs, [&] {
    while (!answerOrder_.empty()) {
      const uint32_t id = answerOrder_.front();
      answerOrder_.pop_front();
      const auto it = answered_.find(id);
      if (it == answered_.end()) continue;  // taken by Await already
      *out = std::move(it->second);
      answered_.erase(it);
      return true;
    }
    return false;
  });
}

AdsClient::Wait AdsClient::NextSample(int timeoutMs, NotificationSample* out) {
  return TakeFramesUntil(timeoutMs, [&] {
    if (samples_.empty()) return false;
    *out = std::move(samples_.front());
    samples_.pop_front();
    return true;
  });
}

// Skips Take: the frame is neither matched to a request nor sorted.
AdsClient::Wait AdsClient::NextRawFrame(int timeoutMs, Bytes* frame) {
  return ReadFrame(Clock::now() + std::chrono::milliseconds(timeoutMs), frame);
}

}  // namespace kyrads
