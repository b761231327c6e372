/*
 * Carries AMS frames between loopback sockets and the router. An accept thread starts one reader
 * per connection; the reader checks each frame, copies it into router memory and sends it on,
 * while the router's answers come back through the forward call and are written on the caller's
 * thread. The front's mutex guards the connection list and the learnt NetIds, and each
 * connection's write mutex guards its outgoing stream; the two are never held together.
 * Connections that have ended stay listed until the next accept or the stop joins their readers.
 */
#include "server/TcpFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qbstandin {

namespace {

constexpr uint8_t kMarkerNetId[6] = {255, 255, 0, 0, 0, 0};

// Packed to match the wire: with natural alignment length would sit at offset 4 and the struct
// would take 8 bytes.
struct FramePrefix {
  uint16_t reserved;
  uint32_t length;
} __attribute__((packed));
static_assert(sizeof(FramePrefix) == 6);

// One recv may deliver just part of a frame, hence the loop. A peer that closes midway gives
// false; n = 0 gives true without touching the socket, as for a frame without data.
bool ReadExactly(int fd, void* into, size_t n) {
  auto* p = static_cast<uint8_t*>(into);
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= size_t(got);
  }
  return true;
}

// Prefix and message in one send: two sends would leave the second behind
// the first's acknowledgement (Nagle), up to the peer's delayed ACK.
bool WriteFrame(int fd, const void* prefix, size_t prefixBytes, const void* message, size_t messageBytes) {
  iovec parts[2] = {{const_cast<void*>(prefix), prefixBytes}, {const_cast<void*>(message), messageBytes}};
  iovec* next = parts;
  size_t count = 2;
  while (count > 0) {
    msghdr header{};
    header.msg_iov = next;
    header.msg_iovlen = count;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would by
    // default end the process.
    ssize_t put = ::sendmsg(fd, &header, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Steps past what was sent. With parts of 6 and 40 bytes and 10 sent, the prefix is done, 4
    // bytes of the message are gone and 36 remain for the next round.
    while (count > 0 && size_t(put) >= next->iov_len) {
      put -= ssize_t(next->iov_len);
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + put;
      next->iov_len -= size_t(put);
    }
  }
  return true;
}

}  // namespace

TcpFront::Connection::~Connection() {
  if (fd >= 0) ::close(fd);
}

TcpFront::TcpFront(AmsRouter& router, uint32_t maxFrameBytes) : router_(router), maxFrameBytes_(maxFrameBytes) {}

TcpFront::~TcpFront() { Stop(); }

bool TcpFront::Start(uint16_t port) {
  if (listenFd_ >= 0) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // getsockname overwrites address with the bound one, so port 0 becomes the port the system
  // picked.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  // Cleared before the acceptor starts, since an earlier stop leaves it true and the loop would
  // end at once.
  stopping_ = false;
  router_.AddRoute(this);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TcpFront::Stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  // No forward runs once the route is gone.
  router_.RemoveRoute(this);
  ::shutdown(listenFd_, SHUT_RDWR);
  // The shutdown wakes the blocked accept. Joining before the close keeps the acceptor from using
  // a descriptor number that may already belong to something else.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  std::list<std::shared_ptr<Connection>> connections;
  {
    // The list is taken out under the lock but joined without it: a reader may need this mutex to
    // finish its frame, and joining while holding it would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  // Shuts all sockets first, which ends the readers' blocked receives, so they wind down side by
  // side before the joins.
  for (auto& c : connections) ::shutdown(c->fd, SHUT_RDWR);
  for (auto& c : connections)
    if (c->reader.joinable()) c->reader.join();
}

size_t TcpFront::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  // Ended connections can still be in the list, so its size would count too many.
  for (const auto& c : connections_) n += c->open.load() ? 1 : 0;
  return n;
}

void TcpFront::AcceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down
    }
    ReapFinished();
    // Answers leave at once: a client keeps several requests in flight, and
    // Nagle would hold each small answer until the one before is acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    Connection* raw = connection.get();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // The list now owns the connection. The reader's raw pointer stays valid because an entry is
    // let go only after its reader is joined.
    connections_.push_back(std::move(connection));
    raw->reader = std::thread([this, raw] { ReadLoop(raw); });
  }
}

void TcpFront::ReapFinished() {
  std::list<std::shared_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished.load()) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock. Setting finished is the reader's last step, so the wait is short.
  for (auto& c : done)
    if (c->reader.joinable()) c->reader.join();
}

void TcpFront::ReadLoop(Connection* connection) {
  while (ReadFrame(connection)) {
  }
  {
    // Unreachable from here on; the socket closes with the last owner.
    std::lock_guard<std::mutex> writing(connection->writeMutex);
    // Taking the write mutex first lets a forward in progress end; later ones see open cleared and
    // do not write.
    connection->open = false;
    ::shutdown(connection->fd, SHUT_RDWR);
  }
  closed_.fetch_add(1);
  connection->finished = true;
}

// True keeps the connection, even when the frame was dropped; false ends it, as the stream may no
// longer stand at a frame boundary.
bool TcpFront::ReadFrame(Connection* connection) {
  FramePrefix prefix;
  if (!ReadExactly(connection->fd, &prefix, sizeof prefix)) return false;
  const uint32_t length = prefix.length;
  if (prefix.reserved != 0 || length < sizeof(QbAmsHeader) || length > maxFrameBytes_) return false;
  QbAmsHeader header;
  if (!ReadExactly(connection->fd, &header, sizeof header)) return false;
  // Checked before the allocation, so a mismatch costs no router memory. A length of 40 calls for
  // exactly 8 data bytes after the 32-byte header.
  if (header.dataLength != length - sizeof(QbAmsHeader)) return false;
  auto* message = static_cast<uint8_t*>(router_.AllocMessage(length));
  if (!message) return false;
  std::memcpy(message, &header, sizeof header);
  if (!ReadExactly(connection->fd, message + sizeof header, header.dataLength)) {
    router_.FreeMessage(message);
    return false;
  }
  // Judged only after the whole frame was read: the next bytes are then a new prefix, and the
  // connection can go on.
  if (!Acceptable(connection, header)) {
    dropped_.fetch_add(1);
    router_.FreeMessage(message);
    return true;
  }
  forwarded_.fetch_add(1);
  // The message is the router's from here on and is not freed here.
  router_.SendMessage(message);
  return true;
}

bool TcpFront::Acceptable(Connection* connection, const QbAmsHeader& header) {
  const bool request = (header.stateFlags & QB_AMS_STATE_ADS_COMMAND) != 0 &&
                       (header.stateFlags & QB_AMS_STATE_RESPONSE) == 0;
  if (!request) return false;
  uint8_t local[6];
  router_.LocalNetId(local);
  const uint8_t* source = header.source.netId;
  if (std::memcmp(source, local, 6) == 0 || std::memcmp(source, AmsRouter::kLoopbackNetId, 6) == 0 ||
      std::memcmp(source, kMarkerNetId, 6) == 0)
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Reached only by requests with a permitted source, so a dropped frame never sets the NetId. The
  // mutex is needed because route lookups read these fields from other threads.
  if (!connection->hasNetId) {
    std::memcpy(connection->netId, source, 6);
    connection->hasNetId = true;
    return true;
  }
  return std::memcmp(connection->netId, source, 6) == 0;
}

// The answer is a snapshot; the connection may end before the forward, which therefore searches
// again.
bool TcpFront::Reaches(const uint8_t netId[6]) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& c : connections_)
    if (c->open.load() && c->hasNetId && std::memcmp(c->netId, netId, 6) == 0) return true;
  return false;
}

// False leaves the message with the caller; true means it was consumed and freed, even if the
// connection had closed or the write failed.
bool TcpFront::Forward(QbAmsHeader* message) {
  std::shared_ptr<Connection> target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The newest connection of that NetId, if several claim it.
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
      if ((*it)->open.load() && (*it)->hasNetId && std::memcmp((*it)->netId, message->target.netId, 6) == 0) {
        // The shared pointer keeps the socket open after the lock is gone, so a slow peer holds up
        // writers to itself and not the whole front.
        target = *it;
        break;
      }
    }
  }
  // A reader that ended meanwhile has cleared open under the write lock.
  if (!target) return false;
  // The prefix does not count itself: 8 data bytes give a length of 40 and 46 bytes on the wire.
  const uint32_t length = static_cast<uint32_t>(sizeof(QbAmsHeader)) + message->dataLength;
  const FramePrefix prefix{0, length};
  {
    std::lock_guard<std::mutex> writing(target->writeMutex);
    if (target->open.load()) {
      if (!WriteFrame(target->fd, &prefix, sizeof prefix, message, length)) {
        // Part of the frame may be out already, so nothing can follow it on this stream. The
        // shutdown also wakes the reader, which finishes the connection.
        target->open = false;
        ::shutdown(target->fd, SHUT_RDWR);
      }
    }
  }
  router_.FreeMessage(message);
  return true;
}

}  // namespace qbstandin
