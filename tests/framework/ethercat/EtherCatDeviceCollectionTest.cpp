/*
 * Checks the collection of EtherCAT devices: how it looks up devices by object id at the server,
 * judges their state words, grows and counts references. The collection is created with the server
 * before SetUp() builds the plant, which works because a device is looked up when it is added.
 * Tests change device states at the simulated master and ask the collection again, so its answers
 * follow the current state.
 */
#include <gtest/gtest.h>

#include <string>

#include "EtherCatSetup.h"
#include "framework/ethercat/EtherCatDeviceCollection.h"
#include "qb/AllocationCounter.h"

using namespace QbIoKyr;
using namespace ecattest;

namespace {

class EtherCatDeviceCollectionTest : public EtherCatPlant {
 protected:
  void SetUp() override { BuildPlant(); }
  ~EtherCatDeviceCollectionTest() override {
    // The fixture owns the first reference. A test that gives it back itself sets the pointer to
    // null.
    if (collection) collection->Release();
  }

  EtherCatDeviceCollection* collection = new EtherCatDeviceCollection(&server);
};

TEST_F(EtherCatDeviceCollectionTest, AddsEachDeviceOnceWithItsNameAndId) {
  EXPECT_EQ(collection->AddDevice(kDevice1), QB_OK);
  EXPECT_EQ(collection->AddDevice(kDevice2), QB_OK);
  // A device added twice is no error; the count shows that it is kept once.
  EXPECT_EQ(collection->AddDevice(kDevice1), QB_OK);
  ASSERT_EQ(collection->Count(), 2u);
  EXPECT_STREQ(collection->At(0)->Name(), "Device 1");
  EXPECT_EQ(collection->At(0)->ObjectId(), kDevice1);
  EXPECT_STREQ(collection->At(1)->Name(), "Device 2");
  EXPECT_EQ(collection->At(2), nullptr);
}

TEST_F(EtherCatDeviceCollectionTest, RefusesWhatIsNoDevice) {
  EXPECT_EQ(collection->AddDevice(0x03019999), QB_DEV_INVALIDOID);
  // The terminal exists at the server but lacks the device interface, hence a different result
  // from that of an unknown id.
  EXPECT_EQ(collection->AddDevice(kTerminal1), QB_E_NOINTERFACE);
  EXPECT_EQ(collection->Count(), 0u);
}

TEST_F(EtherCatDeviceCollectionTest, OperationalMeansBitEightOfTheStateWord) {
  // An empty collection has nothing that is not operational.
  EXPECT_FALSE(collection->FirstNotOperational());
  EXPECT_FALSE(collection->AnyNotOperational());
  collection->AddDevice(kDevice1);
  collection->AddDevice(kDevice2);

  struct Case {
    uint16_t state1, state2;
    QbResult readResult2;
    bool notOperational;
  };
  // 0x0C and 0x18 carry further bits beside 0x08 and still count as operational, so the bit is
  // masked and not compared. A failed read counts as not operational even with the bit set.
  const Case cases[] = {
      {0x08, 0x08, QB_OK, false}, {0x0C, 0x18, QB_OK, false},    {0x08, 0x04, QB_OK, true},
      {0x04, 0x08, QB_OK, true},  {0x08, 0x08, QB_E_FAIL, true},
  };
  for (const Case& c : cases) {
    master.SetDeviceState(kDevice1, c.state1);
    master.SetDeviceState(kDevice2, c.state2);
    master.FailDeviceState(kDevice2, c.readResult2);
    SCOPED_TRACE(c.state1 * 0x10000 + c.state2);
    // The unit's task checks these while it waits: they allocate nothing.
    bool first = false;
    bool any = false;
    uint64_t allocations = 0;
    {
      qbstandin::AllocationScope scope;
      first = collection->FirstNotOperational();
      any = collection->AnyNotOperational();
      // Read before the checks below, which may allocate themselves.
      allocations = scope.Count();
    }
    EXPECT_EQ(first, c.notOperational);
    EXPECT_EQ(any, c.notOperational);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(collection->At(1)->IsOperational(), (c.state2 & 0x08) != 0 && c.readResult2 == QB_OK);
  }
}

TEST_F(EtherCatDeviceCollectionTest, GrowsByHalfFromTenEntries) {
  for (uint32_t i = 0; i < 23; ++i) {
    const uint32_t id = 0x03011000 + i;
    std::array<uint8_t, 6> netId{5, 1, 2, 3, uint8_t(10 + i), 1};
    master.AddDevice({id, "Device", netId});
    ASSERT_EQ(collection->AddDevice(id), QB_OK);
    const uint64_t count = i + 1;
    // Half is added and rounded down: 10, 15, 22 (from 22.5), 33.
    const uint64_t expected = count <= 10 ? 10 : count <= 15 ? 15 : count <= 22 ? 22 : 33;
    EXPECT_EQ(collection->Capacity(), expected) << count;
  }
}

TEST_F(EtherCatDeviceCollectionTest, AnswersNoInterfaceAndGivesBackItsReferences) {
  // Preset to a non-null value, so the null found afterwards must come from the call.
  void* out = &out;
  EXPECT_EQ(collection->QueryInterface(IID_IBaseInterface, &out), QB_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  collection->AddDevice(kDevice1);
  EXPECT_EQ(master.References(kDevice1), 3u);  // server, device object, component object
  EXPECT_EQ(collection->AddRef(), 2u);
  EXPECT_EQ(collection->Release(), 1u);
  EXPECT_EQ(collection->Release(), 0u);
  // The last reference is gone, and the fixture's destructor must not release it again.
  collection = nullptr;
  EXPECT_EQ(master.References(kDevice1), 1u);
}

}  // namespace
