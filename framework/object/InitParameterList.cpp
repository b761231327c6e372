/*
 * Walks a packed parameter list and feeds it to an object. ApplyInitParameterList pulls entries
 * from an InitParameterReader and hands each to SetObjPara; the first failure ends the loop with
 * its position folded into the result. Entry data is not copied but points into the list, so the
 * block must stay in place during the walk.
 */
#include "framework/object/InitParameterList.h"

#include <cstring>

namespace QbIoKyr {

namespace {

uint32_t ReadU32(const uint8_t* at) {
  // Copied through memcpy because the position need not be aligned for a uint32_t.
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint16_t ReadU16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

InitParameterReader::InitParameterReader(const void* list) {
  if (!list) return;
  const uint8_t* block = static_cast<const uint8_t*>(list);
  count_ = ReadU16(block + kInitListCountOffset);
  next_ = block + kInitListEntriesOffset;
}

bool InitParameterReader::Next(InitParameterEntry& entry) {
  if (read_ >= count_) return false;
  // A length of 5 puts the next entry 20 bytes on: 12 of header and 8 of padded data.
  entry.selector = ReadU32(next_);
  entry.pid = ReadU32(next_ + 4);
  entry.length = ReadU32(next_ + 8);
  entry.data = next_ + kInitEntryHeaderSize;
  ++read_;
  // Past the last entry the position is never used again, so it is not
  // advanced beyond the block.
  if (read_ < count_) next_ += InitEntryStride(entry.length);
  return true;
}

QbResult FoldInitEntryIndex(QbResult result, uint32_t index) {
  uint32_t code = static_cast<uint32_t>(result);
  // The mask ignores the top bit and bits 0-11, so bits 12-15 must still be 0 and a code that
  // already carries an index is not folded twice. For example, 0x98110706 at index 2 becomes
  // 0x98113706.
  if ((code & 0x7FFFF000u) != 0x18110000u || index >= 15) return result;
  return static_cast<QbResult>(code | ((index + 1) << 12));
}

QbResult ApplyInitParameterList(IComponentObject& object, const void* list, IObjectServer* server,
                                const char* objectName, uint32_t objectId) {
  InitParameterReader reader(list);
  InitParameterEntry entry;
  for (uint32_t index = 0; reader.Next(entry); ++index) {
    QbResult r = object.SetObjPara(entry.pid, entry.length, entry.data, entry.selector);
    if (QbSucceeded(r)) continue;
    if (server) {
      server->Trace(kInitListTraceLevel,
                    "QbSetObjPara failed ('%s' OID 0x%08X) hr = 0x%08X, PID = 0x%08X, LEN = %d",
                    objectName ? objectName : "", objectId, static_cast<uint32_t>(r), entry.pid,
                    static_cast<int>(entry.length));
    }
    return FoldInitEntryIndex(r, index);
  }
  return QB_OK;
}

}  // namespace QbIoKyr
