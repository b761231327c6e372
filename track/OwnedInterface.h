// A secondary interface of a runtime object, held by the object as a member
// built with *this: its AddRef, QueryInterface and Release are the owner's.
//
// The track model's objects implement their second interfaces this way
// rather than by deriving from them, so that the primary interface keeps
// exactly the object base's operations: an operation that overrides one of
// a secondary base would also take a slot behind them.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

template <typename Interface, typename Owner>
class OwnedInterface : public Interface {
 public:
  explicit OwnedInterface(Owner& owner) : owner_(owner) {}
  OwnedInterface(const OwnedInterface&) = delete;
  OwnedInterface& operator=(const OwnedInterface&) = delete;

  uint32_t AddRef() override { return owner_.AddRef(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override { return owner_.QueryInterface(iid, out); }
  uint32_t Release() override { return owner_.Release(); }

 protected:
  ~OwnedInterface() = default;

  Owner& owner_;
};

}  // namespace QbIoKyr
