/*
 * Moves messages between ports, routes and two built-in services, and tracks the memory they live
 * in. SendMessage checks the header against the size the block was allocated with, then Route
 * picks the way out: a service, a registered port, a remote route or an error answer. Service
 * answers and error answers go into one queue, whose worker thread feeds them back through Route.
 * Ports, routes, message memory and the queue each have their own lock, and no port callback runs
 * under one of them. Log messages are decoded by walking the format text and the packed argument
 * bytes side by side.
 */
#include "server/AmsRouter.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qb/AllocationCounter.h"
#include "qb/QbOsSys.h"

namespace qbstandin {

namespace {

// In front of every message block: the capacity the block was asked with.
struct BlockPrefix {
  // The size the caller asked for, without this prefix. CapacityOf reads it back, and SendMessage
  // measures the header's dataLength against it.
  uint32_t capacity;
  uint32_t reserved;
  uint64_t reserved2;
};
// The message pointer lies exactly this far behind the block start. AllocMessage adds the
// distance, and FreeMessage and the destructor subtract it, so a 16-byte aligned block also gives
// a 16-byte aligned message.
static_assert(sizeof(BlockPrefix) == 16);

constexpr uint16_t kCommandRead = 2;
constexpr uint16_t kCommandWrite = 3;
constexpr uint16_t kCommandDeviceNotification = 8;
constexpr uint32_t kServiceGroup = 4;

constexpr uint32_t kAdsNotSupported = 0x701;
constexpr uint32_t kAdsInvalidGroup = 0x702;
constexpr uint32_t kAdsInvalidSize = 0x705;
constexpr uint32_t kAdsInvalidValue = 0x706;
constexpr uint32_t kAdsOutOfMemory = 0x70A;

// Size of the fixed fields in front of the format text. DecodeLogRecord reads its last fixed
// field, the 16-byte name, from offset 28 to 43, and the format starts at 48.
constexpr uint32_t kLogRecordHead = 48;

// Deliveries running on this thread, innermost last: a port that
// unregisters from inside its own callback does not wait for itself.
constexpr int kMaxTrackedDeliveries = 64;
thread_local const void* t_delivering[kMaxTrackedDeliveries];
// Nesting depth, which keeps counting past the array size so that each increment in DeliverToPort
// has its matching decrement. Reads and writes of the array are bounded separately.
thread_local int t_deliveringCount = 0;

bool IsRequest(const QbAmsHeader& h) { return (h.stateFlags & QB_AMS_STATE_RESPONSE) == 0; }
bool IsAdsRequest(const QbAmsHeader& h) { return IsRequest(h) && (h.stateFlags & QB_AMS_STATE_ADS_COMMAND) != 0; }

// Copied with memcpy because the value can start at any byte, for example right behind a string in
// a log record. The bytes are taken in the host's order.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t ReadU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The text is cut at 511 characters. The attribute lets the compiler check the arguments against
// the format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Reads the entries of a log record by its format, the way the record's
// builder wrote them, and puts them into the text.
class LogDecoder {
 public:
  LogDecoder(const uint8_t* entries, size_t size) : p_(entries), end_(entries + size) {}

  // Walks the format once and takes argument bytes in the same order. Format "n=%04d %s" with the
  // entries 07 00 00 00 'o' 'k' 00 gives the text "n=0007 ok" and the arguments "7" and "ok".
  // False means the bytes do not fit the format; out may then be partly filled, and ServeLog
  // throws it away.
  bool Decode(const std::string& format, AdsLogEntry& out) {
    const size_t n = format.size();
    uint32_t conversions = 0;
    for (size_t i = 0; i < n; ++i) {
      // More than 16 conversions: the builder stopped collecting there.
      if (format[i] != '%' || conversions > 16) {
        out.text += format[i];
        continue;
      }
      size_t j = i + 1;
      std::string flags;
      std::vector<uint32_t> stars;
      bool plain = false;  // flags printf must not see (positional arguments and such)
      // Collects everything between '%' and the conversion letter. A comma or a second '%' also
      // ends the run and is then looked at as the conversion.
      while (j < n && !std::isalpha(static_cast<unsigned char>(format[j])) && format[j] != '%' &&
             format[j] != ',') {
        // A star takes its own 32-bit entry ahead of the value and counts as a conversion. "%*d"
        // with the entries 6 and 42 yields the arguments "6" and "42" and the text "42" padded to
        // six characters.
        if (format[j] == '*') {
          uint32_t v;
          if (!Take32(v)) return false;
          stars.push_back(v);
          out.arguments.push_back(std::to_string(static_cast<int32_t>(v)));
          ++conversions;
          flags += '*';
        } else if (std::strchr("-+ #0123456789.", format[j])) {
          flags += format[j];
        } else {
          plain = true;
        }
        ++j;
      }
      // The format ended inside a conversion, as in "100%", so the whole record is refused.
      if (j >= n) return false;
      bool ll = false;
      // A single 'l' changes nothing: "%ld" still takes 4 bytes. Only "ll" selects an 8-byte
      // entry. The modifier is skipped only when a character follows it, so j stays inside the
      // format.
      if (format[j] == 'l' && j + 1 < n) {
        ++j;
        if (format[j] == 'l' && j + 1 < n) {
          ++j;
          ll = true;
        }
      }
      const char conversion = format[j];
      // The outer loop goes on behind the conversion letter.
      i = j;
      // Render can pass on two stars at the most; with more, the bare argument text is used.
      if (stars.size() > 2) plain = true;
      std::string piece;
      std::string argument;
      switch (conversion) {
        case '%':
          out.text += '%';
          // Continues the outer loop, so "%%" takes no entry, adds no argument and is not counted
          // as a conversion.
          continue;
        case 's':
        case 'a': {
          if (ll) return false;
          // The search is bounded by the end of the entries, so a string without its terminator
          // fails the record instead of being read past the end.
          const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(p_, 0, size_t(end_ - p_)));
          if (!zero) return false;
          argument.assign(reinterpret_cast<const char*>(p_), size_t(zero - p_));
          p_ = zero + 1;
          // Both 's' and 'a' carry a zero-terminated string, so both are rendered with "s"; 'a'
          // does not mean a hexadecimal float here.
          piece = plain ? argument : Render(flags, stars, "s", argument.c_str());
          break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c': {
          // Only i, u, x and X may be 64 bits wide. Any other letter of this group behind "ll",
          // such as "%lld", fails the record.
          const bool wide = ll && std::strchr("iuxX", conversion);
          if (ll && !wide) return false;
          if (wide) {
            uint64_t v;
            if (!Take64(v)) return false;
            const bool isSigned = conversion == 'i';
            argument = isSigned ? std::to_string(static_cast<int64_t>(v)) : std::to_string(v);
            const std::string spec = std::string("ll") + conversion;
            // The value is cast to exactly the type the rebuilt format names, since a mismatch in
            // a variadic call is undefined behaviour.
            piece = plain ? argument
                          : (isSigned ? Render(flags, stars, spec.c_str(), static_cast<long long>(v))
                                      : Render(flags, stars, spec.c_str(), static_cast<unsigned long long>(v)));
          } else {
            uint32_t v;
            if (!Take32(v)) return false;
            // A 'c' is listed among the arguments as its number, while the text gets the
            // character: entry 65 gives the argument "65" and the text "A".
            const bool isSigned = conversion == 'd' || conversion == 'i' || conversion == 'c';
            argument = isSigned ? std::to_string(static_cast<int32_t>(v)) : std::to_string(v);
            const std::string spec(1, conversion);
            piece = plain ? argument
                          : (isSigned ? Render(flags, stars, spec.c_str(), static_cast<int>(v))
                                      : Render(flags, stars, spec.c_str(), static_cast<unsigned>(v)));
          }
          break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
          if (ll) return false;
          uint64_t bits;
          if (!Take64(bits)) return false;
          double v;
          std::memcpy(&v, &bits, 8);
          // The argument list holds the value in "%g" form whatever the format says; only the text
          // follows the format's own flags. For 2.5 under "%.2f" the argument is "2.5" and the
          // text "2.50".
          argument = Printf("%g", v);
          piece = plain ? argument : Render(flags, stars, std::string(1, conversion).c_str(), v);
          break;
        }
        case 'p':
        case 'P': {
          if (ll) return false;
          uint64_t v;
          if (!Take64(v)) return false;
          // Width and flags of a pointer conversion are ignored: text and argument are the same
          // hexadecimal string.
          argument = Printf("0x%llx", static_cast<unsigned long long>(v));
          piece = argument;
          break;
        }
        case 'q':
        case 'Q': {
          if (ll) return false;
          // One length byte and eight data bytes. Both are checked before p_ moves over the data,
          // and a length other than 8 fails the record.
          if (end_ - p_ < 9) return false;
          const uint8_t length = *p_++;
          if (length != 8) return false;
          for (int k = 0; k < 8; ++k) argument += Printf("%02x", p_[k]);
          p_ += 8;
          piece = argument;
          break;
        }
        default:
          return false;
      }
      ++conversions;
      out.arguments.push_back(argument);
      out.text += piece;
    }
    return true;
  }

 private:
  bool Take32(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = ReadU32(p_);
    p_ += 4;
    return true;
  }
  bool Take64(uint64_t& v) {
    if (end_ - p_ < 8) return false;
    v = ReadU64(p_);
    p_ += 8;
    return true;
  }
  // printf of one conversion whose flags hold only flag characters, digits,
  // "." and at most two "*".
  template <typename T>
  static std::string Render(const std::string& flags, const std::vector<uint32_t>& stars, const char* conversion,
                            T value) {
    // For flags "-8" and conversion "d" this gives "%-8d". Width and precision digits come from
    // the message, so the result may be long; snprintf cuts it at 511 characters.
    const std::string spec = "%" + flags + conversion;
    char buffer[512];
    // The format text is built here from checked characters only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (stars.empty())
      std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    else if (stars.size() == 1)
      std::snprintf(buffer, sizeof buffer, spec.c_str(), ClampStar(stars[0]), value);
    else
      std::snprintf(buffer, sizeof buffer, spec.c_str(), ClampStar(stars[0]), ClampStar(stars[1]), value);
#pragma GCC diagnostic pop
    return buffer;
  }
  // Limits a width or precision taken from the entries to -256..256, so 100000 becomes 256.
  // Negative values keep their sign, because printf reads a negative width as left alignment.
  static int ClampStar(uint32_t v) {
    const int32_t s = static_cast<int32_t>(v);
    return s > 256 ? 256 : (s < -256 ? -256 : s);
  }

  // The next unread byte. It moves only after a check against end_, so the distance end_ - p_ is
  // never negative.
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

AmsRouter::AmsRouter() = default;

// Stops the worker first, then frees what is left. No other thread may still be calling into the
// router here.
AmsRouter::~AmsRouter() {
  {
    std::lock_guard<std::mutex> lock(deferMutex_);
    stopping_ = true;
  }
  deferWake_.notify_all();
  // Joined without deferMutex_ held: the worker needs that lock to see stopping_ and return.
  if (worker_.joinable()) worker_.join();
  AllocationPause pause;
  // Answers still queued are freed undelivered. This comes before memoryMutex_ is taken below,
  // because FreeMessage locks that mutex itself and it is not recursive.
  for (QbAmsHeader* message : deferred_) FreeMessage(message);
  deferred_.clear();
  std::lock_guard<std::mutex> lock(memoryMutex_);
  for (const void* message : liveBlocks_)
    QbMemFree(const_cast<uint8_t*>(static_cast<const uint8_t*>(message)) - sizeof(BlockPrefix));
  liveBlocks_.clear();
  for (const auto& [address, bytes] : serviceBlocks_) std::free(reinterpret_cast<void*>(address));
  serviceBlocks_.clear();
}

// --- configuration ---------------------------------------------------------------

void AmsRouter::SetLocalNetId(const uint8_t netId[6]) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(localNetId_, netId, 6);
}

void AmsRouter::LocalNetId(uint8_t out[6]) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(out, localNetId_, 6);
}

void AmsRouter::SetFirstFreePort(uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  firstFreePort_ = port;
}

bool AmsRouter::IsRegistered(uint16_t port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_.count(port) != 0;
}

// A snapshot in ascending order, since the map is sorted by number. Ports may come and go as soon
// as the lock is released.
std::vector<uint16_t> AmsRouter::RegisteredPorts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint16_t> out;
  for (const auto& [number, port] : ports_) out.push_back(number);
  return out;
}

std::string AmsRouter::NetIdText(const uint8_t netId[6]) {
  return Printf("%u.%u.%u.%u.%u.%u", netId[0], netId[1], netId[2], netId[3], netId[4], netId[5]);
}

// Keeps only the pointer. The route stays the caller's and has to be taken out with RemoveRoute
// before it is destroyed.
void AmsRouter::AddRoute(AmsRemoteRoute* route) {
  AllocationPause pause;
  std::lock_guard<std::mutex> lock(routesMutex_);
  routes_.push_back(route);
}

// Waits for a running Forward to finish, as Route holds the same lock around it. For that reason a
// route must not call this from inside its own Reaches or Forward.
void AmsRouter::RemoveRoute(AmsRemoteRoute* route) {
  std::lock_guard<std::mutex> lock(routesMutex_);
  std::erase(routes_, route);
}

// Takes mutex_ itself, so it must not be called with that lock held.
bool AmsRouter::IsLocal(const uint8_t netId[6]) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::memcmp(netId, localNetId_, 6) == 0 || std::memcmp(netId, kLoopbackNetId, 6) == 0;
}

// --- ports -------------------------------------------------------------------------

uint32_t AmsRouter::RegisterPort(const void* registration) {
  if (!registration) return 0;
  QbAmsPortRegistration record;
  std::memcpy(&record, registration, sizeof record);
  if (record.kind != QB_AMS_REGISTRATION_KIND || record.constant80 != QB_AMS_REGISTRATION_CONSTANT) return 0;
  if (!std::memchr(record.name, 0, sizeof record.name)) return 0;
  if (!record.callback || !record.callback->deliver) return 0;
  if (record.port == 0 || record.port == QB_AMS_PORT_ROUTER || record.port == QB_AMS_PORT_LOGGER) return 0;
  AllocationPause pause;
  auto port = std::make_shared<Port>(Port{record.port, record.callback->owner, record.callback->deliver});
  std::lock_guard<std::mutex> lock(mutex_);
  // Looked up and inserted under one lock, so of two threads registering the same number only one
  // succeeds.
  if (ports_.count(record.port)) return 0;
  ports_.emplace(record.port, std::move(port));
  // The registration value only has to be nonzero; the port number keeps
  // it unique.
  return 0x10000u | record.port;
}

QbResult AmsRouter::UnregisterPort(uint16_t number) {
  std::shared_ptr<Port> port;
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = ports_.find(number);
  if (it == ports_.end()) return QB_DEV_NOTFOUND;
  // The local pointer keeps the Port alive after it leaves the map, because the wait below still
  // reads its inFlight count.
  port = std::move(it->second);
  {
    AllocationPause pause;
    ports_.erase(it);
  }
  // No new delivery reaches the port from here on; wait for the running
  // ones, except those this thread is inside of.
  uint32_t own = 0;
  for (int i = 0; i < t_deliveringCount && i < kMaxTrackedDeliveries; ++i)
    if (t_delivering[i] == port.get()) ++own;
  portIdle_.wait(lock, [&] { return port->inFlight <= own; });
  lock.unlock();
  AllocationPause pause;
  port.reset();
  return QB_OK;
}

uint16_t AmsRouter::FreePortNumber() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The counter is 32 bits wide so that it can pass 0xFFFF and end the loop. The number found is
  // not reserved: until RegisterPort takes it, another call can return the same one. 0 means none
  // is free.
  for (uint32_t n = firstFreePort_; n <= 0xFFFF; ++n) {
    if (n == 0 || n == QB_AMS_PORT_ROUTER || n == QB_AMS_PORT_LOGGER) continue;
    if (!ports_.count(static_cast<uint16_t>(n))) return static_cast<uint16_t>(n);
  }
  return 0;
}

QbResult AmsRouter::GetLocalAmsAddr(void* address) {
  if (!address) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(address, localNetId_, 6);
  return QB_OK;
}

// --- message memory ---------------------------------------------------------------

void* AmsRouter::AllocMessage(uint32_t size) {
  if (size == 0 || size > kMaxMessageBytes) return nullptr;
  AllocationPause pause;
  // A request for 100 bytes allocates 116, and the caller gets the address 16 bytes in.
  auto* block = static_cast<uint8_t*>(QbMemAllocate(sizeof(BlockPrefix) + size, nullptr, 0));
  if (!block) return nullptr;
  BlockPrefix prefix{size, 0, 0};
  std::memcpy(block, &prefix, sizeof prefix);
  void* message = block + sizeof(BlockPrefix);
  std::lock_guard<std::mutex> lock(memoryMutex_);
  liveBlocks_.insert(message);
  return message;
}

void AmsRouter::FreeMessage(void* message) {
  if (!message) return;
  AllocationPause pause;
  {
    std::lock_guard<std::mutex> lock(memoryMutex_);
    // Not a block of the router (or freed already): leave it alone.
    if (liveBlocks_.erase(message) == 0) return;
  }
  QbMemFree(static_cast<uint8_t*>(message) - sizeof(BlockPrefix));
}

uint32_t AmsRouter::CapacityOf(const void* message) const {
  if (!message) return 0;
  std::lock_guard<std::mutex> lock(memoryMutex_);
  // The prefix is read only for a pointer found in the set, and under the lock, so the block
  // cannot be freed in between.
  if (!liveBlocks_.count(message)) return 0;
  BlockPrefix prefix;
  std::memcpy(&prefix, static_cast<const uint8_t*>(message) - sizeof(BlockPrefix), sizeof prefix);
  return prefix.capacity;
}

size_t AmsRouter::LiveMessages() const {
  std::lock_guard<std::mutex> lock(memoryMutex_);
  return liveBlocks_.size();
}

size_t AmsRouter::ServiceBlocks() const {
  std::lock_guard<std::mutex> lock(memoryMutex_);
  return serviceBlocks_.size();
}

// --- sending ---------------------------------------------------------------------------

QbResult AmsRouter::SendMessage(void* message) {
  if (!message) return QB_E_POINTER;
  const uint32_t capacity = CapacityOf(message);
  // Not the router's memory: the router cannot own it.
  if (capacity == 0) return QB_DEV_INVALIDVALUE;
  auto* header = static_cast<QbAmsHeader*>(message);
  // The first test keeps the subtraction from wrapping below zero. Subtracting on the capacity
  // side also avoids an overflow when dataLength is close to the 32-bit limit.
  if (capacity < sizeof(QbAmsHeader) || header->dataLength > capacity - sizeof(QbAmsHeader)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    FreeMessage(message);
    return QB_DEV_SIZE;
  }
  Route(header);
  return QB_OK;
}

void AmsRouter::Route(QbAmsHeader* message) {
  if (IsLocal(message->target.netId)) {
    if (message->target.port == QB_AMS_PORT_ROUTER)
      ServeMemory(message);
    else if (message->target.port == QB_AMS_PORT_LOGGER)
      ServeLog(message);
    else
      DeliverToPort(message);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(routesMutex_);
    // The first route that takes the message ends the search. If Forward returns false, the
    // message is still here and the next route is tried.
    for (AmsRemoteRoute* route : routes_)
      if (route->Reaches(message->target.netId) && route->Forward(message)) return;
  }
  // Reached with routesMutex_ released.
  Undeliverable(message, QB_AMS_ERROR_TARGET_NOT_FOUND);
}

void AmsRouter::DeliverToPort(QbAmsHeader* message) {
  std::shared_ptr<Port> port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ports_.find(message->target.port);
    if (it != ports_.end()) {
      AllocationPause pause;
      port = it->second;
      // Counted under the same lock as the lookup. UnregisterPort therefore either sees this
      // delivery and waits for it, or has already removed the port and the lookup fails.
      ++port->inFlight;
    }
  }
  if (!port) {
    Undeliverable(message, QB_AMS_ERROR_PORT_NOT_FOUND);
    return;
  }
  if (t_deliveringCount < kMaxTrackedDeliveries) t_delivering[t_deliveringCount] = port.get();
  ++t_deliveringCount;
  // Called without a lock, so the callback may send, allocate or unregister. The message belongs
  // to the callback from here on and is not touched again.
  port->deliver(port->owner, message);
  --t_deliveringCount;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The port may have left the map during the callback; the shared pointer still keeps this
    // count valid.
    --port->inFlight;
  }
  portIdle_.notify_all();
  AllocationPause pause;
  port.reset();
}

void AmsRouter::Undeliverable(QbAmsHeader* message, uint32_t error) {
  if (!IsRequest(*message)) {
    Drop(message);
    return;
  }
  // The request becomes its own answer: addresses swapped, response flag,
  // the error, no data. Answered once: an answer nobody takes is a
  // response, and responses are dropped.
  const QbAmsAddr target = message->target;
  // The request's own block is reused, so an error answer needs no new message block. With
  // dataLength 0 the header still fits the capacity.
  message->target = message->source;
  message->source = target;
  message->stateFlags = static_cast<uint16_t>(message->stateFlags | QB_AMS_STATE_RESPONSE);
  message->errorCode = error;
  message->dataLength = 0;
  Defer(message);
}

void AmsRouter::Drop(QbAmsHeader* message) {
  dropped_.fetch_add(1, std::memory_order_relaxed);
  FreeMessage(message);
}

// Takes over the message. Once the router is stopping it is freed at once, since no worker would
// deliver it.
void AmsRouter::Defer(QbAmsHeader* message) {
  AllocationPause pause;
  {
    std::lock_guard<std::mutex> lock(deferMutex_);
    if (stopping_) {
      FreeMessage(message);
      return;
    }
    deferred_.push_back(message);
    // Started under the lock, so two first answers cannot start two workers.
    if (!worker_.joinable()) worker_ = std::thread([this] { DeliverDeferred(); });
  }
  deferWake_.notify_all();
}

void AmsRouter::DeliverDeferred() {
  std::unique_lock<std::mutex> lock(deferMutex_);
  for (;;) {
    deferWake_.wait(lock, [&] { return stopping_ || !deferred_.empty(); });
    // Returns even with messages queued; the destructor frees those after the join.
    if (stopping_) return;
    QbAmsHeader* next = deferred_.front();
    deferred_.pop_front();
    // Raised before the lock is released. Otherwise WaitIdle could find the queue empty while this
    // message is still on its way.
    ++delivering_;
    // Route can run a port callback that sends again and ends in Defer, which needs this same
    // lock.
    lock.unlock();
    Route(next);
    lock.lock();
    --delivering_;
    deferIdle_.notify_all();
  }
}

bool AmsRouter::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(deferMutex_);
  // A callback running on the worker thread counts in delivering_ itself, so calling this from
  // there only runs into the timeout.
  return deferIdle_.wait_for(lock, timeout, [&] { return deferred_.empty() && delivering_ == 0; });
}

// --- the router's own ports ---------------------------------------------------

void AmsRouter::AnswerFromService(const QbAmsHeader& request, const void* data, uint32_t length) {
  auto* answer = static_cast<QbAmsHeader*>(AllocMessage(static_cast<uint32_t>(sizeof(QbAmsHeader)) + length));
  if (!answer) return;
  answer->target = request.source;
  answer->source = request.target;
  answer->commandId = request.commandId;
  answer->stateFlags = QB_AMS_STATE_ADS_COMMAND | QB_AMS_STATE_RESPONSE;
  answer->dataLength = length;
  answer->errorCode = 0;
  answer->invokeId = request.invokeId;
  if (length) std::memcpy(answer + 1, data, length);
  Defer(answer);
}

void AmsRouter::ServeMemory(QbAmsHeader* request) {
  if (!IsAdsRequest(*request)) {
    Drop(request);
    return;
  }
  // The payload starts right behind the header. SendMessage has already checked that dataLength
  // stays inside the block, so the size tests below are enough to protect the reads.
  const auto* data = reinterpret_cast<const uint8_t*>(request + 1);
  const uint32_t size = request->dataLength;
  if (request->commandId == kCommandRead) {
    uint32_t answer[6] = {};  // result, length, u64 address, u32 bytes, u32 0
    uint32_t answerLength = 8;
    // A read request is three u32: group, offset and length. The offset carries the number of
    // bytes wanted. Errors are answered with 8 bytes, the result and a length of 0.
    if (size < 12) {
      answer[0] = kAdsInvalidSize;
    } else if (ReadU32(data) != kServiceGroup) {
      answer[0] = kAdsInvalidGroup;
    } else {
      const uint32_t bytes = ReadU32(data + 4);
      if (ReadU32(data + 8) != 12 || bytes == 0 || bytes > kMaxServiceBlockBytes) {
        answer[0] = kAdsInvalidSize;
      } else {
        AllocationPause pause;
        void* block = std::calloc(1, bytes);
        if (!block) {
          answer[0] = kAdsOutOfMemory;
        } else {
          const uint64_t address = reinterpret_cast<uintptr_t>(block);
          {
            std::lock_guard<std::mutex> lock(memoryMutex_);
            // Recorded before the answer is queued, so the requester can give the block back as
            // soon as it learns the address.
            serviceBlocks_.emplace(address, bytes);
          }
          // For 4096 bytes the answer is 0, 16, the address, 4096, 0: 8 bytes of result and length
          // plus 16 of data make 24.
          answer[1] = 16;
          std::memcpy(&answer[2], &address, 8);
          answer[4] = bytes;
          answerLength = 24;
        }
      }
    }
    AnswerFromService(*request, answer, answerLength);
  } else if (request->commandId == kCommandWrite) {
    uint32_t result = 0;
    if (size < 12) {
      result = kAdsInvalidSize;
    } else if (ReadU32(data) != kServiceGroup) {
      // A write is the same three u32 followed by the 8-byte address, 20 bytes in all.
      result = kAdsInvalidGroup;
    } else if (ReadU32(data + 8) != 8 || size < 20) {
      result = kAdsInvalidSize;
    } else {
      const uint64_t address = ReadU64(data + 12);
      void* block = nullptr;
      {
        std::lock_guard<std::mutex> lock(memoryMutex_);
        auto it = serviceBlocks_.find(address);
        if (it != serviceBlocks_.end()) {
          block = reinterpret_cast<void*>(address);
          // Found and removed under one lock, so a block is freed once. Giving back the same
          // address again, or one inside a block, finds no entry and is answered with
          // kAdsInvalidValue.
          serviceBlocks_.erase(it);
        }
      }
      if (block) {
        AllocationPause pause;
        std::free(block);
      } else {
        result = kAdsInvalidValue;
      }
    }
    AnswerFromService(*request, &result, sizeof result);
  } else {
    const uint32_t result = kAdsNotSupported;
    AnswerFromService(*request, &result, sizeof result);
  }
  // Freed last, because the answers above are built from the request's header.
  FreeMessage(request);
}

// Sends no answer in either case. A record that cannot be decoded counts as dropped, and an entry
// is stored only after it was decoded completely.
void AmsRouter::ServeLog(QbAmsHeader* message) {
  bool taken = false;
  if (IsAdsRequest(*message) && message->commandId == kCommandDeviceNotification && message->dataLength >= 4) {
    const auto* data = reinterpret_cast<const uint8_t*>(message + 1);
    const uint32_t length = ReadU32(data);
    // The subtraction cannot wrap, as dataLength was checked to be at least 4.
    if (length <= message->dataLength - 4) {
      AllocationPause pause;
      AdsLogEntry entry{};
      if (DecodeLogRecord(data + 4, length, entry)) {
        logRecords_.Add(std::move(entry));
        taken = true;
      }
    }
  }
  if (taken)
    FreeMessage(message);
  else
    Drop(message);
}

bool AmsRouter::DecodeLogRecord(const uint8_t* record, uint32_t length, AdsLogEntry& out) {
  // Requires at least one byte behind the head, so the fixed offsets read below all lie inside the
  // record.
  if (!record || length <= kLogRecordHead) return false;
  out.time = ReadU64(record + 4);
  const uint32_t argumentBytes = ReadU32(record + 20);
  out.level = ReadU32(record + 24);
  const char* name = reinterpret_cast<const char*>(record + 28);
  // A name that fills all 16 bytes has no terminator, hence the bounded length.
  out.deviceName.assign(name, strnlen(name, 16));
  const size_t entriesEnd =
      argumentBytes < length - kLogRecordHead ? kLogRecordHead + argumentBytes : length;
  const uint8_t* entries = record + kLogRecordHead;
  const size_t entryBytes = entriesEnd - kLogRecordHead;
  const auto* zero = static_cast<const uint8_t*>(std::memchr(entries, 0, entryBytes));
  // The entries begin with the zero-terminated format. A count of 0 leaves nothing to search and
  // is refused here too.
  if (!zero) return false;
  out.format.assign(reinterpret_cast<const char*>(entries), size_t(zero - entries));
  const uint8_t* rest = zero + 1;
  LogDecoder decoder(rest, size_t(record + entriesEnd - rest));
  return decoder.Decode(out.format, out);
}

}  // namespace qbstandin
