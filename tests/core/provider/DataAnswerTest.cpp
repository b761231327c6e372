// Answers to the provider's module-data reads, from the stand-in master:
// the system's own dictionaries decoded into the module's slots, and short,
// long and malformed answers that must leave every byte outside what they
// really carry alone.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "ProviderFixture.h"
#include "core/ModuleDataStore.h"
#include "modules/CoeDictionary.h"

namespace providertest {
namespace {

using qbstandin::AdsScript;

// The module-wide dictionaries, as module start makes them.
class DictionaryStoreScope {
 public:
  DictionaryStoreScope() { Core::CoeDictionaryStore::Create(); }
  ~DictionaryStoreScope() { Core::CoeDictionaryStore::Destroy(); }
};

class DataAnswerTest : public ProviderPlant {
 protected:
  DataModule& ModuleOf(uint16_t port, DataDescriptorTable* const* dictionary, const std::vector<uint16_t>& objects) {
    master.SetObjectList(kDeviceId, port, objects);
    return AddModule(port, dictionary);
  }
  // Runs until every module's first-list reads are through; the second
  // list is empty unless given.
  void ReadOnce(const uint16_t* second = nullptr, uint32_t secondCount = 0) {
    Start(second, secondCount);
    ASSERT_TRUE(RunUntilReceived());
  }

  DictionaryStoreScope store;
  ValueSlots slots;
};

// 0x8000 as a standard module's terminal answers it: u16 highest subindex,
// then the values at the dictionary's offsets.
std::vector<uint8_t> Answer8000(uint16_t highestSubIndex) {
  return AnswerBytes()
      .Put<uint16_t>(highestSubIndex)
      .Put<uint32_t>(1500)   // 0x1A, kind 13: x 0.001
      .Put<uint32_t>(2000)   // 0x1B, kind 14
      .Put<uint8_t>(7)       // 0x29, kind 15
      .Put<uint8_t>(9)       // 0x2A, kind 16
      .Put<uint16_t>(235)    // 0x2B, kind 17: x 0.1
      .Put<uint16_t>(100)    // 0x2C, kind 18
      .Put<uint8_t>(0b11)    // 0x2D, 0x2E: kinds 19 and 20, bits 0 and 1
      .bytes;
}

TEST_F(DataAnswerTest, TheStandardObject8000StopsAtTheHighestSubIndexTheTerminalReports) {
  DataModule& module = ModuleOf(1001, Core::CoeDictionaryStore::StandardDictionary(), {0x8000});
  uint8_t* values[21] = {};
  for (uint16_t kind = 13; kind <= 20; ++kind) values[kind] = slots.Give(module.record, kind);
  SetObject(1001, 0x80000100, Answer8000(0x2B));
  ReadOnce();

  EXPECT_EQ(ValueAt<float>(values[13]), 1500.0f * 0.001f);
  EXPECT_EQ(ValueAt<float>(values[14]), 2000.0f * 0.001f);
  EXPECT_EQ(ValueAt<uint8_t>(values[15]), 7);
  EXPECT_EQ(ValueAt<uint8_t>(values[16]), 9);
  EXPECT_EQ(ValueAt<float>(values[17]), 235.0f * 0.1f);
  for (uint16_t kind = 18; kind <= 20; ++kind)
    EXPECT_TRUE(ValueSlots::Untouched(values[kind], GetDataTypeSize(kind))) << kind;
  EXPECT_TRUE(slots.GuardsIntact());
}

TEST_F(DataAnswerTest, BitsOfOneByteGoToTheirKinds) {
  DataModule& module = ModuleOf(1001, Core::CoeDictionaryStore::StandardDictionary(), {0x8000});
  uint8_t* kind19 = slots.Give(module.record, 19);
  uint8_t* kind20 = slots.Give(module.record, 20);
  std::vector<uint8_t> answer = Answer8000(0x2E);
  answer[16] = 0b10;
  SetObject(1001, 0x80000100, answer);
  ReadOnce();
  EXPECT_EQ(*kind19, 0);
  EXPECT_EQ(*kind20, 1);
}

// A hall module's 0x9000: the four kind-40 values go to elements 0 to 3,
// and a second answer writes the same elements again.
TEST_F(DataAnswerTest, ArrayValuesOfAnObjectFillTheirElementsInOrder) {
  DataModule& module = ModuleOf(1001, Core::CoeDictionaryStore::HallDictionary(), {0x9000});
  uint8_t* kind38 = slots.Give(module.record, 38);
  uint8_t* kind40 = slots.Give(module.record, 40, 4);
  uint8_t* kind44 = slots.Give(module.record, 44);
  auto answer = [](uint16_t base) {
    return AnswerBytes()
        .Put<uint16_t>(0x27)
        .Put<uint16_t>(1)
        .Put<uint16_t>(2)
        .Put<uint16_t>(3)
        .Put<uint16_t>(4)           // 0x11-0x14, kinds 34-37
        .Put<uint16_t>(1966)        // 0x15, kind 38: x 1/1966
        .Put<uint32_t>(77)          // 0x16, kind 39
        .Put<uint16_t>(base)        // 0x19-0x1C, kind 40: x 0.1
        .Put<uint16_t>(uint16_t(base + 1))
        .Put<uint16_t>(uint16_t(base + 2))
        .Put<uint16_t>(uint16_t(base + 3))
        .Put<int32_t>(-5)           // 0x24-0x26, kinds 41-43
        .Put<uint32_t>(6)
        .Put<int32_t>(-7)
        .Put<uint64_t>(0x0102030405060708ull)  // 0x27, kind 44
        .bytes;
  };
  AdsScript first;
  first.replaceData = true;
  first.data = answer(10);
  master.Script(kDeviceId, 1001, QB_ADSIGRP_COE_SDO, 0x90000100, first);
  SetObject(1001, 0x90000100, answer(50));
  const uint16_t second[] = {10};
  ReadOnce(second, 1);

  EXPECT_FLOAT_EQ(ValueAt<float>(kind38), 1.0f);
  for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(ValueAt<float>(kind40, n), float(10 + n) * 0.1f) << n;
  EXPECT_EQ(ValueAt<uint64_t>(kind44), 0x0102030405060708ull);

  Run(12);  // one read of the second list
  for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(ValueAt<float>(kind40, n), float(50 + n) * 0.1f) << n;
  EXPECT_TRUE(slots.GuardsIntact());
}

// Two modules read the same object; the second answer is short. What lies
// behind its end in the read buffer is the first module's answer, and none
// of it may reach the second module.
TEST_F(DataAnswerTest, AShortAnswerStoresOnlyTheValuesItHolds) {
  DataModule& full = ModuleOf(1001, Core::CoeDictionaryStore::StandardDictionary(), {0x8000});
  DataModule& shortened = ModuleOf(1002, Core::CoeDictionaryStore::StandardDictionary(), {0x8000});
  uint8_t* fullValues[21] = {};
  uint8_t* values[21] = {};
  for (uint16_t kind = 13; kind <= 20; ++kind) {
    fullValues[kind] = slots.Give(full.record, kind);
    values[kind] = slots.Give(shortened.record, kind);
  }
  SetObject(1001, 0x80000100, Answer8000(0x2E));
  std::vector<uint8_t> cut = Answer8000(0x2E);
  cut.resize(13);  // ends inside kind 17's u16
  SetObject(1002, 0x80000100, cut);
  ReadOnce();

  EXPECT_EQ(ValueAt<uint8_t>(fullValues[20]), 1);
  EXPECT_EQ(ValueAt<float>(values[13]), 1500.0f * 0.001f);
  EXPECT_EQ(ValueAt<uint8_t>(values[16]), 9);
  for (uint16_t kind = 17; kind <= 20; ++kind)
    EXPECT_TRUE(ValueSlots::Untouched(values[kind], GetDataTypeSize(kind))) << kind;
  EXPECT_TRUE(slots.GuardsIntact());
}

struct MalformedCase {
  const char* what;
  AdsScript script;
};

AdsScript Data(std::vector<uint8_t> bytes) {
  AdsScript script;
  script.replaceData = true;
  script.data = std::move(bytes);
  return script;
}

AdsScript Reporting(std::vector<uint8_t> bytes, int64_t length) {
  AdsScript script = Data(std::move(bytes));
  script.reportedLength = length;
  return script;
}

AdsScript Code(uint32_t code) {
  AdsScript script = Data(Answer8000(0x2E));
  script.code = code;
  return script;
}

// Answers of the whole object that carry no value: every slot keeps what
// it held.
class AnswerWithoutValuesTest : public DataAnswerTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(AnswerWithoutValuesTest, StoresNothing) {
  DataModule& module = ModuleOf(1001, Core::CoeDictionaryStore::StandardDictionary(), {0x8000});
  uint8_t* values[21] = {};
  for (uint16_t kind = 13; kind <= 20; ++kind) values[kind] = slots.Give(module.record, kind);
  master.Script(kDeviceId, 1001, QB_ADSIGRP_COE_SDO, 0x80000100, GetParam().script);
  ReadOnce();
  EXPECT_EQ(Reads().size(), 2u);
  for (uint16_t kind = 13; kind <= 20; ++kind)
    EXPECT_TRUE(ValueSlots::Untouched(values[kind], GetDataTypeSize(kind))) << kind;
  EXPECT_TRUE(slots.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerWithoutValuesTest,
                         ::testing::Values(MalformedCase{"no bytes", Data({})},
                                           MalformedCase{"one byte", Data({0x2E})},
                                           MalformedCase{"no subindex reported", Data(Answer8000(0))},
                                           MalformedCase{"longer than asked for", Data(std::vector<uint8_t>(1100, 0x11))},
                                           MalformedCase{"reporting more than it carries",
                                                         Reporting(Answer8000(0x2E), 2000)},
                                           MalformedCase{"an ADS error", Code(0x0706)}),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST_F(DataAnswerTest, ASingleValueTakesAnAnswerNoLongerThanItsItem) {
  TestDictionary d;
  d.Add(1, 0x1000, {Entry(CoeValueType::U32, CoeValueType::U32, 0, 1, 0)});
  d.Add(2, 0x1008, {Entry(CoeValueType::Text, CoeValueType::Text, 0, 2, 0)});
  d.Add(3, 0x1009, {Entry(CoeValueType::Text, CoeValueType::Text, 0, 3, 0)});
  d.Add(4, 0x100A, {Entry(CoeValueType::Text, CoeValueType::Text, 0, 4, 0)});
  DataModule& module = ModuleOf(1001, d.Slots(), {0x1000, 0x1008, 0x1009, 0x100A});
  uint8_t* deviceType = slots.Give(module.record, 1);
  uint8_t* name = slots.Give(module.record, 2);
  uint8_t* hardware = slots.Give(module.record, 3);
  uint8_t* software = slots.Give(module.record, 4);
  SetObject(1001, 0x10000000, AnswerBytes().Put<uint32_t>(0x00021389).Put<uint16_t>(0).bytes);  // 6 bytes
  SetObject(1001, 0x10080000, {'D', 'T', '-', '7'});
  SetObject(1001, 0x10090000, std::vector<uint8_t>(16, 'h'));
  SetObject(1001, 0x100A0000, std::vector<uint8_t>(17, 's'));
  ReadOnce();

  EXPECT_TRUE(ValueSlots::Untouched(deviceType, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 4), "DT-7");
  EXPECT_TRUE(ValueSlots::Untouched(name + 4, 12));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(hardware), 16), std::string(16, 'h'));
  EXPECT_TRUE(ValueSlots::Untouched(software, 16));
  EXPECT_TRUE(slots.GuardsIntact());
}

TEST_F(DataAnswerTest, ASingleValueOfTheRightLengthIsStored) {
  TestDictionary d;
  d.Add(1, 0x1000, {Entry(CoeValueType::U32, CoeValueType::U32, 0, 1, 0)});
  DataModule& module = ModuleOf(1001, d.Slots(), {0x1000});
  uint8_t* deviceType = slots.Give(module.record, 1);
  SetObject(1001, 0x10000000, AnswerBytes().Put<uint32_t>(0x00021389).bytes);
  ReadOnce();
  EXPECT_EQ(ValueAt<uint32_t>(deviceType), 0x00021389u);
}

// Dictionaries that do not fit their items: nothing is written beyond the
// place the store gave, and the walk ends at the first subindex above the
// terminal's.
TEST_F(DataAnswerTest, EntriesThatDoNotFitTheirItemsWriteNothing) {
  TestDictionary d;
  d.Add(8, 0x8000,
        {Entry(CoeValueType::U32, CoeValueType::F64, 0x01, 13, 2),  // an f64 into a 4-byte item
         Entry(CoeValueType::U32, CoeValueType::U32, 0x02, 60, 2),  // a kind beyond the table
         Entry(CoeValueType::U16, CoeValueType::U16, 0x03, 28, 6),
         Entry(CoeValueType::U8, CoeValueType::U8, 0x09, 15, 8),    // above the terminal's 0x05
         Entry(CoeValueType::U8, CoeValueType::U8, 0x04, 16, 9)});  // after it: not reached
  DataModule& module = ModuleOf(1001, d.Slots(), {0x8000});
  uint8_t* kind13 = slots.Give(module.record, 13);
  uint8_t* kind28 = slots.Give(module.record, 28);
  uint8_t* kind15 = slots.Give(module.record, 15);
  uint8_t* kind16 = slots.Give(module.record, 16);
  SetObject(1001, 0x80000100,
            AnswerBytes().Put<uint16_t>(0x05).Put<uint32_t>(123).Put<uint16_t>(0xBEEF).Put<uint8_t>(1).Put<uint8_t>(2).bytes);
  ReadOnce();
  EXPECT_TRUE(ValueSlots::Untouched(kind13, 4));
  EXPECT_EQ(ValueAt<uint16_t>(kind28), 0xBEEF);
  EXPECT_TRUE(ValueSlots::Untouched(kind15, 1));
  EXPECT_TRUE(ValueSlots::Untouched(kind16, 1));
  EXPECT_TRUE(slots.GuardsIntact());
}

// The store places a module's array kind by the first object that has it;
// a later object with more entries of the kind fills those elements only,
// and the next module's values behind them stay as they are.
TEST_F(DataAnswerTest, AnArrayKindStaysWithinTheElementsTheStoreGave) {
  TestDictionary d;
  d.Add(10, 0x9000, {Entry(CoeValueType::U8, CoeValueType::U8, 0x11, 45, 2),
                     Entry(CoeValueType::U8, CoeValueType::U8, 0x12, 45, 3)});
  d.Add(11, 0xA000, {Entry(CoeValueType::U8, CoeValueType::U8, 0x11, 45, 2),
                     Entry(CoeValueType::U8, CoeValueType::U8, 0x12, 45, 3),
                     Entry(CoeValueType::U8, CoeValueType::U8, 0x13, 45, 4),
                     Entry(CoeValueType::U8, CoeValueType::U8, 0x14, 45, 5)});
  DataModule& first = ModuleOf(1001, d.Slots(), {0xA000});
  DataModule& second = ModuleOf(1002, d.Slots(), {});
  first.globalNumber = 1;
  second.globalNumber = 2;
  ModuleDataStore store;
  store.Size(unit.modules, 64);
  store.Assign(unit.modules);
  auto* firstValues = static_cast<uint8_t*>(first.record.data[45]);
  auto* secondValues = static_cast<uint8_t*>(second.record.data[45]);
  ASSERT_NE(firstValues, nullptr);
  ASSERT_EQ(secondValues, firstValues + 2);
  secondValues[0] = 0x55;
  secondValues[1] = 0x66;
  SetObject(1001, 0xA0000100, AnswerBytes().Put<uint16_t>(0x14).Put<uint8_t>(1).Put<uint8_t>(2).Put<uint8_t>(3)
                                  .Put<uint8_t>(4).bytes);
  ReadOnce();
  EXPECT_EQ(firstValues[0], 1);
  EXPECT_EQ(firstValues[1], 2);
  EXPECT_EQ(secondValues[0], 0x55);
  EXPECT_EQ(secondValues[1], 0x66);
}

// A module without a place for a kind skips its values.
TEST_F(DataAnswerTest, KindsWithoutAPlaceAreSkipped) {
  DataModule& module = ModuleOf(1001, Core::CoeDictionaryStore::StandardDictionary(), {0x8000, 0x1000});
  uint8_t* kind16 = slots.Give(module.record, 16);
  SetObject(1001, 0x80000100, Answer8000(0x2E));
  SetObject(1001, 0x10000000, AnswerBytes().Put<uint32_t>(5).bytes);
  ReadOnce();
  EXPECT_EQ(ValueAt<uint8_t>(kind16), 9);
  EXPECT_TRUE(slots.GuardsIntact());
}

}  // namespace
}  // namespace providertest
