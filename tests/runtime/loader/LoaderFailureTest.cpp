// Modules that refuse their attach, fail their Init or arrive truncated are
// refused with a message, leave nothing at the object server and never
// crash the host.
#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "loader/ModuleLoader.h"
#include "qb/QbOsSysControl.h"
#include "server/Runtime.h"

namespace {

std::string ModulePath(const char* file) { return qbstandin::DefaultModuleDir() + "/" + file; }

// What the modules print through the debug print while a test runs.
class DebugPrints {
 public:
  DebugPrints() { QbStandInSetDebugPrintSink(&DebugPrints::Take, this); }
  ~DebugPrints() { QbStandInSetDebugPrintSink(nullptr, nullptr); }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  static void Take(void* context, const char* text) {
    auto* self = static_cast<DebugPrints*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->texts_.emplace_back(text);
  }
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

class LoaderFailureTest : public ::testing::Test {
 protected:
  qbstandin::Runtime runtime;
  qbstandin::ModuleLoader loader{runtime};
  DebugPrints prints;
};

TEST_F(LoaderFailureTest, ModuleThatRefusesItsAttachIsUnloadedWithoutDetach) {
  std::string error;
  const std::string path = ModulePath("QbTestRefusesAttach.qmx");
  EXPECT_EQ(loader.Load(path, &error), nullptr);
  EXPECT_EQ(error, "DllMain of '" + path + "' refused the attach; the module is unloaded");
  EXPECT_EQ(prints.Texts(), std::vector<std::string>{"QbTestModule: attach\n"});
  EXPECT_TRUE(loader.Modules().empty());
  EXPECT_TRUE(runtime.server.RegisteredClasses().empty());
}

TEST_F(LoaderFailureTest, ModuleWhoseInitFailsIsShutDownAndUnloaded) {
  std::string error;
  const std::string path = ModulePath("QbTestInitFails.qmx");
  EXPECT_EQ(loader.Load(path, &error), nullptr);
  EXPECT_EQ(error, "Init of module '" + path + "' failed with 0x80004005; the module is unloaded");
  EXPECT_EQ(prints.Texts(), (std::vector<std::string>{"QbTestModule: attach\n", "QbTestModule: detach\n"}));
  EXPECT_TRUE(loader.Modules().empty());
  // The class it registered before failing went with its Shutdown.
  EXPECT_TRUE(runtime.server.RegisteredClasses().empty());
  // The loader goes on loading other modules.
  ASSERT_NE(loader.Load(ModulePath("QbTestModule.qmx"), &error), nullptr) << error;
}

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the last byte of the file's load segments lies.
uint64_t LoadSegmentsEnd(const std::vector<char>& file) {
  Elf64_Ehdr header;
  std::copy_n(file.data(), sizeof header, reinterpret_cast<char*>(&header));
  uint64_t end = 0;
  for (uint32_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::copy_n(file.data() + header.e_phoff + i * sizeof segment, sizeof segment,
                reinterpret_cast<char*>(&segment));
    if (segment.p_type == PT_LOAD) end = std::max<uint64_t>(end, segment.p_offset + segment.p_filesz);
  }
  return end;
}

TEST_F(LoaderFailureTest, TruncatedModuleFileIsRefusedBeforeTheSystemLoaderMapsIt) {
  const std::vector<char> whole = ReadFile(ModulePath("QbTestModule.qmx"));
  ASSERT_GT(whole.size(), sizeof(Elf64_Ehdr));
  const uint64_t loadEnd = LoadSegmentsEnd(whole);
  ASSERT_GT(loadEnd, 4096u);
  char pattern[] = "/tmp/qbloader-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;

  struct Cut {
    const char* what;
    uint64_t size;
    const char* message;
  };
  const Cut cuts[] = {
      {"inside the ELF header", 40, "no complete ELF header"},
      {"inside the program headers", sizeof(Elf64_Ehdr) + 10, "program headers beyond its end"},
      {"in the middle of the load segments", loadEnd / 2, "load segment"},
      {"one byte short of the last load segment", loadEnd - 1, "load segment"},
  };
  int copy = 0;
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    // A fresh file name each time: the system loader would hand out a loaded
    // file again by name.
    const std::string path = folder + "/QbCut" + std::to_string(copy++) + ".qmx";
    std::ofstream(path, std::ios::binary).write(whole.data(), std::streamsize(cut.size));
    std::string error;
    EXPECT_EQ(loader.Load(path, &error), nullptr);
    EXPECT_NE(error.find("cannot load module '" + path + "': the file is truncated"), std::string::npos)
        << error;
    EXPECT_NE(error.find(cut.message), std::string::npos) << error;
  }
  EXPECT_TRUE(loader.Modules().empty());
  EXPECT_TRUE(prints.Texts().empty());

  // Cut after the load segments, only the section headers are missing: the
  // system loader does not need them.
  const std::string path = folder + "/QbCutSections.qmx";
  std::ofstream(path, std::ios::binary).write(whole.data(), std::streamsize(loadEnd));
  std::string error;
  EXPECT_NE(loader.Load(path, &error), nullptr) << error;
  std::filesystem::remove_all(folder);
}

// A FIFO would block the system loader's read for good.
TEST_F(LoaderFailureTest, FolderOrFifoIsNoModule) {
  char pattern[] = "/tmp/qbloader-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string fifo = folder + "/QbFifo.qmx";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {folder, fifo}) {
    std::string error;
    EXPECT_EQ(loader.Load(path, &error), nullptr);
    EXPECT_EQ(error, "cannot load module '" + path + "': not a regular file");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
