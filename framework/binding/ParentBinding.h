// How an object finds and checks its parent in its INIT->PREOP transition,
// and how an owner creates its fixed children.
//
// An object knows its parent only by object id. It asks the object server
// for an interface that only the expected parent class answers (so the
// look-up is also the class check), compares versions, and registers at the
// parent through the parent's own registration operation. The parent
// interface is held, with its reference, until one of the object's downward
// handlers releases it; a binding that fails holds nothing.
#pragma once

#include <cstdint>
#include <utility>

#include "framework/messages/ObjectLogger.h"
#include "framework/util/InterfaceList.h"
#include "qb/QbInterfaces.h"

namespace QbIoKyr {

inline constexpr uint32_t kMessageCouldNotRegister = 9029;  // "Could not register by %s."
inline constexpr uint32_t kMessageVersionMismatch = 9074;   // "Different versions of %s (%s) and %s (%s) detected."

// 0 when child and parent answer the same four version numbers (parameter
// 0x3080510). Otherwise reports message 9074 (parent name, parent version,
// child name, child version) through logger, when there is one, and answers
// QB_DEV_VERSION. A failing interface query or version read is answered as
// it came.
QbResult CheckVersionCompatibility(IBaseInterface* child, IBaseInterface* parent, ObjectLogger* logger);

// What a class expects of its parent.
struct ExpectedParent {
  QbGuid interfaceId;              // answered only by the expected parent class
  const char* missingParentText;   // for 9029 when the look-up fails, e.g. "parent - KyrProcessingUnit is expected"
  const char* parentClassName;     // for 9029 when the parent refuses the registration
};

// Looks up interfaceId of object parentId; the answer carries a reference.
QbResult LookUpParent(IObjectServer* server, uint32_t parentId, const QbGuid& interfaceId, void** out);

// Message 9029 with text, through logger when there is one.
void ReportCouldNotRegister(ObjectLogger* logger, const char* text);

// The whole binding: releases a parent still held, looks the parent up (9029
// with the missing-parent text on failure), checks versions, then calls
// registerAtParent(Parent*) (9029 with the parent's class name when it
// fails). Answers the first failure, or the registration's result; on a
// failure `held` is left empty.
template <typename Parent, typename RegisterAtParent>
QbResult BindParent(InterfaceEntry<Parent>& held, const ExpectedParent& expected, IObjectServer* server,
                    uint32_t parentId, IBaseInterface* self, ObjectLogger* logger,
                    RegisterAtParent&& registerAtParent) {
  held.Reset();
  void* found = nullptr;
  QbResult r = LookUpParent(server, parentId, expected.interfaceId, &found);
  if (QbFailed(r)) {
    ReportCouldNotRegister(logger, expected.missingParentText);
    return r;
  }
  InterfaceEntry<Parent> parent = InterfaceEntry<Parent>::Adopt(static_cast<Parent*>(found), parentId);
  r = CheckVersionCompatibility(self, parent.Interface(), logger);
  if (QbFailed(r)) return r;
  r = std::forward<RegisterAtParent>(registerAtParent)(parent.Interface());
  if (QbFailed(r)) {
    ReportCouldNotRegister(logger, expected.parentClassName);
    return r;
  }
  held = std::move(parent);
  return r;
}

// Creates a child in INIT through the server's object creator, with a
// server-assigned object id, named by namePattern (one "%s", which takes
// creatorName; cut to 255 characters). The answer in *out carries the
// caller's reference. A pattern with other placeholders is refused with
// QB_DEV_INVALIDVALUE.
QbResult CreateChildObject(IObjectServer* server, const QbGuid& classId, const QbGuid& interfaceId,
                           const char* namePattern, const char* creatorName, uint32_t parentId, void** out);

}  // namespace QbIoKyr
