// The two digests of the teaching data, and the cycle operations' promise
// to allocate nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TeachingFileSupport.h"
#include "framework/io/FileSystemAccess.h"
#include "framework/io/MemoryReader.h"
#include "framework/util/Md5.h"

namespace teachingtest {
namespace {

// Checks the digest of a loaded teaching file against the configured one, and the digest computed
// from the modules' own data. The fixture registers three modules of 64 bytes each and reads file
// bytes from memory straight into the content. Expected values come from hashing the joined
// patterns in one go, independent of how the class under test gathers its data. The allocation
// test loads the same way and counts only around the cycle calls.
std::vector<uint8_t> DigestOf(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> digest(Md5::kDigestSize);
  Md5().Digest(bytes.data(), bytes.size(), digest.data());
  return digest;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class TeachingDigest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t i = 1; i <= 3; ++i) {
      TeachingModule& m = system.Add(i, 2, "Axis " + std::to_string(i), 64);
      m.vtn = 0;
    }
    ASSERT_EQ(file.Init(&system.registry, &access, &system.logger), QB_OK);
  }
  // Object ids count up from 1 in the order of the data, so the first three records meet the
  // modules of SetUp and a fourth has none. A failed assertion leaves only this helper, not the
  // calling test.
  void Read(const std::vector<std::vector<uint8_t>>& data) {
    FileBytes bytes;
    bytes.Header(uint32_t(data.size()));
    uint32_t id = 1;
    for (const auto& d : data) {
      RecordFields r;
      r.objectId = id++;
      r.data = d;
      AppendRecord(bytes, r);
    }
    MemoryReader reader(bytes.Bytes().data(), uint32_t(bytes.Size()));
    file.MutableContent().Read(reader, "QbIoKyr.TeachingData.0", &system.logger);
    ASSERT_TRUE(file.IsLoaded());
  }
  void Configure(const std::vector<uint8_t>& digest) {
    system.config.TeachingDigestCheck = 1;
    std::memcpy(system.config.TeachingDigest, digest.data(), Md5::kDigestSize);
  }
  std::vector<uint8_t> FileDigest() { return {file.FileDigest(), file.FileDigest() + Md5::kDigestSize}; }
  std::vector<uint8_t> ComputedDigest() {
    return {file.ComputedDigest(), file.ComputedDigest() + Md5::kDigestSize};
  }

  TeachingSystem system;
  FileSystemAccess access{nullptr};
  TeachingDataFile file;
};

TEST_F(TeachingDigest, TheFileDigestAgainstTheConfiguration) {
  EXPECT_FALSE(file.VerifyDigest());  // not loaded
  const std::vector<uint8_t> a = Pattern(64, 1), b = Pattern(368, 2), c = Pattern(64, 3);
  // The empty record adds nothing to the digest: 64 + 368 + 64 = 496 bytes are hashed, in file
  // order.
  Read({a, {}, b, c});
  const std::vector<uint8_t> digest = DigestOf(Joined({a, b, c}));

  // Check off: true without computing anything.
  system.config.TeachingDigestCheck = 0;
  EXPECT_TRUE(file.VerifyDigest());
  EXPECT_EQ(FileDigest(), std::vector<uint8_t>(16, 0));
  EXPECT_TRUE(system.logger.Ids().empty());

  Configure(digest);
  EXPECT_TRUE(file.VerifyDigest());
  EXPECT_EQ(FileDigest(), digest);
  ASSERT_EQ(system.logger.Ids(), std::vector<uint32_t>{37});
  EXPECT_EQ(system.logger.Reports()[0].kind, MessageKind::Info);

  // One bit is flipped in the first and then in the last of the 16 bytes, so a comparison that
  // left out either end would be noticed.
  for (size_t i : {size_t{0}, size_t{15}}) {
    SCOPED_TRACE(i);
    system.logger.Clear();
    std::vector<uint8_t> other = digest;
    other[i] ^= 0x01;
    Configure(other);
    EXPECT_FALSE(file.VerifyDigest());
    ASSERT_EQ(system.logger.Ids(), std::vector<uint32_t>{9060});
    EXPECT_EQ(system.logger.Reports()[0].kind, MessageKind::Error);
  }
}

// The digest buffer is sized for the modules (3 x 64 bytes); a file with
// more data than that is still covered to its last byte.
TEST_F(TeachingDigest, TheFileDigestCoversEveryRecord) {
  std::vector<std::vector<uint8_t>> data;
  for (uint8_t i = 0; i < 5; ++i) data.push_back(Pattern(368, i));
  Read(data);
  Configure(DigestOf(Joined({data[0], data[1], data[2], data[3], data[4]})));
  EXPECT_TRUE(file.VerifyDigest());

  data[4].back() ^= 0x80;  // a change in the last byte of the last record
  // The configured digest is still that of the unchanged data, so hashing only a leading part of
  // the 5 x 368 = 1840 bytes would wrongly match here.
  Read(data);
  EXPECT_FALSE(file.VerifyDigest());
}

TEST_F(TeachingDigest, TheComputedDigestIsOverTheModulesTaughtData) {
  file.ComputeDigest();
  EXPECT_EQ(ComputedDigest(), DigestOf({}));  // nothing taught
  system.At(0).Teach(1);
  system.At(2).Teach(3);
  file.ComputeDigest();
  EXPECT_EQ(ComputedDigest(), DigestOf(Joined({Pattern(64, 1), Pattern(64, 3)})));
  // Taught last but hashed second: the order is that of the registered modules, not of the
  // teaching.
  system.At(1).Teach(2);
  file.ComputeDigest();
  EXPECT_EQ(ComputedDigest(), DigestOf(Joined({Pattern(64, 1), Pattern(64, 2), Pattern(64, 3)})));
  EXPECT_TRUE(system.logger.Ids().empty());
}

TEST_F(TeachingDigest, TheCycleOperationsAllocateNothing) {
  // Object ids 1 to 3 serve as seeds, so the modules already hold the data of the first three
  // records below.
  for (auto& m : system.modules) m->Teach(uint8_t(m->objectId));
  // Records that match and records that warn, so that every path runs.
  std::vector<std::vector<uint8_t>> data = {Pattern(64, 1), Pattern(64, 2), Pattern(64, 3), Pattern(368, 4)};
  Read(data);
  system.config.TeachingDigestCheck = 1;

  // Counting starts after teaching and loading, whose allocations are not part of the promise.
  qbstandin::AllocationScope scope;
  file.ComputeDigest();
  file.VerifyDigest();
  system.config.TeachingAssignmentMode = 0;
  EXPECT_EQ(file.Apply(), QB_OK);
  // With mode 1 the fourth record, which has no module, makes Apply fail; with the list cut to
  // three records it succeeds again.
  system.config.TeachingAssignmentMode = 1;
  EXPECT_EQ(file.Apply(), QB_DEV_INVALIDVALUE);
  file.MutableContent().records.Resize(3);
  EXPECT_EQ(file.Apply(), QB_OK);
  EXPECT_EQ(scope.Count(), 0u);
  // Shows that something was reported; without it a count of zero would say nothing about the
  // reporting path.
  EXPECT_GT(file.WarningCount() + file.ErrorCount(), 0u);
}

}  // namespace
}  // namespace teachingtest
