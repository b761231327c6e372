// The process image registry: how sources are named and their records
// filed by image, the area-0 rule, the refusals, the provider build against
// the stand-in master's terminals, and the pointers handed out through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageSourceFake.h"
#include "core/ProcessImageRegistry.h"
#include "framework/module/DataAreaProvider.h"
#include "qb/AllocationCounter.h"
#include "server/EtherCatMaster.h"
#include "server/ObjectServer.h"

namespace {

using namespace QbIoKyr;
using imagetest::ImageSourceFake;

// --- records filed by image: a table of cases ---------------------------------------

struct SourceSetup {
  // What the source answers each time it is asked for its flags, so one value holds for all its
  // records.
  uint32_t flags;
  // The name the source has before it is added. An empty one is replaced by "Unknown Module" when
  // the given name is null or empty too.
  const char* ownName;
  const char* givenName;  // null: added without a name
  // Each record is {image id, area, offset, size}. Their order is the order of filing, which
  // decides which blank record lands first in area 0 and how many are filed before a refusal.
  std::vector<AreaRecord> records;
};

// One entry of the map. Records of one area are merged here into a single range, while the sources
// keep theirs apart.
struct ImageExpected {
  uint32_t imageId;
  bool local;
  // Compared by position. A range runs from the lowest offset to the highest end: {5, 1, 0, 8} and
  // {5, 1, 16, 4} give {5, 1, 0, 20}, gap included.
  std::vector<AreaRecord> areas;
};

// The vectors results, names and recordsAfter run parallel to sources and are indexed by source
// number, so a new case needs one element in each for every source, refused ones included.
struct FilingCase {
  // Shown with each failure of the case, as the loop's line numbers are the same for all cases.
  const char* what;
  std::vector<SourceSetup> sources;
  std::vector<QbResult> results;                      // of each AddModuleImages
  std::vector<const char*> names;                     // each source's name afterwards
  // Differs from the records set up just where the area-0 rule moved one. A refused record stays
  // in its source unchanged.
  std::vector<std::vector<AreaRecord>> recordsAfter;  // each source's records afterwards
  std::vector<ImageExpected> images;                      // the map afterwards, ascending
};

// Needed to file image 0: without it the record is refused with QB_DEV_INVALIDOID. With it, a
// record for an image already filed as a device image is refused with QB_DEV_INVALIDVALUE.
constexpr uint32_t kLocal = kSourceLocalImage;
// The table sets it together with kLocal, where blank records are placed just as with kLocal
// alone.
constexpr uint32_t kBehind = kSourceBehindArea0;

// A blank record is one with area 0 and offset 0. Example: A files {0, 0, 0, 64}, so area 0 ends
// at 64. B's blank 16 bytes move to offset 64 and the area grows to 80. B's {0, 0, 4, 2} has an
// offset of its own, stays, and lies inside 0 to 80 already.
const std::vector<FilingCase>& FilingCases() {
  // Built on the first call and kept. In the case with a range of 8 to 24, the next blank record
  // goes to 24, the end, and not to 16, the size; the merged area is then {0, 0, 8, 20}. In the
  // image-0 refusal the third record, {7, 2, 0, 4}, is not filed although it would be valid,
  // because a refusal ends the filing of its source.
  static const std::vector<FilingCase> cases = {
      {"a source without a name of its own, added without one (or with an empty one), is the unknown module",
       {{0, "", nullptr, {{7, 1, 0, 4}}}, {0, "Encoder group", nullptr, {{7, 2, 0, 4}}},
        {0, "Encoder group", "Module 12", {{7, 3, 0, 4}}}, {0, "", "", {{7, 4, 0, 4}}},
        {0, "Drive group", "", {{7, 5, 0, 4}}}},
       {QB_OK, QB_OK, QB_OK, QB_OK, QB_OK},
       {"Unknown Module", "Encoder group", "Module 12", "Unknown Module", "Drive group"},
       {{{7, 1, 0, 4}}, {{7, 2, 0, 4}}, {{7, 3, 0, 4}}, {{7, 4, 0, 4}}, {{7, 5, 0, 4}}},
       {{7, false, {{7, 1, 0, 4}, {7, 2, 0, 4}, {7, 3, 0, 4}, {7, 4, 0, 4}, {7, 5, 0, 4}}}}},
      {"two sources of one image end in one entry, with a shared area widened",
       {{0, "A", nullptr, {{5, 1, 0, 8}, {9, 1, 0, 2}}}, {0, "B", nullptr, {{5, 2, 0, 4}, {5, 1, 16, 4}}}},
       {QB_OK, QB_OK},
       {"A", "B"},
       {{{5, 1, 0, 8}, {9, 1, 0, 2}}, {{5, 2, 0, 4}, {5, 1, 16, 4}}},
       {{5, false, {{5, 1, 0, 20}, {5, 2, 0, 4}}}, {9, false, {{9, 1, 0, 2}}}}},
      {"a local blank area-0 record goes behind what area 0 holds, and its source is told",
       {{kLocal, "A", nullptr, {{0, 0, 0, 64}}}, {kLocal, "B", nullptr, {{0, 0, 0, 16}, {0, 0, 4, 2}}}},
       {QB_OK, QB_OK},
       {"A", "B"},
       {{{0, 0, 0, 64}}, {{0, 0, 64, 16}, {0, 0, 4, 2}}},
       {{0, true, {{0, 0, 0, 80}}}}},
      {"the first blank area-0 record stays where it is; a flag-0x10 local source is placed as well",
       {{kLocal | kBehind, "A", nullptr, {{0, 0, 0, 32}, {0, 0, 0, 8}}}, {kLocal, "B", nullptr, {{0, 3, 0, 8}}}},
       {QB_OK, QB_OK},
       {"A", "B"},
       {{{0, 0, 0, 32}, {0, 0, 32, 8}}, {{0, 3, 0, 8}}},
       {{0, true, {{0, 0, 0, 40}, {0, 3, 0, 8}}}}},
      {"behind area 0 is its end, also when its range does not start at 0",
       {{kLocal, "A", nullptr, {{0, 0, 8, 16}}}, {kLocal, "B", nullptr, {{0, 0, 0, 4}}}},
       {QB_OK, QB_OK},
       {"A", "B"},
       {{{0, 0, 8, 16}}, {{0, 0, 24, 4}}},
       {{0, true, {{0, 0, 8, 20}}}}},
      {"a source neither local nor flagged keeps its blank record, which merges into area 0",
       {{0, "A", nullptr, {{4, 0, 0, 12}}}, {0, "B", nullptr, {{4, 0, 0, 4}}}},
       {QB_OK, QB_OK},
       {"A", "B"},
       {{{4, 0, 0, 12}}, {{4, 0, 0, 4}}},
       {{4, false, {{4, 0, 0, 12}}}}},
      {"image 0 from a source that is not local is refused; the records before it stay",
       {{0, "A", nullptr, {{7, 1, 0, 4}, {0, 1, 0, 4}, {7, 2, 0, 4}}}},
       {QB_DEV_INVALIDOID},
       {"A"},
       {{{7, 1, 0, 4}, {0, 1, 0, 4}, {7, 2, 0, 4}}},
       {{7, false, {{7, 1, 0, 4}}}}},
      {"a local record of a device image, or a device record of a local image, is refused",
       {{0, "A", nullptr, {{9, 1, 0, 4}}}, {kLocal, "B", nullptr, {{0, 2, 0, 4}, {9, 1, 4, 4}}},
        {0, "C", nullptr, {{0x20, 1, 0, 4}}}, {kLocal, "D", nullptr, {{0x20, 1, 8, 4}}}},
       {QB_OK, QB_DEV_INVALIDVALUE, QB_OK, QB_DEV_INVALIDVALUE},
       {"A", "B", "C", "D"},
       {{{9, 1, 0, 4}}, {{0, 2, 0, 4}, {9, 1, 4, 4}}, {{0x20, 1, 0, 4}}, {{0x20, 1, 8, 4}}},
       {{0, true, {{0, 2, 0, 4}}}, {9, false, {{9, 1, 0, 4}}}, {0x20, false, {{0x20, 1, 0, 4}}}}},
  };
  return cases;
}

// Each case gets a registry of its own, so nothing filed by one case reaches the next. An ASSERT
// that fails leaves the whole test, and the cases after it do not run.
TEST(ProcessImageRegistryFilingTest, SourcesAreNamedAndTheirRecordsFiledByImage) {
  for (const FilingCase& c : FilingCases()) {
    SCOPED_TRACE(c.what);
    ProcessImageRegistry registry;
    // The registry lists sources by address. Holding each behind a unique_ptr keeps that address
    // when this vector grows.
    std::vector<std::unique_ptr<ImageSourceFake>> sources;
    uint32_t areas = 0;
    for (size_t i = 0; i < c.sources.size(); ++i) {
      const SourceSetup& setup = c.sources[i];
      sources.push_back(std::make_unique<ImageSourceFake>(setup.flags, setup.records, setup.ownName));
      EXPECT_EQ(registry.AddModuleImages(sources.back().get(), setup.givenName), c.results[i]) << "source " << i;
      areas += uint32_t(setup.records.size());
    }
    // Counts the records the sources offer, not those filed: the source refused at image 0 offers
    // three, has one filed and still adds three.
    EXPECT_EQ(registry.AreaCount(), areas);
    // A refused source stays in the list too. The check comes first because the loop below indexes
    // the list by source number.
    ASSERT_EQ(registry.Sources().Size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
      EXPECT_EQ(registry.Sources()[i], sources[i].get());
      // The registry writes the name it settled on back into the source. A given name wins over
      // the source's own unless it is null or empty.
      EXPECT_EQ(sources[i]->name, c.names[i]) << "source " << i;
      ASSERT_EQ(sources[i]->records.size(), c.recordsAfter[i].size());
      for (size_t r = 0; r < c.recordsAfter[i].size(); ++r)
        EXPECT_EQ(sources[i]->records[r], c.recordsAfter[i][r]) << "source " << i << " record " << r;
    }

    ProcessImageRegistry::ImageMap& map = registry.GetImageMap();
    // Has to stop the test on a mismatch, since n indexes c.images in step with the map below.
    ASSERT_EQ(map.Count(), c.images.size());
    size_t n = 0;
    for (auto it = map.begin(); !it.IsEnd(); ++it, ++n) {
      const ImageExpected& expected = c.images[n];
      const ImageEntry& entry = it->value;
      EXPECT_EQ(it->key, expected.imageId);
      EXPECT_EQ(entry.imageId, expected.imageId);
      // Filing leaves the resolved id equal to the image id.
      EXPECT_EQ(entry.resolvedId, expected.imageId);
      EXPECT_EQ(entry.local, expected.local) << "image " << expected.imageId;
      // The entry's own placeholder, not the "Unknown Module" of a source. The build replaces it
      // for a terminal's image with the name of the terminal's parent.
      EXPECT_STREQ(entry.name.CStr(), "unknown");
      EXPECT_FALSE(entry.built);
      ASSERT_EQ(entry.areas.Size(), expected.areas.size()) << "image " << expected.imageId;
      for (size_t a = 0; a < expected.areas.size(); ++a)
        EXPECT_EQ(entry.areas[a], expected.areas[a]) << "image " << expected.imageId << " area " << a;
    }
  }
}

// The first source's blank record opens area 0 and stays at offset 0. The second's record in area
// 1 is no concern of the rule, and its blank one moves to 64, the end of area 0.
TEST(ProcessImageRegistryFilingTest, OnlyTheSourceTheRuleMovesIsTold) {
  ProcessImageRegistry registry;
  ImageSourceFake first(kLocal, {{0, 0, 0, 64}});
  ImageSourceFake second(kLocal, {{0, 1, 0, 8}, {0, 0, 0, 16}});
  ASSERT_EQ(registry.AddModuleImages(&first, "First"), QB_OK);
  ASSERT_EQ(registry.AddModuleImages(&second, "Second"), QB_OK);
  // SetArea is not called to confirm a record that stays as it was.
  EXPECT_TRUE(first.told.empty());
  ASSERT_EQ(second.told.size(), 1u);
  // The index counts within the source's own records; across both sources this record would be
  // number 2.
  EXPECT_EQ(second.told[0].index, 1u);
  EXPECT_EQ(second.told[0].record, (AreaRecord{0, 0, 64, 16}));
}

// The flags are asked again for every record, so a source may hand out
// records of both kinds of image.
TEST(ProcessImageRegistryFilingTest, FlagsAreReadForEveryRecord) {
  ImageSourceFake mixed(0, {{0, 1, 0, 4}, {6, 1, 0, 4}, {0, 2, 0, 4}});
  // Answered in turn, so the reads give kLocal, 0, kLocal for images 0, 6, 0. With the first
  // answer kept for all records, image 6 would be filed as local; with 0 for all, image 0 would be
  // refused.
  mixed.flagSequence = {kLocal, 0};
  ProcessImageRegistry registry;
  ASSERT_EQ(registry.AddModuleImages(&mixed, nullptr), QB_OK);
  // One read for each record, no more: an extra read would shift the sequence and pair a record
  // with the wrong flag.
  EXPECT_EQ(mixed.flagReads, 3u);
  ProcessImageRegistry::ImageMap& map = registry.GetImageMap();
  ASSERT_EQ(map.Count(), 2u);
  EXPECT_TRUE(map.Find(0)->value.local);
  EXPECT_EQ(map.Find(0)->value.areas.Size(), 2u);
  EXPECT_FALSE(map.Find(6)->value.local);
}

// GetOrCreateEntry itself refuses no mismatch of the local flag; it hands back the entry as first
// made. The refusal seen in the filing cases is the answer of AddModuleImages.
TEST(ProcessImageRegistryFilingTest, GetOrCreateEntryMakesDefaultsOnceAndKeepsTheFirstLocalFlag) {
  ProcessImageRegistry registry;
  ImageEntry& made = registry.GetOrCreateEntry(0x30, true);
  EXPECT_EQ(made.imageId, 0x30u);
  EXPECT_EQ(made.resolvedId, 0x30u);
  EXPECT_TRUE(made.local);
  EXPECT_EQ(made.image, nullptr);
  EXPECT_EQ(made.grants + made.refusals + made.releases, 0u);
  EXPECT_STREQ(made.name.CStr(), "unknown");
  EXPECT_FALSE(made.built || made.bound);
  EXPECT_EQ(made.localProvider, nullptr);
  // A mark on the entry: a second call that reset or replaced it would lose the 5.
  made.grants = 5;
  ImageEntry& again = registry.GetOrCreateEntry(0x30, false);
  EXPECT_EQ(&again, &made);
  EXPECT_TRUE(again.local);
  EXPECT_EQ(again.grants, 5u);
  EXPECT_EQ(registry.GetImageMap().Count(), 1u);
}

TEST(ProcessImageRegistryFilingTest, ANewRegistryIsEmptyWithRoomForItsSources) {
  ProcessImageRegistry registry;
  EXPECT_EQ(registry.AreaCount(), 0u);
  EXPECT_EQ(registry.ObjectServer(), nullptr);
  EXPECT_TRUE(registry.GetImageMap().Empty());
  EXPECT_EQ(registry.Sources().Size(), 0u);
  // At least, because the list may hold more room than was asked for.
  EXPECT_GE(registry.Sources().Capacity(), ProcessImageRegistry::kSourceCapacity);
  EXPECT_STREQ(registry.SpareEntry().name.CStr(), "unknown");
  EXPECT_EQ(registry.SpareEntry().image, nullptr);

  // The room is made up front: filing sources into it allocates no list.
  std::vector<ImageSourceFake> sources(ProcessImageRegistry::kSourceCapacity, ImageSourceFake(kLocal, {}));
  // A list that grew would move its elements to other storage, so an unchanged address shows that
  // the room sufficed.
  const void* storage = registry.Sources().Data();
  for (ImageSourceFake& source : sources) registry.AddModuleImages(&source, nullptr);
  EXPECT_EQ(registry.Sources().Data(), storage);
  // The capacity is room made in advance and not a limit: one source more is still listed.
  ImageSourceFake one_more(kLocal, {});
  registry.AddModuleImages(&one_more, nullptr);
  EXPECT_EQ(registry.Sources().Size(), ProcessImageRegistry::kSourceCapacity + 1);
}

// --- the build and the pointers, against the stand-in master -------------------------

constexpr uint32_t kDeviceA = 0x03010001;
constexpr uint32_t kDeviceB = 0x03010002;
// For a device image, the image id in a record is the object id of the terminal that owns the
// image.
constexpr uint32_t kTerminalA1 = 0x03020001;
constexpr uint32_t kTerminalA2 = 0x03020002;
constexpr uint32_t kTerminalB1 = 0x03020003;
constexpr uint32_t kPlainObject = 0x03030001;  // an object under no EtherCAT device
// Added to the master by no test. It is greater than the terminal ids above, so an ascending build
// reaches those first.
constexpr uint32_t kNoObject = 0x03090009;

// Two devices, the first with two terminals, so that a name taken from the device can be told from
// one taken from the terminal. The framework makes a new fixture for each test, and reference
// counts start afresh with it.
class RegistryBuildTest : public ::testing::Test {
 protected:
  RegistryBuildTest() {
    master.AddDevice({kDeviceA, "Coupler A", {5, 1, 2, 3, 1, 1}});
    master.AddDevice({kDeviceB, "Coupler B", {5, 1, 2, 3, 2, 1}});
    // The sizes are in bytes and bound the ranges a test may ask for: 32, 64 and 16.
    AddTerminal(kTerminalA1, "Terminal A1", kDeviceA, 32);
    AddTerminal(kTerminalA2, "Terminal A2", kDeviceA, 64);
    AddTerminal(kTerminalB1, "Terminal B1", kDeviceB, 16);
  }

  void AddTerminal(uint32_t id, const char* name, uint32_t device, uint32_t imageSize) {
    qbstandin::EtherCatTerminalSettings settings;
    settings.objectId = id;
    settings.name = name;
    settings.deviceObjectId = device;
    settings.imageSize = imageSize;
    master.AddTerminal(settings);
  }

  // The image id must have been filed before, as the result of Find is used directly. The
  // reference shows the live entry, so a test can take it once and read its counters after later
  // calls.
  static const ImageEntry& EntryOf(ProcessImageRegistry& registry, uint32_t imageId) {
    return registry.GetImageMap().Find(imageId)->value;
  }

  qbstandin::ObjectServer server;
  // Declared after the server it refers to, so it is made after it and destroyed before it.
  qbstandin::EtherCatMaster master{server};
};

TEST_F(RegistryBuildTest, TerminalImagesAreBoundAndNamedAfterTheirDevices) {
  ProcessImageRegistry registry;
  // Has to come before the build, which looks the terminals up through this server.
  registry.SetObjectServer(&server);
  ImageSourceFake drive(kSourceNeedsDataPointers, {{kTerminalA1, 0, 8, 8}, {kTerminalB1, 0, 0, 4}});
  ImageSourceFake local(kLocal, {{0, 2, 0, 16}});
  ASSERT_EQ(registry.AddModuleImages(&drive, "Module 1"), QB_OK);
  ASSERT_EQ(registry.AddModuleImages(&local, "Module 1"), QB_OK);
  ASSERT_EQ(registry.BuildProviders(), QB_OK);

  const ImageEntry& a1 = EntryOf(registry, kTerminalA1);
  EXPECT_TRUE(a1.built && a1.bound);
  // The name comes from the device above the terminal; the terminal itself is called "Terminal
  // A1".
  EXPECT_STREQ(a1.name.CStr(), "Coupler A");
  const ImageEntry& b1 = EntryOf(registry, kTerminalB1);
  EXPECT_TRUE(b1.built && b1.bound);
  EXPECT_STREQ(b1.name.CStr(), "Coupler B");
  const ImageEntry& image0 = EntryOf(registry, 0);
  EXPECT_TRUE(image0.built);
  // A local image has memory of its own and no device behind it, so it is built without being
  // bound.
  EXPECT_FALSE(image0.bound);
  ASSERT_NE(image0.localProvider, nullptr);
  // The size of area 2 in the provider, from the one record filed there: offset 0 and 16 bytes.
  EXPECT_EQ(image0.localProvider->AreaSize(2), 16u);

  // The sources bind through the registry when the owner enters OP.
  ASSERT_EQ(registry.NotifyStarted(), QB_OK);
  // The offset of the record is applied to the start of the terminal's image, here 8 bytes in.
  EXPECT_EQ(drive.pointers[0], master.TerminalImage(kTerminalA1) + 8);
  EXPECT_EQ(drive.pointers[1], master.TerminalImage(kTerminalB1));
  EXPECT_NE(local.pointers[0], nullptr);
  EXPECT_TRUE(drive.HasValidDataPointers());
  // Each image has one record in these sources, and each source takes one pointer for each record,
  // hence one grant per image.
  EXPECT_EQ(a1.grants, 1u);
  EXPECT_EQ(b1.grants, 1u);
  EXPECT_EQ(image0.grants, 1u);

  ASSERT_EQ(registry.NotifyStopped(), QB_OK);
  // The release gets the address of the source's pointer and clears it; one null pointer is enough
  // to make this false.
  EXPECT_FALSE(drive.HasValidDataPointers());
  EXPECT_EQ(a1.releases, 1u);
  EXPECT_EQ(image0.releases, 1u);
}

TEST_F(RegistryBuildTest, AnImageThatRefusesARangeCountsARefusal) {
  ProcessImageRegistry registry;
  registry.SetObjectServer(&server);
  // Bytes 12 to 20 do not fit into 16. Filing and building accept the record all the same; the
  // range is judged when a pointer is asked for.
  ImageSourceFake drive(0, {{kTerminalB1, 0, 12, 8}});  // the terminal's image has 16 bytes
  ASSERT_EQ(registry.AddModuleImages(&drive, nullptr), QB_OK);
  ASSERT_EQ(registry.BuildProviders(), QB_OK);
  EXPECT_EQ(registry.AcquireAreaPointer({kTerminalB1, 0, 12, 8}), nullptr);
  // Ends exactly at 16 and is granted. No source filed this range: the entry is found by image id,
  // and the image decides on the range.
  EXPECT_EQ(registry.AcquireAreaPointer({kTerminalB1, 0, 12, 4}), master.TerminalImage(kTerminalB1) + 12);
  const ImageEntry& b1 = EntryOf(registry, kTerminalB1);
  EXPECT_EQ(b1.refusals, 1u);
  EXPECT_EQ(b1.grants, 1u);
}

// An unbuilt entry has no image to ask: its requests are refusals.
TEST_F(RegistryBuildTest, AnUnbuiltImageRefusesEveryPointer) {
  ProcessImageRegistry registry;
  // Filing makes the entry, and so there is a counter for the refusal, unlike with an image id no
  // source has named.
  ImageSourceFake drive(0, {{kTerminalA1, 0, 0, 4}});
  ASSERT_EQ(registry.AddModuleImages(&drive, nullptr), QB_OK);
  EXPECT_EQ(registry.AcquireAreaPointer({kTerminalA1, 0, 0, 4}), nullptr);
  EXPECT_EQ(EntryOf(registry, kTerminalA1).refusals, 1u);
}

TEST_F(RegistryBuildTest, TheFirstFailingProviderEndsTheBuild) {
  // One above the missing id, so it comes last in ascending order although its record is filed
  // first.
  constexpr uint32_t kLateTerminal = kNoObject + 1;  // built after the missing one
  AddTerminal(kLateTerminal, "Terminal late", kDeviceB, 16);
  ProcessImageRegistry registry;
  registry.SetObjectServer(&server);
  ImageSourceFake drive(0, {{kLateTerminal, 0, 0, 4}, {kNoObject, 0, 0, 4}, {kTerminalA1, 0, 0, 4}});
  ASSERT_EQ(registry.AddModuleImages(&drive, nullptr), QB_OK);
  void* out = nullptr;
  // Asks the server directly for its failure code, so that the test can demand that the build
  // passes it on unchanged.
  const QbResult missing = server.GetObjectInterface(kNoObject, IID_IAdiImage, &out);
  ASSERT_TRUE(QbFailed(missing));

  // In ascending image id, whatever the order the records came in.
  EXPECT_EQ(registry.BuildProviders(), missing);
  // The build does not undo what it finished before the failure, and does not try what comes after
  // it, even though the late terminal exists.
  EXPECT_TRUE(EntryOf(registry, kTerminalA1).built);
  EXPECT_FALSE(EntryOf(registry, kNoObject).built);
  EXPECT_FALSE(EntryOf(registry, kLateTerminal).built);
  EXPECT_EQ(EntryOf(registry, kLateTerminal).image, nullptr);
}

TEST_F(RegistryBuildTest, WithoutAServerNoDeviceImageIsBuilt) {
  ProcessImageRegistry registry;
  ImageSourceFake drive(0, {{kTerminalA1, 0, 0, 4}});
  ASSERT_EQ(registry.AddModuleImages(&drive, nullptr), QB_OK);
  // Filing above succeeded without a server; it is the lookup of a device image that needs one.
  EXPECT_EQ(registry.BuildProviders(), QB_E_POINTER);
}

TEST_F(RegistryBuildTest, AnOwnerUnderNoDeviceIsBuiltButNotBound) {
  qbstandin::EtherCatTerminalSettings settings;
  settings.objectId = kPlainObject;
  settings.name = "Loose terminal";
  settings.deviceObjectId = kTerminalA1;  // a parent that is no EtherCAT device
  master.AddTerminal(settings);
  ProcessImageRegistry registry;
  registry.SetObjectServer(&server);
  ImageSourceFake drive(0, {{kPlainObject, 0, 0, 4}});
  ASSERT_EQ(registry.AddModuleImages(&drive, nullptr), QB_OK);
  ASSERT_EQ(registry.BuildProviders(), QB_OK);
  const ImageEntry& entry = EntryOf(registry, kPlainObject);
  // The image interface was found, so the build succeeds. Binding is a separate step that needs an
  // EtherCAT device as the parent.
  EXPECT_TRUE(entry.built);
  EXPECT_FALSE(entry.bound);
  // Named after the parent even though that is a terminal and not a device.
  EXPECT_STREQ(entry.name.CStr(), "Terminal A1");
}

// With the flag, every image is made local: nothing is looked up, and each
// gets memory of its own.
TEST_F(RegistryBuildTest, BuildWithTheLocalFlagMakesEveryImageLocal) {
  ProcessImageRegistry registry;
  registry.SetObjectServer(&server);
  // Both are filed as device images, as the flags are 0. The second id has no object at the server
  // and would fail a normal build.
  ImageSourceFake drive(0, {{kTerminalA1, 1, 0, 8}, {kNoObject, 2, 4, 4}});
  ASSERT_EQ(registry.AddModuleImages(&drive, nullptr), QB_OK);
  ASSERT_EQ(registry.BuildProvidersWithFlag(true), QB_OK);
  for (uint32_t id : {kTerminalA1, kNoObject}) {
    // The local flag of the entry is now true, although filing had set it to false.
    const ImageEntry& entry = EntryOf(registry, id);
    EXPECT_TRUE(entry.local && entry.built) << id;
    EXPECT_FALSE(entry.bound) << id;
    EXPECT_NE(entry.localProvider, nullptr) << id;
  }
  void* p = registry.AcquireAreaPointer({kNoObject, 2, 4, 4});
  EXPECT_NE(p, nullptr);
  EXPECT_NE(p, master.TerminalImage(kTerminalA1));
}

TEST_F(RegistryBuildTest, UnknownImageIdsCountNothing) {
  ProcessImageRegistry registry;
  registry.SetObjectServer(&server);
  ImageSourceFake drive(0, {{kTerminalA1, 0, 0, 4}});
  ASSERT_EQ(registry.AddModuleImages(&drive, nullptr), QB_OK);
  ASSERT_EQ(registry.BuildProviders(), QB_OK);

  // This terminal exists at the master, but no source filed its image, and the registry searches
  // just its own map.
  EXPECT_EQ(registry.AcquireAreaPointer({kTerminalA2, 0, 0, 4}), nullptr);
  uint8_t byte = 0;
  // A pointer that is not null, so that a release which cleared it would be noticed.
  void* held = &byte;
  registry.ReleaseAreaPointer({kTerminalA2, 0, 0, 4}, &held);
  EXPECT_EQ(held, &byte);
  const ImageEntry& a1 = EntryOf(registry, kTerminalA1);
  EXPECT_EQ(a1.grants + a1.refusals + a1.releases, 0u);
  // Asking for an unknown image makes no entry for it, as GetOrCreateEntry would.
  EXPECT_EQ(registry.GetImageMap().Count(), 1u);
}

TEST_F(RegistryBuildTest, PointersInTheCycleAllocateNothing) {
  ProcessImageRegistry registry;
  registry.SetObjectServer(&server);
  ImageSourceFake drive(0, {{kTerminalA2, 0, 0, 32}});
  ImageSourceFake local(kLocal, {{0, 1, 0, 8}});
  registry.AddModuleImages(&drive, nullptr);
  registry.AddModuleImages(&local, nullptr);
  ASSERT_EQ(registry.BuildProviders(), QB_OK);

  // Opened after filing and building, so that the count covers the pointer calls alone.
  qbstandin::AllocationScope scope;
  for (int cycle = 0; cycle < 100; ++cycle) {
    void* p = registry.AcquireAreaPointer({kTerminalA2, 0, 4, 4});
    void* q = registry.AcquireAreaPointer({0, 1, 0, 8});
    registry.ReleaseAreaPointer({kTerminalA2, 0, 4, 4}, &p);
    registry.ReleaseAreaPointer({0, 1, 0, 8}, &q);
    // The path for an unknown image must allocate nothing either.
    registry.AcquireAreaPointer({0x7777, 0, 0, 4});
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(EntryOf(registry, kTerminalA2).grants, 100u);
  EXPECT_EQ(EntryOf(registry, 0).releases, 100u);
}

TEST_F(RegistryBuildTest, SourcesHearOfStartAndStopInTheOrderAdded) {
  ProcessImageRegistry registry;
  std::vector<std::string> log;
  ImageSourceFake first(kLocal, {}, "first");
  ImageSourceFake second(kLocal, {}, "second");
  first.log = second.log = &log;
  // The fake returns this from OnStopped as well, so the first source fails both times, and the
  // second must still be told.
  first.startResult = QB_E_FAIL;  // the sources' results are theirs
  registry.AddModuleImages(&first, nullptr);
  registry.AddModuleImages(&second, nullptr);
  EXPECT_EQ(registry.NotifyStarted(), QB_OK);
  EXPECT_EQ(registry.NotifyStopped(), QB_OK);
  // The stop runs in the order of adding too, not in reverse.
  EXPECT_EQ(log, (std::vector<std::string>{"started first", "started second", "stopped first", "stopped second"}));
}

TEST_F(RegistryBuildTest, TheRegistryGivesBackWhatItHolds) {
  // Compared as differences, since the fixture's own objects may hold references already.
  const uint32_t serverReferences = server.refs.Value();
  const uint32_t terminalReferences = master.References(kTerminalA1);
  {
    ProcessImageRegistry registry;
    registry.SetObjectServer(&server);
    EXPECT_EQ(server.refs.Value(), serverReferences + 1);
    ImageSourceFake drive(0, {{kTerminalA1, 0, 0, 4}});
    registry.AddModuleImages(&drive, nullptr);
    ASSERT_EQ(registry.BuildProviders(), QB_OK);
    // More than before, with no exact number, as the build may hold more than one reference to a
    // terminal.
    EXPECT_GT(master.References(kTerminalA1), terminalReferences);
    // A second build replaces the image interface rather than adding one.
    const uint32_t built = master.References(kTerminalA1);
    ASSERT_EQ(registry.BuildProviders(), QB_OK);
    EXPECT_EQ(master.References(kTerminalA1), built);
  }
  // The registry has left its scope, and its destructor has released the server and the image
  // interfaces.
  EXPECT_EQ(server.refs.Value(), serverReferences);
  EXPECT_EQ(master.References(kTerminalA1), terminalReferences);
}

}  // namespace
