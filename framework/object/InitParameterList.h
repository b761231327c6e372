// The init-parameter list the runtime hands over with SetObjState: a block in
// the runtime's memory, little-endian. Only the entry count of the header is
// read (u16 at byte 4); the entries start at byte 12, each
// {u32 selector, u32 parameter id, u32 length, data, fill to a multiple of 4}.
#pragma once

#include <cstdint>

#include "qb/QbInterfaces.h"

namespace QbIoKyr {

inline constexpr uint32_t kInitListCountOffset = 4;
inline constexpr uint32_t kInitListEntriesOffset = 12;
inline constexpr uint32_t kInitEntryHeaderSize = 12;
// Trace level of the line that reports a failing entry.
inline constexpr uint32_t kInitListTraceLevel = 20;

struct InitParameterEntry {
  uint32_t selector;
  uint32_t pid;
  uint32_t length;
  const void* data;
};

// Walks the entries of a list in order. A null list has no entries.
class InitParameterReader {
 public:
  explicit InitParameterReader(const void* list);

  uint32_t Count() const { return count_; }
  // Reads the next entry; false after the last one.
  bool Next(InitParameterEntry& entry);

 private:
  const uint8_t* next_ = nullptr;
  uint32_t count_ = 0;
  uint32_t read_ = 0;
};

// Bytes from the start of an entry with the given data length to the start
// of the next one.
constexpr uint64_t InitEntryStride(uint32_t length) {
  return kInitEntryHeaderSize + ((uint64_t(length) + 3) & ~uint64_t(3));
}

// A failure of entry index (0-based) carries index + 1 in bits 12-15 when it
// is a device error 0x98110000-0x98110FFF and index is below 15; any other
// result is answered as it is.
QbResult FoldInitEntryIndex(QbResult result, uint32_t index);

// Applies the list through the object's own SetObjPara, entry by entry; a
// non-negative result goes on to the next entry. The first failing entry is
// traced at the server ("QbSetObjPara failed ...", with the plain result),
// its index folded into the result, and the rest of the list is not applied.
// Answers 0 when every entry was taken.
QbResult ApplyInitParameterList(IComponentObject& object, const void* list, IObjectServer* server,
                                const char* objectName, uint32_t objectId);

}  // namespace QbIoKyr
