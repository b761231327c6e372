// The runtime's persistent-data stream as the component modules see it: the
// object through which the runtime hands back, after a restart, the values
// that a module's persistent symbols had at the last shutdown, and the
// byte-source interface queried from it. Slots are declared in order, slot 0
// first (see QbTypes.h).
//
// The stream's beginning is read one u32 at a time (slot 25); the records
// behind it through IPersistentDataSource. Both read from the same position:
// a read through either interface advances it. Slots the modules do not use
// are reserved here and do not move.
#pragma once

#include "qb/QbInterfaces.h"

inline constexpr QbGuid IID_IPersistentDataSource = QbMakeGuid("{FAD29836-5A73-4AB5-9E60-6ED7A986BDA6}");

struct IPersistentDataStream : IBaseInterface {
  virtual QbResult Reserved3() = 0;   // 3 chosen here
  virtual QbResult Reserved4() = 0;   // 4 chosen here
  virtual QbResult Reserved5() = 0;   // 5 chosen here
  virtual QbResult Reserved6() = 0;   // 6 chosen here
  virtual QbResult Reserved7() = 0;   // 7 chosen here
  virtual QbResult Reserved8() = 0;   // 8 chosen here
  virtual QbResult Reserved9() = 0;   // 9 chosen here
  virtual QbResult Reserved10() = 0;  // 10 chosen here
  virtual QbResult Reserved11() = 0;  // 11 chosen here
  virtual QbResult Reserved12() = 0;  // 12 chosen here
  virtual QbResult Reserved13() = 0;  // 13 chosen here
  virtual QbResult Reserved14() = 0;  // 14 chosen here
  virtual QbResult Reserved15() = 0;  // 15 chosen here
  virtual QbResult Reserved16() = 0;  // 16 chosen here
  virtual QbResult Reserved17() = 0;  // 17 chosen here
  virtual QbResult Reserved18() = 0;  // 18 chosen here
  virtual QbResult Reserved19() = 0;  // 19 chosen here
  virtual QbResult Reserved20() = 0;  // 20 chosen here
  virtual QbResult Reserved21() = 0;  // 21 chosen here
  virtual QbResult Reserved22() = 0;  // 22 chosen here
  virtual QbResult Reserved23() = 0;  // 23 chosen here
  virtual QbResult Reserved24() = 0;  // 24 chosen here
  // One little-endian u32 into *value; answers the stream for the next
  // read. A stream that has ended gives 0.
  virtual IPersistentDataStream& ReadU32(uint32_t* value) = 0;  // 25
};

// {FAD29836-...}: the bytes behind the stream's beginning.
struct IPersistentDataSource : IBaseInterface {
  virtual QbResult Reserved3() = 0;   // 3 chosen here
  virtual QbResult Reserved4() = 0;   // 4 chosen here
  virtual QbResult Reserved5() = 0;   // 5 chosen here
  virtual QbResult Reserved6() = 0;   // 6 chosen here
  virtual QbResult Reserved7() = 0;   // 7 chosen here
  virtual QbResult Reserved8() = 0;   // 8 chosen here
  virtual QbResult Reserved9() = 0;   // 9 chosen here
  virtual QbResult Reserved10() = 0;  // 10 chosen here
  // Reads n bytes and answers where they lie, valid until the next read
  // through either interface; none when fewer than n are left.
  virtual const void* ReadBytes(uint32_t n) = 0;  // 11
  // Reads exactly n bytes into buffer; false when fewer than n are left.
  virtual bool ReadInto(void* buffer, uint32_t n) = 0;  // 12
};
