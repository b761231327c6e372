// Handing the records of a teaching file to the modules, by order and by
// identity, with the warnings and errors each case counts and reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TeachingFileSupport.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/io/MemoryReader.h"

namespace teachingtest {
namespace {

// Feeds hand-made records to Apply and checks which module receives which data, and what the
// logger and the two counters say about it. A test adds its modules, calls Bind, then Read, which
// parses a byte image from memory into the file object's content, and at last Apply. ByOrder sets
// assignment mode 1; without it the modules are found by identity. Apply can return QB_OK although
// warnings or errors were counted, so the tests look at the counters and reports as well.
class TeachingApply : public ::testing::Test {
 protected:
  // A failing ASSERT leaves only this helper; the test body would go on with an unbound file.
  void Bind() { ASSERT_EQ(file.Init(&system.registry, &access, &system.logger), QB_OK); }
  // The records of a file, read as Load would read them.
  void Read(const std::vector<RecordFields>& records) {
    FileBytes bytes;
    bytes.Header(uint32_t(records.size()));
    for (const RecordFields& r : records) AppendRecord(bytes, r);
    MemoryReader reader(bytes.Bytes().data(), uint32_t(bytes.Size()));
    file.MutableContent().Read(reader, "QbIoKyr.TeachingData.0", &system.logger);
    ASSERT_TRUE(file.IsLoaded());
    // Drops whatever reading has logged, so that the tests see the messages of Apply alone.
    system.logger.Clear();
  }
  void ByOrder() { system.config.TeachingAssignmentMode = 1; }

  TeachingModule& Encoder(uint32_t id, uint64_t vtn = 0) {
    TeachingModule& m = system.Add(id, 2, "Axis " + std::to_string(id), 64);
    m.vtn = vtn;
    return m;
  }
  // The record takes its identity from the module as it is at this moment; the data depends on the
  // seed alone, which tells a test which record reached a module.
  static RecordFields RecordFor(TeachingModule& m, uint8_t seed) {
    RecordFields r = FieldsOf(m);
    r.data = Pattern(64, seed);
    return r;
  }

  TeachingSystem system;
  FileSystemAccess access{nullptr};
  TeachingDataFile file;
};

TEST_F(TeachingApply, NeedsALoadedFileAndAKnownAssignmentMode) {
  TeachingModule& m = Encoder(1);
  Bind();
  EXPECT_EQ(file.Apply(), QB_DEV_INVALIDSTATE);
  Read({RecordFor(m, 1)});
  // A record is loaded now, so the mode is the remaining reason to refuse: 2 is neither by order
  // nor by identity.
  system.config.TeachingAssignmentMode = 2;
  EXPECT_EQ(file.Apply(), QB_DEV_INVALIDSTATE);
  EXPECT_EQ(m.accepted, 0u);
  EXPECT_TRUE(system.logger.Ids().empty());
}

TEST_F(TeachingApply, ByOrderACountMismatchAppliesNothing) {
  std::vector<RecordFields> records;
  for (uint32_t i = 1; i <= 11; ++i) {
    TeachingModule& m = Encoder(i);
    // Eleven modules but ten records. The counts must be compared before any data is handed over,
    // or the first ten modules would already have changed when the mismatch is found.
    if (i <= 10) records.push_back(RecordFor(m, uint8_t(i)));
  }
  Bind();
  Read(records);
  ByOrder();
  EXPECT_EQ(file.Apply(), QB_DEV_INVALIDVALUE);
  ASSERT_EQ(system.logger.Ids(), std::vector<uint32_t>{9056});
  EXPECT_EQ(system.logger.Reports()[0].kind, MessageKind::Error);
  // The number of records comes first, then the number of modules.
  EXPECT_EQ(system.logger.Reports()[0].numbers, (std::vector<double>{10, 11}));
  EXPECT_EQ(file.ErrorCount(), 1u);
  EXPECT_EQ(file.WarningCount(), 0u);
  for (auto& m : system.modules) EXPECT_EQ(m->accepted, 0u);
}

TEST_F(TeachingApply, ByOrderRecordIGoesToModuleIWhateverItNames) {
  TeachingModule& a = Encoder(1, Vtn("AAAA1111"));
  TeachingModule& b = Encoder(2, Vtn("BBBB2222"));
  Bind();
  RecordFields forA = RecordFor(b, 7);  // names b, stands first
  RecordFields forB = RecordFor(a, 8);
  Read({forA, forB});
  ByOrder();
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(a.data, Pattern(64, 7));
  EXPECT_EQ(b.data, Pattern(64, 8));
  // Each record names the other module by vtn and object id, yet in this mode that raises no
  // warning.
  EXPECT_EQ(file.WarningCount(), 0u);
}

TEST_F(TeachingApply, MismatchesWarnAndTheDataIsAppliedAllTheSame) {
  TeachingModule& m = Encoder(0x03020001);
  m.name = "Axis X";
  Bind();
  RecordFields r = RecordFor(m, 3);
  // Type, drive identity and encoder identity are made to differ one by one. Each has its own
  // check, hence three warnings, and none of them stops the data.
  r.typeCode = 3;
  r.drive = {1, 2, 3, 4};
  r.encoder = {9, 8, 7, 6};
  Read({r});
  ByOrder();
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(m.data, Pattern(64, 3));
  EXPECT_EQ(file.WarningCount(), 3u);
  EXPECT_EQ(file.ErrorCount(), 0u);
  ASSERT_EQ(system.logger.Ids(), (std::vector<uint32_t>{5046, 5044, 5045}));
  const auto& reports = system.logger.Reports();
  for (const auto& report : reports) {
    EXPECT_EQ(report.kind, MessageKind::Warning);
    EXPECT_EQ(report.numbers, std::vector<double>{0x03020001});
  }
  // After the module's name comes the value from the record, then the module's own: type 3 in the
  // record against 2 in the module. Identities are written as four decimal numbers with dots
  // between them.
  EXPECT_EQ(reports[0].texts, (std::vector<std::string>{"Axis X", "MT0003", "MT0002"}));
  EXPECT_EQ(reports[1].texts, (std::vector<std::string>{"Axis X", "1.2.3.4", "17.34.51.68"}));
  EXPECT_EQ(reports[2].texts, (std::vector<std::string>{"Axis X", "9.8.7.6", "85.102.119.136"}));
}

TEST_F(TeachingApply, RefusedDataIsAnErrorAndEmptyDataChangesNothing) {
  TeachingModule& a = Encoder(1);
  TeachingModule& b = Encoder(2);
  b.Teach(4);
  Bind();
  RecordFields wrongSize = RecordFor(a, 1);
  // The module is made for 64 bytes, so it refuses 368.
  wrongSize.data = Pattern(368, 1);
  RecordFields empty = RecordFor(b, 2);
  empty.data.clear();
  Read({wrongSize, empty});
  ByOrder();
  // One refusal does not make Apply fail as a whole; it shows only in the error count and the
  // report.
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(a.refused, 1u);
  // Empty data is not even offered to the module, so neither of its counters moves and the earlier
  // teaching stays.
  EXPECT_EQ(b.accepted + b.refused, 0u);
  EXPECT_EQ(b.data, Pattern(64, 4));
  EXPECT_EQ(file.ErrorCount(), 1u);
  ASSERT_EQ(system.logger.Ids(), std::vector<uint32_t>{9008});
  EXPECT_EQ(system.logger.Reports()[0].kind, MessageKind::Error);
  EXPECT_EQ(system.logger.Reports()[0].texts, std::vector<std::string>{"Axis 1"});
}

TEST_F(TeachingApply, ByIdentityEachRecordFindsItsModule) {
  TeachingModule& a = Encoder(1, Vtn("AAAA1111"));
  TeachingModule& b = Encoder(2, Vtn("AAAA1111"));
  b.tag = 2;  // same vtn, other tag
  TeachingModule& c = Encoder(3);  // no vtn: found by object id
  Bind();
  // The records stand in reverse order: matching by position would give a the data meant for c.
  Read({RecordFor(c, 3), RecordFor(b, 2), RecordFor(a, 1)});
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(a.data, Pattern(64, 1));
  EXPECT_EQ(b.data, Pattern(64, 2));
  EXPECT_EQ(c.data, Pattern(64, 3));
  EXPECT_EQ(file.WarningCount(), 0u);
  EXPECT_TRUE(system.logger.Ids().empty());
}

TEST_F(TeachingApply, ByIdentityUnmatchedRecordsAndModulesAreWarnedOf) {
  Encoder(0x03020001);                              // vtn zero: 5048
  TeachingModule& b = Encoder(0x03020002, Vtn("BBBB2222"));  // 5049 with its vtn
  Bind();
  RecordFields unknownVtn;
  unknownVtn.vtn = Vtn("QQ11WW22");
  unknownVtn.data = Pattern(64, 1);
  // The vtn is that of b but the tag is not. Both have to match for a record of this kind, so it
  // is reported like an unknown vtn.
  RecordFields otherTag = RecordFor(b, 2);
  otherTag.tag = 2;
  // Without a vtn the search goes by object id, and its failure has a message of its own, 5043.
  RecordFields unknownId;
  unknownId.objectId = 0x0302ABCD;
  unknownId.data = Pattern(64, 3);
  Read({unknownVtn, otherTag, unknownId});
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(b.accepted, 0u);
  EXPECT_EQ(file.WarningCount(), 5u);
  // Unmatched records are reported first, in file order, then the modules left without a record,
  // in registry order.
  ASSERT_EQ(system.logger.Ids(), (std::vector<uint32_t>{5042, 5042, 5043, 5048, 5049}));
  const auto& reports = system.logger.Reports();
  EXPECT_EQ(reports[0].texts, std::vector<std::string>{"QQ11WW22"});
  EXPECT_EQ(reports[1].texts, std::vector<std::string>{"BBBB2222"});
  EXPECT_EQ(reports[2].numbers, std::vector<double>{0x0302ABCD});
  // 0x03020001 is 50462721 in decimal, which Encoder has put into the name.
  EXPECT_EQ(reports[3].texts, std::vector<std::string>{"Axis 50462721"});
  EXPECT_EQ(reports[3].numbers, std::vector<double>{0x03020001});
  EXPECT_EQ(reports[4].texts, (std::vector<std::string>{"Axis 50462722", "BBBB2222"}));
  EXPECT_EQ(reports[4].numbers, std::vector<double>{0x03020002});
}

TEST_F(TeachingApply, AKindOneRecordMatchesByVtnAlone) {
  Encoder(1, Vtn("CCCC3333")).tag = 1;
  TeachingModule& b = Encoder(2, Vtn("DDDD4444"));
  b.tag = 2;
  Bind();
  RecordFields r = RecordFor(b, 5);
  r.kind = 1;  // no identity tag in the file
  Read({r});
  // A kind 1 record keeps the file from counting as complete, but Apply asks only that it is
  // loaded.
  EXPECT_FALSE(file.IsLoadedComplete());
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(b.accepted, 1u);
  EXPECT_EQ(b.data, Pattern(64, 5));
}

TEST_F(TeachingApply, TwoRecordsForOneModuleAreBothAppliedAndWarnedOf) {
  TeachingModule& a = Encoder(1, Vtn("AAAA1111"));
  TeachingModule& b = Encoder(2);
  Bind();
  Read({RecordFor(a, 1), RecordFor(b, 2), RecordFor(a, 3)});
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(a.accepted, 2u);
  EXPECT_EQ(a.data, Pattern(64, 3));  // the later record wins
  EXPECT_EQ(b.accepted, 1u);
  // The warning is for any number of matches other than one: a was matched twice, b once and so is
  // not mentioned.
  EXPECT_EQ(system.logger.Ids(), std::vector<uint32_t>{5049});
  EXPECT_EQ(file.WarningCount(), 1u);
}

// A match counter that wrapped would read 1 after 257 records and hide the
// duplicates.
TEST_F(TeachingApply, ManyRecordsForOneModuleStillCountAsSeveral) {
  TeachingModule& a = Encoder(1);
  Bind();
  // 257 is 256 + 1, so a counter of 8 bits would end at 1.
  Read(std::vector<RecordFields>(257, RecordFor(a, 1)));
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(a.accepted, 257u);
  // The module is reported once, not once per surplus record, and with 5048 because it has no vtn.
  EXPECT_EQ(system.logger.Ids(), std::vector<uint32_t>{5048});
}

// The records are counted at the module's place in the registry, not at its
// table row: modules without a row (global number 0) or with rows in
// another order are counted right, and nothing is written outside the
// counters.
TEST_F(TeachingApply, MatchesAreCountedByRegistryPosition) {
  TeachingModule& a = Encoder(1, Vtn("AAAA1111"));
  TeachingModule& b = Encoder(2);
  TeachingModule& c = Encoder(3, Vtn("CCCC3333"));
  a.globalNumber = 0;
  b.globalNumber = 3;
  // Three modules have the positions 0 to 2, so a count stored at 40 would lie far outside.
  c.globalNumber = 40;
  Bind();
  Read({RecordFor(c, 3), RecordFor(b, 2), RecordFor(a, 1)});
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_TRUE(system.logger.Ids().empty());
  EXPECT_EQ(file.WarningCount(), 0u);
}

TEST_F(TeachingApply, ARecordWithoutVtnForAModuleWithOneIsOld) {
  TeachingModule& a = Encoder(0x03020001, Vtn("AAAA1111"));
  Bind();
  RecordFields old = RecordFor(a, 1);
  // Only the object id is left to lead to the module. That match counts in full, so no 5049 joins
  // the 5050 below.
  old.vtn = 0;
  Read({old});
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(a.accepted, 1u);  // applied all the same
  ASSERT_EQ(system.logger.Ids(), std::vector<uint32_t>{5050});
  EXPECT_EQ(system.logger.Reports()[0].texts, std::vector<std::string>{"Axis 50462721"});
  EXPECT_EQ(system.logger.Reports()[0].numbers, std::vector<double>{0x03020001});
  EXPECT_EQ(file.WarningCount(), 1u);

  // In a file of older kinds the record is not called old.
  RecordFields plain = RecordFor(a, 2);
  plain.kind = 0;
  Read({plain});
  ASSERT_FALSE(file.IsLoadedComplete());
  EXPECT_EQ(file.Apply(), QB_OK);
  // Up by one only: the second Read has replaced the first record, not added to it.
  EXPECT_EQ(a.accepted, 2u);
  EXPECT_TRUE(system.logger.Ids().empty());
}

}  // namespace
}  // namespace teachingtest
