// TerminalRequest: what the I/O processing unit wants to learn about one
// terminal from the EtherCAT information service: its module address, its
// EtherCAT device and the module information that the device keeps for it.
//
// The owner makes the request, queues it at the service and keeps it until
// it has finished (and, should it drop it earlier, the service forgets it).
// The completion action is called exactly once, from the service's poll,
// when the request finishes, whether it succeeded or not; Result() tells
// which, and the values are valid only after a success. The action is the
// last thing the service does with the request.
#pragma once

#include <cstdint>

#include "framework/ethercat/AdsRequestQueue.h"
#include "framework/ethercat/LinkedFifo.h"

namespace QbIoKyr {

struct TerminalRequest;

using TerminalCompletion = void (*)(TerminalRequest& request, void* context);

struct TerminalRequest {
  static constexpr uint32_t kNew = 0;
  static constexpr uint32_t kResolved = 1;
  static constexpr uint32_t kFinished = 2;

  explicit TerminalRequest(uint32_t terminal, TerminalCompletion action = nullptr,
                           void* actionContext = nullptr)
      : terminalObjectId(terminal), completionAction(action), completionContext(actionContext) {}
  TerminalRequest(const TerminalRequest&) = delete;
  TerminalRequest& operator=(const TerminalRequest&) = delete;

  bool IsFinished() const { return progress == kFinished; }
  bool Succeeded() const { return IsFinished() && QbSucceeded(read.answerResult); }
  // QB_DEV_PENDING until the request has finished; then 0 or the failure.
  QbResult Result() const { return read.answerResult; }

  uint32_t terminalObjectId;
  uint32_t parentDeviceObjectId = 0;
  uint16_t moduleAddress = 0;
  uint32_t progress = kNew;
  AdsReadRequest read;
  bool issued = false;
  uint16_t firstValue = 0;
  uint16_t secondValue = 0;
  uint32_t identity[4] = {};
  TerminalCompletion completionAction;
  void* completionContext;

 private:
  friend class EtherCatInfoService;
  ListLink<TerminalRequest> pendingLink_;
};

}  // namespace QbIoKyr
