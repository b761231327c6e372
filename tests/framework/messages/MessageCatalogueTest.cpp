// The catalogue and the event map: ids, texts, severities, the builders.
#include <gtest/gtest.h>

#include <set>

#include "framework/messages/MessageCatalogue.h"

namespace msgtest {
namespace {

using namespace QbIoKyr;

// Both bounds are inclusive. Because the result is a set, an id listed twice counts once, which
// the size check in the range test relies on.
std::set<uint32_t> IdsInRange(uint32_t first, uint32_t last) {
  std::set<uint32_t> ids;
  for (const CatalogueEntry& entry : MessageCatalogue())
    if (entry.id >= first && entry.id <= last) ids.insert(entry.id);
  return ids;
}

// Both ends are included. The last id must be below UINT32_MAX, since otherwise the loop condition
// would hold for every id and the loop would not end.
std::set<uint32_t> Contiguous(uint32_t first, uint32_t last) {
  std::set<uint32_t> ids;
  for (uint32_t id = first; id <= last; ++id) ids.insert(id);
  return ids;
}

TEST(MessageCatalogue, HoldsTheFourRangesAndNothingElse) {
  ASSERT_EQ(MessageCatalogue().size(), 175u);
  EXPECT_EQ(IdsInRange(0, 44), Contiguous(0, 44));
  EXPECT_EQ(IdsInRange(5000, 5051), Contiguous(5000, 5051));
  std::set<uint32_t> errors = Contiguous(9000, 9077);
  // 9038 is the one gap in the error range, so 9000 to 9077 holds 77 ids, not 78.
  errors.erase(9038);
  EXPECT_EQ(IdsInRange(9000, 9077), errors);
  EXPECT_EQ(IdsInRange(15000, 15000), std::set<uint32_t>{15000});
  // The ranges hold 45 + 52 + 77 + 1 = 175 ids. As the sets drop duplicates, a repeated id or one
  // outside the ranges would make this sum smaller than the catalogue. Adding a message means
  // updating its range and the total above.
  EXPECT_EQ(IdsInRange(0, 44).size() + IdsInRange(5000, 5051).size() + IdsInRange(9000, 9077).size() + 1,
            MessageCatalogue().size());
}

struct TextCase {
  uint32_t id;
  const char* text;
};

// Spot checks, misspellings included: tools compare these texts.
const TextCase kSpotTexts[] = {
    {0, "Version %s Build date: %s Build time: %s"},
    {20, "Start up of %s (0x%08x) is monitored."},
    {26, "Synchonization object is created for %u tasks."},
    {44, "Teaching plausibility check is passed for %u module(s). %u warning(s) are ignored."},
    {5001, "Too few movers are detected. Expected = %u, Detected = %u"},
    {5018, "The parameter 'GapToDefineMoverPack' should be between 49mm and 1000mm dependend on your mechanical tool."},
    {5023, "File access service could not be intiailized. (%s / Error = 0x%08X)."},
    {5043, "Teaching file contains data for module with object ID '0x0x%08x' but module cound not be found."},
    {5051, "Performance is decreased. Tasks of movers should be assigned in order."},
    {9015, "Too many (%u) mover IDs has been detected! Make sure that there is only one Mover 1 - with special magnet plate - installed on the system."},
    {9029, "Could not register by %s."},
    {9037, "Task (0x%08x) could not be added to barrier."},
    {9039, "Not all modules of part could be added! (Added %u from %u)."},
    {9047, "The cylce time of %u us of task '%s' does not match the cylce time of task '%s' which uses %u us. Ensure that each task used by the processing unit executes with the same cycle time."},
    {9067, "Part reset is not done. Activate part based handling on the Prcoessing Unit first in order to use it."},
    {9074, "Different versions of %s (%s) and %s (%s) detected."},
    {9077, "%s: Failed to get Mover Controller interface with OQBID 0x%08x."},
    {15000, "DEBUG-MSG: '%s', '%f', '%f', '%f'"},
};

TEST(MessageCatalogue, SpotTextsAreExact) {
  for (const TextCase& c : kSpotTexts) {
    // The assertion stops the test at an id without text, before the comparison uses a null
    // pointer.
    ASSERT_NE(CatalogueText(c.id), nullptr) << c.id;
    EXPECT_STREQ(CatalogueText(c.id), c.text) << c.id;
  }
}

TEST(MessageCatalogue, UnknownIdsHaveNoText) {
  // These are mostly the neighbours of the range ends, such as 45, 4999 and 5052, plus the gap at
  // 9038, an id between ranges and the largest 32-bit value.
  for (uint32_t id : {45u, 1234u, 4999u, 5052u, 9038u, 9078u, 14999u, 15001u, 0xFFFFFFFFu})
    EXPECT_EQ(CatalogueText(id), nullptr) << id;
}

TEST(MessageCatalogue, TwoTextsAreSharedByAWarningAndAnError) {
  // The comparison is by content, so the two entries need not share one pointer. The severity
  // follows the id and not the text: 2 for the warning and 3 for the error.
  EXPECT_STREQ(CatalogueText(5004), CatalogueText(9008));
  EXPECT_STREQ(CatalogueText(5010), CatalogueText(9010));
  EXPECT_EQ(MessageSeverityOfId(5004), 2u);
  EXPECT_EQ(MessageSeverityOfId(9008), 3u);
}

TEST(MessageCatalogue, TextTableHoldsEveryEntryInOrder) {
  SharedPtr<MessageTextTable> table = BuildMessageTextTable();
  ASSERT_EQ(table->Count(), MessageCatalogue().size());
  // The iterator and the catalogue advance in step, so this checks order as well as content. Equal
  // counts, asserted first, rule out extra entries at the end of the table.
  auto it = table->begin();
  for (const CatalogueEntry& entry : MessageCatalogue()) {
    ASSERT_FALSE(it.IsEnd());
    EXPECT_EQ(it->key, entry.id);
    EXPECT_EQ(it->value, entry.text);
    ++it;
  }
}

TEST(MessageCatalogue, EventMapGivesClassIdAndSeverityByRange) {
  SharedPtr<MessageEventMap> map = BuildMessageEventMap();
  ASSERT_EQ(map->Count(), MessageCatalogue().size());
  const struct {
    uint32_t id;
    uint32_t severity;
  } cases[] = {{0, 1}, {44, 1}, {5000, 2}, {5051, 2}, {9000, 3}, {9077, 3}, {15000, 0}};
  for (const auto& c : cases) {
    auto found = map->Find(c.id);
    // Find returns the end iterator for an unknown id, which must not be dereferenced, so the test
    // stops here in that case.
    ASSERT_FALSE(found.IsEnd()) << c.id;
    EXPECT_EQ(found->value.eventClass, kMessageEventClass);
    EXPECT_EQ(found->value.eventId, c.id);
    EXPECT_EQ(found->value.severity, c.severity) << c.id;
  }
  // Every catalogue id must be found, not just the sampled ones, while the gap at 9038 must stay
  // absent from the map too.
  for (const CatalogueEntry& entry : MessageCatalogue()) EXPECT_FALSE(map->Find(entry.id).IsEnd());
  EXPECT_TRUE(map->Find(9038).IsEnd());
}

TEST(MessageCatalogue, CopiesAreDeepAndIndependent) {
  SharedPtr<MessageEventMap> built = BuildMessageEventMap();
  MessageEventMap copy;
  CopyMessageMap(*built, copy);
  // The original is changed only after the copy was made. A copy sharing its entries would now
  // show severity 7 instead of 2.
  built->Find(5001)->value.severity = 7;
  // Gives up the test's reference to the original before the copy is read, so the copy has to
  // stand on entries of its own.
  built.Release();
  ASSERT_EQ(copy.Count(), MessageCatalogue().size());
  EXPECT_EQ(copy.Find(5001)->value.severity, 2u);
}

}  // namespace
}  // namespace msgtest
