// The stand-in's persistent-data stream: the stream and the byte source a
// restart hands a module's ADS server to restore its persistent values,
// over a byte buffer the test (or the host) fills.
//
// Layout the restore reads: u32 record count, u32 data-present word (0 =
// nothing to restore), then per record a u32 byte length and that many
// bytes of the record. FromPersistentTable builds that layout from what the
// module's persistent-table writer wrote at shutdown (u32 record count, u32
// byte size, the records back to back, each led by its own length), which
// is how the runtime keeps it between the two runs.
//
// One reader at a time; nothing here is shared between threads. Reads
// never go beyond the buffer: a read that asks more than is left fails and
// leaves the stream at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qb/QbPersistent.h"
#include "server/RefCounted.h"

namespace qbstandin {

class PersistentStream final : public IPersistentDataStream, public IPersistentDataSource {
 public:
  explicit PersistentStream(std::vector<uint8_t> bytes);

  // The stream of a table written by the persistent-table writer; an
  // image that ends inside a record keeps the records before it.
  static std::vector<uint8_t> FromPersistentTable(const uint8_t* written, size_t size);

  uint32_t AddRef() override { return references_.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override;
  uint32_t Release() override { return references_.Drop(); }

  QbResult Reserved3() override { return QB_E_NOTIMPL; }
  QbResult Reserved4() override { return QB_E_NOTIMPL; }
  QbResult Reserved5() override { return QB_E_NOTIMPL; }
  QbResult Reserved6() override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult Reserved9() override { return QB_E_NOTIMPL; }
  QbResult Reserved10() override { return QB_E_NOTIMPL; }
  QbResult Reserved11() override { return QB_E_NOTIMPL; }
  QbResult Reserved12() override { return QB_E_NOTIMPL; }
  QbResult Reserved13() override { return QB_E_NOTIMPL; }
  QbResult Reserved14() override { return QB_E_NOTIMPL; }
  QbResult Reserved15() override { return QB_E_NOTIMPL; }
  QbResult Reserved16() override { return QB_E_NOTIMPL; }
  QbResult Reserved17() override { return QB_E_NOTIMPL; }
  QbResult Reserved18() override { return QB_E_NOTIMPL; }
  QbResult Reserved19() override { return QB_E_NOTIMPL; }
  QbResult Reserved20() override { return QB_E_NOTIMPL; }
  QbResult Reserved21() override { return QB_E_NOTIMPL; }
  QbResult Reserved22() override { return QB_E_NOTIMPL; }
  QbResult Reserved23() override { return QB_E_NOTIMPL; }
  QbResult Reserved24() override { return QB_E_NOTIMPL; }
  IPersistentDataStream& ReadU32(uint32_t* value) override;

  const void* ReadBytes(uint32_t n) override;
  bool ReadInto(void* buffer, uint32_t n) override;

  // --- what a test sets and looks at ---------------------------------------
  // False: the stream answers no byte source.
  void OfferSource(bool offer) { offerSource_ = offer; }
  // The sizes asked of ReadBytes, in order (also the failed ones).
  const std::vector<uint32_t>& ByteReads() const { return byteReads_; }
  // References the stream holds beyond the caller's own.
  uint32_t References() const { return references_.Value(); }
  size_t Position() const { return position_; }
  size_t Size() const { return bytes_.size(); }

 private:
  // Answers where n bytes begin and advances, none when fewer are left.
  const uint8_t* Take(uint64_t n);

  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
  bool offerSource_ = true;
  std::vector<uint32_t> byteReads_;
  RefCount references_;
};

}  // namespace qbstandin
