// Version checks between the drive module's objects and the objects they
// link to: the four u32 of a version parameter compared, and on a
// difference event 9001 naming both objects and versions.
// Configuration context only.
#pragma once

#include <cstdint>

#include "framework/messages/ObjectLogger.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

// The drive module's version parameters: the text (by pointer) and the 16
// bytes {4, 0, 98, 0}.
inline constexpr uint32_t kPidServolinVersionText = 0x05100243u;
inline constexpr uint32_t kPidServolinVersion = 0x05100245u;

// Reads 16 bytes of `ownPid` of self and of `linkedPid` of linked (selector
// 0); 0 when the four values agree, the failure of a query or read as it
// came, else event 9001 (own name, own version, linked name, linked version)
// and 0x9811070E.
QbResult CompareVersions(IBaseInterface* self, uint32_t ownPid, IBaseInterface* linked, uint32_t linkedPid,
                         ObjectLogger* reporter);

// Both sides 0x5100245: modules against their drive, a parameter set
// against the manager.
QbResult VerifyLinkedVersion(IBaseInterface* self, IBaseInterface* linked, ObjectLogger* reporter);

// The own 0x5100245 against the linked object's runtime version 0x3080510:
// the drive against QbIoKyr's mover.
QbResult VerifyRuntimeVersion(IBaseInterface* self, IBaseInterface* linked, ObjectLogger* reporter);

}  // namespace QbIoKyr
