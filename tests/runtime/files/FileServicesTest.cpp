// The file services open files beneath the target directory in one go: a
// folder swapped for a link meanwhile carries no file out of it, and a FIFO
// or a folder in a file's place is refused at once instead of blocking.
// The services remember which files were written, for the host's report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/io/IoTestSupport.h"
#include "qb/QbFiles.h"
#include "server/Runtime.h"

namespace {

template <typename Service>
Service* MakeFileObject(qbstandin::Runtime& runtime, const QbGuid& clsid, const QbGuid& iid) {
  void* out = nullptr;
  EXPECT_EQ(runtime.server.CreateServiceObject(clsid, iid, &out), QB_OK);
  auto* service = static_cast<Service*>(out);
  void* component = nullptr;
  EXPECT_EQ(service->QueryInterface(IID_IComponentObject, &component), QB_OK);
  EXPECT_EQ(static_cast<IComponentObject*>(component)->SetObjState(QB_STATE_SAFEOP, &runtime.server, nullptr),
            QB_OK);
  static_cast<IComponentObject*>(component)->Release();
  return service;
}

class FileServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime.files.SetTargetDirectory(target.Path());
    files = MakeFileObject<IRuntimeFileAccess>(runtime, CLSID_RuntimeFileSystem, IID_IRuntimeFileAccess);
  }
  void TearDown() override { files->Release(); }

  qbtest::TempDirectory target, outside;
  qbstandin::Runtime runtime;
  IRuntimeFileAccess* files = nullptr;
};

TEST_F(FileServicesTest, AFolderSwappedForALinkCarriesNothingOutOfTheTargetDirectory) {
  const std::string folder = target / "inside";
  const std::string parked = target / "parked";
  std::filesystem::create_directory(folder);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (std::rename(folder.c_str(), parked.c_str()) != 0) continue;
      if (symlink(outside.Path().c_str(), folder.c_str()) == 0) {
        std::this_thread::yield();
        unlink(folder.c_str());
      }
      std::rename(parked.c_str(), folder.c_str());
      swaps.fetch_add(1);
    }
  });
  uint32_t opened = 0, refused = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string path = "C:\\inside\\file" + std::to_string(i % 50) + ".txt";
    uint32_t handle = 0;
    const QbResult r = files->Open(path.c_str(), QB_FILE_OPEN_WRITE, &handle);
    if (QbSucceeded(r)) {
      ++opened;
      files->Close(handle);
    } else {
      ++refused;
      EXPECT_TRUE(r == QB_DEV_ACCESS || r == QB_DEV_NOTFOUND) << std::hex << r;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0u);
  EXPECT_GT(opened + refused, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path())) << "a file escaped the target directory";
}

// Opens a FIFO's other end if the file service is still blocked on it after
// a while, so that a blocking open fails the test instead of hanging it.
class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::string fifo) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!done_.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (done_.load()) return;
      fired_ = true;
      const int fd = open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) close(fd);
    });
  }
  ~FifoWatchdog() { Finish(); }
  bool Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return !fired_.load();
  }

 private:
  std::string fifo_;
  std::atomic<bool> done_{false}, fired_{false};
  std::thread thread_;
};

TEST_F(FileServicesTest, AFifoOrAFolderInAFilesPlaceIsRefusedAtOnce) {
  std::filesystem::create_directories(target / "Config/folder.bootdata");
  ASSERT_EQ(mkfifo((target / "Config/fifo.bootdata").c_str(), 0600), 0);
  IAsyncFileService* async = MakeFileObject<IAsyncFileService>(runtime, CLSID_AsyncFileObject, IID_IAsyncFileService);
  for (const char* path : {"C:\\Config\\fifo.bootdata", "C:\\Config\\folder.bootdata"}) {
    for (uint32_t mode : {QB_FILE_OPEN_READ, QB_FILE_OPEN_WRITE}) {
      SCOPED_TRACE(std::string(path) + (mode == QB_FILE_OPEN_READ ? " read" : " write"));
      FifoWatchdog watchdog(target / "Config/fifo.bootdata");
      uint32_t handle = 0;
      EXPECT_EQ(files->Open(path, mode, &handle), QB_DEV_ACCESS);
      EXPECT_EQ(async->Open(path, mode, &handle), QB_DEV_ACCESS);
      EXPECT_TRUE(watchdog.Finish()) << "the open blocked";
    }
  }
  EXPECT_EQ(runtime.files.OpenFiles(), 0u);
  async->Release();
}

// Files opened for writing by either object are listed once each, relative
// to the target directory, in the order first opened; reads and refused
// opens are not.
TEST_F(FileServicesTest, WrittenFilesListEachFileOpenedForWritingOnce) {
  std::filesystem::create_directories(target / "Config/QbIoKyr");
  IAsyncFileService* async = MakeFileObject<IAsyncFileService>(runtime, CLSID_AsyncFileObject, IID_IAsyncFileService);
  uint32_t handle = 0;
  ASSERT_EQ(files->Open("C:\\Config\\QbIoKyr\\b.dump", QB_FILE_OPEN_WRITE, &handle), QB_OK);
  EXPECT_EQ(files->Close(handle), QB_OK);
  ASSERT_EQ(async->Open("%QB_TARGETPATH%\\a.record", QB_FILE_OPEN_WRITE, &handle), QB_OK);
  EXPECT_EQ(async->Close(handle), QB_OK);
  ASSERT_EQ(files->Open("Config/QbIoKyr/b.dump", QB_FILE_OPEN_WRITE, &handle), QB_OK);  // the same file again
  EXPECT_EQ(files->Close(handle), QB_OK);
  ASSERT_EQ(files->Open("C:\\a.record", QB_FILE_OPEN_READ, &handle), QB_OK);
  EXPECT_EQ(files->Close(handle), QB_OK);
  EXPECT_NE(files->Open("C:\\..\\escape.dump", QB_FILE_OPEN_WRITE, &handle), QB_OK);
  EXPECT_NE(files->Open("C:\\NoFolder\\c.dump", QB_FILE_OPEN_WRITE, &handle), QB_OK);
  EXPECT_EQ(runtime.files.WrittenFiles(), (std::vector<std::string>{"Config/QbIoKyr/b.dump", "a.record"}));
  async->Release();
}

}  // namespace
