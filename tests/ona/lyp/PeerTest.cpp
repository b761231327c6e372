// The peer: its parameters, its seven stream links and their trace lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ona/lyp/LypObjectFixture.h"

namespace lyptest {
namespace {

using Core::QbCom::DataAreaLink;

// Exercises a Peer through its parameter interface: writes, reads, and the step from INIT to
// PREOP. A table of writes runs against a peer in each state and checks both the result code and
// the link the peer then holds. Reads are checked for the size they hand back and for whether they
// touch the buffer at all. The last test sets two links in INIT, because the trace lines it
// compares appear on entering PREOP and show the links held at that moment.
inline constexpr uint32_t kPeerId = 0x03080001u;

struct PeerWriteCase {
  const char* name;
  uint32_t pid;
  uint32_t state;
  // The vector may be shorter than the buffer passed to the peer; size alone tells the peer how
  // many bytes count.
  std::vector<uint32_t> words;  // the bytes written, as u32 (a 2-byte write: one u16 in the first)
  uint32_t size;
  QbResult result;
  DataAreaLink stored;          // the link after an accepted write (stream ids only)
};

class PeerTest : public LypObjectTest {
 protected:
  // A new peer is taken to be in INIT, so MoveTo runs only for higher states. The check is an
  // EXPECT because gtest's ASSERT macros need a function returning void.
  Peer* InState(uint32_t state) {
    Peer* peer = Make<Peer>(kPeerId, "Peer1", 0);
    if (state > QB_STATE_INIT) {
      EXPECT_EQ(MoveTo(peer, state), QB_OK);
    }
    return peer;
  }
  // Points into the peer itself, so a later write shows through it. Null means the id is no stream
  // link, and the write test then checks the result code only.
  static const DataAreaLink* LinkOf(Peer* peer, uint32_t pid) {
    for (uint32_t i = 0; i < Peer::kStreamCount; ++i)
      if (peer->Stream(i).pid == pid) return &peer->Stream(i).link;
    return nullptr;
  }
};

// A value link must have size 2, and an all-zero one is stored as {0, 0, 0, 2}. A data link may
// carry 512 but is refused with object id 0.
TEST_F(PeerTest, WritesCheckEachLinkByItsKind) {
  const PeerWriteCase cases[] = {
      {"value link of size 2", 0x03080318, QB_STATE_INIT, {0x03050001, 1, 8, 2}, 16, QB_OK, {0x03050001, 1, 8, 2}},
      {"value link of size 4", 0x03080318, QB_STATE_INIT, {0x03050001, 1, 8, 4}, 16, QB_DEV_INVALIDVALUE, {}},
      {"all-zero value link", 0x03080316, QB_STATE_INIT, {0, 0, 0, 0}, 16, QB_OK, {0, 0, 0, 2}},
      {"value link of 12 bytes", 0x03080315, QB_STATE_INIT, {1, 2, 3}, 12, QB_DEV_SIZE, {}},
      {"value link in OP", 0x0308031B, QB_STATE_OP, {0x03050002, 3, 0, 2}, 16, QB_OK, {0x03050002, 3, 0, 2}},
      {"data link", 0x03080317, QB_STATE_INIT, {0x03050001, 2, 16, 512}, 16, QB_OK, {0x03050001, 2, 16, 512}},
      {"data link to object 0", 0x03080317, QB_STATE_INIT, {0, 2, 16, 512}, 16, QB_DEV_INVALIDOID, {}},
      {"data link of 20 bytes", 0x0308031A, QB_STATE_PREOP, {1, 2, 3, 4, 5}, 20, QB_DEV_SIZE, {}},
      {"ignored id", 0x03080310, QB_STATE_OP, {1}, 4, QB_OK, {}},
      {"unknown", 0x0308031C, QB_STATE_INIT, {1}, 4, QB_DEV_UNKNOWNPARA, {}},
      {"task in INIT", 0x03002060, QB_STATE_INIT, {0x02010020}, 4, QB_OK, {}},
      {"task in PREOP", 0x03002060, QB_STATE_PREOP, {0x02010020}, 4, QB_DEV_INVALIDSTATE, {}},
      {"task of 2 bytes", 0x03002060, QB_STATE_INIT, {1}, 2, QB_DEV_SIZE, {}},
      {"context value", 0x03002090, QB_STATE_INIT, {9}, 2, QB_OK, {}},
      {"context value in SAFEOP", 0x03002090, QB_STATE_SAFEOP, {9}, 2, QB_DEV_INVALIDSTATE, {}},
  };
  for (uint32_t state : {QB_STATE_INIT, QB_STATE_PREOP, QB_STATE_SAFEOP, QB_STATE_OP}) {
    Peer* peer = InState(state);
    // Cases of one state share a peer and run in table order, so links persist between them: the
    // refused size 4 on 0x03080318 must leave the {0x03050001, 1, 8, 2} accepted just before.
    for (const PeerWriteCase& c : cases) {
      if (c.state != state) continue;
      SCOPED_TRACE(c.name);
      std::vector<uint32_t> words = c.words;
      // Pads to 32 bytes, more than the largest write of 20, so the peer never gets a buffer
      // shorter than the size announced.
      words.resize(8, 0);
      const DataAreaLink* link = LinkOf(peer, c.pid);
      // Has to be a copy, since an accepted write changes the link in place.
      const DataAreaLink before = link ? *link : DataAreaLink{};
      EXPECT_EQ(peer->SetObjPara(c.pid, c.size, words.data(), 0), c.result);
      if (!link) continue;
      // A refused link leaves the one stored before.
      const DataAreaLink& expected = QbFailed(c.result) ? before : c.stored;
      EXPECT_EQ(std::memcmp(link, &expected, sizeof expected), 0);
    }
    EXPECT_EQ(peer->SetObjPara(0x03080318, 16, std::vector<uint32_t>(4, 0).data(), 2), QB_DEV_SELECTOR);
    // The next round makes a peer with the same kPeerId, so this one goes first.
    ReleaseObjects();
  }
}

TEST_F(PeerTest, ReadsAnswerTheContextAndTheZeroValuesAndNothingElse) {
  Peer* peer = InState(QB_STATE_INIT);
  const uint16_t context = 0x0102;
  const uint32_t task = 0x02010020;
  ASSERT_EQ(Write(peer, 0x03002090, context), QB_OK);
  ASSERT_EQ(Write(peer, 0x03002060, task), QB_OK);
  // A nonzero link is stored so that the read of 0x03080318 below proves links are not read back.
  const uint32_t link[4] = {0x03050001, 1, 8, 2};
  ASSERT_EQ(peer->SetObjPara(0x03080318, 16, link, 0), QB_OK);
  struct Case {
    uint32_t pid;
    uint32_t size;
    QbResult result;
    // The size after the call: a buffer of 8 for the task shrinks to 4, a buffer of 1 for the
    // context is told 2, and a read that writes nothing keeps the size passed in.
    uint32_t sizeOut;
    uint64_t value;
    bool written;
  };
  const Case cases[] = {
      {0x03002090, 2, QB_OK, 2, context, true},     {0x03002090, 1, QB_DEV_SIZE, 2, 0, false},
      {0x03002060, 8, QB_OK, 4, task, true},        {0x03002060, 3, QB_DEV_SIZE, 4, 0, false},
      {0x03080311, 2, QB_OK, 2, 0, true},           {0x03080313, 1, QB_DEV_SIZE, 2, 0, false},
      {0x03080312, 8, QB_OK, 8, 0, true},           {0x03080314, 4, QB_DEV_SIZE, 8, 0, false},
      // Links, version ids and anything else: 0 with nothing written.
      {0x03080318, 16, QB_OK, 16, 0, false},        {0x03080510, 16, QB_OK, 16, 0, false},
      {0x03080287, 48, QB_OK, 48, 0, false},        {0x03089999, 4, QB_OK, 4, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.pid);
    uint8_t buffer[48];
    // The fill pattern tells a zero that was written from a buffer left alone.
    std::memset(buffer, 0xCD, sizeof buffer);
    uint32_t size = c.size;
    EXPECT_EQ(Read(peer, c.pid, buffer, size), c.result);
    EXPECT_EQ(size, c.sizeOut);
    if (c.written) {
      // Starts at 0 because only sizeOut bytes are copied in; the upper bytes must not disturb the
      // comparison.
      uint64_t value = 0;
      std::memcpy(&value, buffer, c.sizeOut);
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_EQ(buffer[0], 0xCD);
    }
  }
  uint32_t size = 2;
  uint16_t value = 0;
  EXPECT_EQ(Read(peer, 0x03002090, &value, size, 1), QB_DEV_SELECTOR);
  void* out = nullptr;
  ASSERT_EQ(peer->QueryInterface(Core::QbCom::IID_IPeer, &out), QB_OK);
  // Gives back the reference that the successful query handed out.
  static_cast<IBaseInterface*>(out)->Release();
  EXPECT_EQ(peer->QueryInterface(IID_ILypBaseUnit, &out), QB_DEV_NOIFACE);
}

TEST_F(PeerTest, EntersPreopWithOneTraceLinePerStreamInListOrder) {
  Peer* peer = InState(QB_STATE_INIT);
  const uint32_t data[4] = {0x0305ABCD, 2, 16, 512};
  ASSERT_EQ(peer->SetObjPara(0x0308031A, 16, data, 0), QB_OK);
  const uint32_t value[4] = {0x00000012, 1, 4, 2};
  ASSERT_EQ(peer->SetObjPara(0x03080315, 16, value, 0), QB_OK);
  ASSERT_EQ(MoveTo(peer, QB_STATE_PREOP), QB_OK);
  // Stream 0x0308031A was written first yet comes sixth, so the order is the list's and not that
  // of the writes. The first number is hexadecimal, padded with blanks to eight places (0x12 gives
  // six blanks and 12); the others are decimal. Links never written show size 0, not 2.
  EXPECT_EQ(TracesWith("Peer1: "), (std::vector<std::string>{
                                        "Peer1: Input Stream Var State - 0x       0.0.0.0",
                                        "Peer1: Input Stream Quality - 0x       0.0.0.0",
                                        "Peer1: Input Stream Cycle Index - 0x      12.1.4.2",
                                        "Peer1: Output Stream Frame State - 0x       0.0.0.0",
                                        "Peer1: Output Stream Var State - 0x       0.0.0.0",
                                        "Peer1: Output Stream Var Data - 0x 305ABCD.2.16.512",
                                        "Peer1: Input Stream Var Data - 0x       0.0.0.0",
                                    }));
}

}  // namespace
}  // namespace lyptest
