// Where the stand-in's file services put a runtime path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "server/FilePath.h"

using namespace qbstandin;

namespace {

// This mapping works on the text alone, with no look at the disk; links and missing folders are
// the business of the test below.
TEST(RuntimePath, MapsIntoTheTargetDirectoryOrRefuses) {
  struct Case {
    const char* path;
    const char* relative;  // null: refused
  };
  // The placeholder, in any case, and C: with a separator both mean the target root. Single dots
  // and doubled separators vanish. A double dot may step back but not above the root: in a\..\..\x
  // the depth goes 1, 0, -1, so it is refused. Other drives, rooted paths without a drive and
  // further colons are refused as well.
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
    // Without the second check, a path that was mapped against expectation would be compared with
    // a null pointer.
    if (mapped && c.relative) {
      EXPECT_EQ(relative, c.relative) << c.path;
    }
  }
  std::string ignored;
  EXPECT_FALSE(MapRuntimePathLexically(nullptr, &ignored));
}

// Opened beneath the target directory one component at a time: a link on
// the way is refused wherever it points, a missing folder is told apart,
// and only a regular file is opened.
TEST(RuntimePath, OpensOnlyRegularFilesBeneathTheTargetDirectory) {
  qbtest::TempDirectory target, outside;
  std::filesystem::create_directories(target / "inside/deeper");
  qbtest::WriteHostFile(target / "inside/deeper/a.txt", {7});
  qbtest::WriteHostFile(outside / "a.txt", {9});
  std::filesystem::create_directory_symlink(outside.Path(), target / "escape");
  // This link points to a folder inside the target directory and is refused all the same: no link
  // is followed, wherever it leads.
  std::filesystem::create_directory_symlink(target / "inside", target / "alias");
  std::filesystem::create_symlink(target / "inside/deeper/a.txt", target / "inside/link.txt");
  // A plain open for reading on a fifo blocks until a writer comes, so refusing it also must not
  // hang.
  ASSERT_EQ(mkfifo((target / "inside/fifo").c_str(), 0600), 0);
  // A regular file used as a folder on the way counts as a missing folder, not as a refusal.
  qbtest::WriteHostFile(target / "plain", {1});

  struct Case {
    const char* path;
    int flags;
    PathOpen expected;
  };
  const Case cases[] = {
      {"C:\\inside\\deeper\\a.txt", O_RDONLY, PathOpen::Opened},
      {"C:\\inside\\new.txt", O_WRONLY | O_CREAT | O_TRUNC, PathOpen::Opened},
      {"C:\\escape\\a.txt", O_RDONLY, PathOpen::Refused},
      {"C:\\escape\\b.txt", O_WRONLY | O_CREAT | O_TRUNC, PathOpen::Refused},
      {"C:\\alias\\deeper\\a.txt", O_RDONLY, PathOpen::Refused},
      {"C:\\inside\\link.txt", O_RDONLY, PathOpen::Refused},
      {"C:\\inside\\link.txt", O_WRONLY | O_CREAT | O_TRUNC, PathOpen::Refused},
      {"C:\\inside\\fifo", O_RDONLY, PathOpen::Refused},
      {"C:\\inside\\fifo", O_WRONLY | O_CREAT | O_TRUNC, PathOpen::Refused},
      {"C:\\inside\\deeper", O_RDONLY, PathOpen::Refused},
      {"C:\\missing\\a.txt", O_RDONLY, PathOpen::FolderMissing},
      {"C:\\plain\\a.txt", O_RDONLY, PathOpen::FolderMissing},
      {"C:\\inside\\none.txt", O_RDONLY, PathOpen::Failed},
      {"C:\\..\\a.txt", O_RDONLY, PathOpen::Refused},
  };
  for (const Case& c : cases) {
    int fd = -1, error = 0;
    EXPECT_EQ(OpenRuntimePath(target.Path(), c.path, c.flags, &fd, &error), c.expected) << c.path;
    EXPECT_EQ(fd >= 0, c.expected == PathOpen::Opened) << c.path;
    if (fd >= 0) {
      // The descriptor handed out must be in blocking mode, whatever flags were used to open it.
      // The caller owns it and closes it.
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
      close(fd);
    }
    if (c.expected == PathOpen::Failed) {
      EXPECT_EQ(error, ENOENT) << c.path;
    }
  }
  // The refused open carried O_CREAT, yet no file appeared behind the link.
  EXPECT_FALSE(qbtest::HostFileExists(outside / "b.txt"));
  // The refused open through link.txt carried O_TRUNC, and the file behind the link kept its
  // content.
  EXPECT_EQ(qbtest::ReadHostFile(target / "inside/deeper/a.txt"), std::vector<uint8_t>{7});
  int fd = -1, error = 0;
  EXPECT_EQ(OpenRuntimePath("", "C:\\a.txt", O_RDONLY, &fd, &error), PathOpen::Refused);
}

}  // namespace
