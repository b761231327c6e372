// Where the stand-in's file services put a runtime path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "IoTestSupport.h"
#include "server/FilePath.h"

using namespace qbstandin;

namespace {

TEST(RuntimePath, MapsIntoTheTargetDirectoryOrRefuses) {
  struct Case {
    const char* path;
    const char* relative;  // null: refused
  };
  const Case cases[] = {
      {"%QB_TARGETPATH%\\Config\\QbIoKyr\\X.bootdata", "Config/QbIoKyr/X.bootdata"},
      {"%qb_targetpath%Config\\X.bootdata", "Config/X.bootdata"},
      {"C:\\QbIoKyr.Rec.20240101-120000- 5.1.record", "QbIoKyr.Rec.20240101-120000- 5.1.record"},
      {"c:\\dump\\a b.dump", "dump/a b.dump"},
      {"C:/x.txt", "x.txt"},
      {"Config\\.\\QbIoKyr\\\\X", "Config/QbIoKyr/X"},
      {"c:\\a\\..\\b", "b"},
      {"%QB_TARGETPATH%\\..\\X", nullptr},
      {"C:\\..\\etc\\passwd", nullptr},
      {"a\\..\\..\\x", nullptr},
      {"..", nullptr},
      {"D:\\x", nullptr},
      {"C:x", nullptr},
      {"\\x", nullptr},
      {"/etc/passwd", nullptr},
      {"a\\b:stream", nullptr},
      {"C:\\", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::string relative;
    const bool mapped = MapRuntimePathLexically(c.path, &relative);
    EXPECT_EQ(mapped, c.relative != nullptr) << c.path;
    if (mapped && c.relative) {
      EXPECT_EQ(relative, c.relative) << c.path;
    }
  }
  std::string ignored;
  EXPECT_FALSE(MapRuntimePathLexically(nullptr, &ignored));
}

TEST(RuntimePath, AFolderLinkedOutOfTheTargetDirectoryIsRefused) {
  qbtest::TempDirectory target, outside;
  std::filesystem::create_directories(target / "inside");
  std::filesystem::create_directory_symlink(outside.Path(), target / "escape");
  std::string host;
  EXPECT_EQ(MapRuntimePath(target.Path(), "C:\\inside\\a.txt", &host), PathMapping::Mapped);
  EXPECT_EQ(host, std::filesystem::canonical(target.Path()).string() + "/inside/a.txt");
  EXPECT_EQ(MapRuntimePath(target.Path(), "C:\\escape\\a.txt", &host), PathMapping::Refused);
  EXPECT_EQ(MapRuntimePath(target.Path(), "C:\\missing\\a.txt", &host), PathMapping::FolderMissing);
  EXPECT_EQ(MapRuntimePath("", "C:\\a.txt", &host), PathMapping::Refused);
}

}  // namespace
