// The AMS router's TCP front: lets ADS clients outside the process reach the
// router's ports over a socket on 127.0.0.1 (never another address).
//
// A frame is a 6-byte prefix {u16 reserved 0, u32 length = 32 + data length}
// followed by the 32-byte AMS header and the data. Before a frame is copied
// into router message memory the front checks reserved = 0, length >= 32,
// length no larger than the cap (16 MiB by default) and the header's data
// length = length - 32; a frame that fails closes its connection and
// nothing else. Of the frames that pass, only requests (state flag 0x0004
// without bit 0) are handed to the router; responses are dropped, so a peer
// can never complete a request it was not asked, and so are frames whose
// source NetId is the router's own, 127.0.0.1.1.1, 255.255.0.0.0.0 (the ADS
// server's own local requests) or not the NetId the connection's first
// frame gave.
//
// A connection's NetId is learnt from its first frame; router sends whose
// target NetId is a connection's go back on that socket, prefix added.
// Each connection has a reader thread of its own, a non-real-time caller of
// the router; one accept thread takes new connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "server/AmsRouter.h"

namespace qbstandin {

class TcpFront final : public AmsRemoteRoute {
 public:
  static constexpr uint32_t kDefaultMaxFrameBytes = 16u << 20;

  explicit TcpFront(AmsRouter& router, uint32_t maxFrameBytes = kDefaultMaxFrameBytes);
  ~TcpFront();
  TcpFront(const TcpFront&) = delete;
  TcpFront& operator=(const TcpFront&) = delete;

  // Listens on 127.0.0.1:port (0: a port the system picks) and adds the
  // front to the router's routes. False when the socket cannot be had.
  bool Start(uint16_t port);
  // Closes every connection, joins the threads and leaves the router.
  void Stop();
  uint16_t ListeningPort() const { return port_; }

  size_t OpenConnections() const;
  uint64_t ForwardedFrames() const { return forwarded_.load(); }
  uint64_t DroppedFrames() const { return dropped_.load(); }
  uint64_t ClosedConnections() const { return closed_.load(); }

  // AmsRemoteRoute
  bool Reaches(const uint8_t netId[6]) override;
  bool Forward(QbAmsHeader* message) override;

 private:
  // Shared by the list and a forward running on it; the socket closes with
  // the last owner, after the reader was joined.
  struct Connection {
    ~Connection();
    int fd = -1;
    std::thread reader;
    std::mutex writeMutex;
    std::atomic<bool> open{true};
    std::atomic<bool> finished{false};
    bool hasNetId = false;  // written by the reader under the front's mutex
    uint8_t netId[6] = {};
  };

  void AcceptLoop();
  void ReadLoop(Connection* connection);
  // One frame: false closes the connection.
  bool ReadFrame(Connection* connection);
  bool Acceptable(Connection* connection, const QbAmsHeader& header);
  void ReapFinished();

  AmsRouter& router_;
  const uint32_t maxFrameBytes_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Connection>> connections_;
  std::atomic<uint64_t> forwarded_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> closed_{0};
};

}  // namespace qbstandin
