// The data recorder as the runtime has it: QbIoKyr.qmx loaded into a
// stand-in runtime, the recorder made by its class factory, a fake object
// with three data areas as the recorded image, a task on the harness, and
// the file services over a temporary target directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ImageObjectFake.h"
#include "deliverables/LoadedModuleFixture.h"
#include "diagnostics/RecorderInterfaces.h"
#include "diagnostics/reader/RecordFileReader.h"
#include "framework/io/IoTestSupport.h"
#include "harness/Harness.h"
#include "qb/QbGuids.h"
#include "qb/QbTasks.h"

namespace recordertest {

inline constexpr QbGuid CLSID_DataRecorderClass = QbMakeGuid("{BA24FD15-E17D-4BB2-8557-951D93F40330}");
// Recorded sections refer to the image by this id, so it must be the one the image is started
// with.
inline constexpr uint32_t kImageId = 0x03020001;
inline constexpr uint32_t kRecorderId = 0x03030001;
inline constexpr uint32_t kTaskId = 0x02010010;

namespace Pid {
inline constexpr uint32_t Sections = 0x10001;
inline constexpr uint32_t StatisticsValid = 0x10002;
inline constexpr uint32_t BufferSize = 0x10003;
inline constexpr uint32_t SlotsFilled = 0x10004;
inline constexpr uint32_t Trigger = 0x10005;
inline constexpr uint32_t SettingA = 0x10006;
inline constexpr uint32_t SettingB = 0x10007;
inline constexpr uint32_t BytesPerCycle = 0x10008;
inline constexpr uint32_t RingMode = 0x10009;
// The ids are hexadecimal and not contiguous: 0x10009 is followed by 0x10010.
inline constexpr uint32_t CyclesRecorded = 0x10010;
inline constexpr uint32_t PostTrigger = 0x10011;
inline constexpr uint32_t TraceLevel = 0x3002103;
inline constexpr uint32_t TaskId = 0x3002060;
}  // namespace Pid

// An init-parameter list: u16 count at byte 4, entries from byte 12.
class InitList {
 public:
  // The list starts as a zeroed 12-byte header, so it is already a valid empty list with count 0.
  InitList() : bytes_(12, 0) {}
  template <typename T>
  InitList& Add(uint32_t pid, const T& value) {
    return AddBytes(pid, &value, sizeof value);
  }
  // Appends a 12-byte entry head and the data, then pads with zeros to a multiple of four so that
  // the next head is aligned. The head keeps the unpadded length: a one-byte value on an empty
  // list ends at byte 25 and the list grows to 28.
  InitList& AddBytes(uint32_t pid, const void* data, uint32_t length) {
    const uint32_t head[3] = {0, pid, length};
    const auto* h = reinterpret_cast<const uint8_t*>(head);
    bytes_.insert(bytes_.end(), h, h + sizeof head);
    const auto* d = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), d, d + length);
    bytes_.resize((bytes_.size() + 3) & ~size_t(3), 0);
    // The count is rewritten after each entry, so the list can be handed over at any point.
    const uint16_t count = ++count_;
    std::memcpy(bytes_.data() + 4, &count, sizeof count);
    return *this;
  }
  // The pointer holds only until the next Add, which may move the bytes.
  const void* Data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
  uint16_t count_ = 0;
};

// Derived tests usually call Configure in INIT, then ToOp, and then run cycles; the steps are
// separate so that a test can change parameters in between.
class RecorderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading comes first because the file services, the harness and the object server used below
    // all belong to the module's runtime.
    module.Load();
    runtime().files.SetTargetDirectory(target.Path());
    qbstandin::HarnessConfig config;
    config.mode = Mode();
    config.firstTaskId = kTaskId;
    harness = std::make_unique<qbstandin::Harness>(runtime(), config);
    image = MakeImageObject(104, 96, 32);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->Start(&runtime().server, kImageId, "Carriage7"));
    recorder = module.Create(CLSID_DataRecorderClass);
    ASSERT_NE(recorder, nullptr);
    recorder->SetObjectId(kRecorderId);
    recorder->SetObjectName("Rec");
    void* found = nullptr;
    // This takes a second reference on the same object, so TearDown has to release both control
    // and recorder.
    ASSERT_EQ(recorder->QueryInterface(QbIoKyr::IID_IDataRecorder, &found), QB_OK);
    control = static_cast<QbIoKyr::IDataRecorder*>(found);
  }
  void TearDown() override {
    if (recorder) {
      // Walks down one state at a time and skips those not below the current one, so a test may
      // end in whichever state it likes: from PREOP only the move to INIT is made.
      for (uint32_t state : {QB_STATE_SAFEOP, QB_STATE_PREOP, QB_STATE_INIT})
        if (State() > state) Move(state);
      control->Release();
      recorder->Release();
    }
    // Checked after the recorder is released and before the image is, so a pointer the recorder
    // failed to give back is counted while the image still exists.
    EXPECT_EQ(image->HeldPointers(), 0u);
    image->Stop(&runtime().server);
    harness.reset();
    EXPECT_EQ(runtime().files.LiveObjects(), 0u);
  }

  virtual qbstandin::HarnessMode Mode() const { return qbstandin::HarnessMode::SingleTask; }
  qbstandin::Runtime& runtime() { return module.runtime; }
  QbResult Move(uint32_t state, const void* initList = nullptr) {
    return recorder->SetObjState(state, &runtime().server, initList);
  }
  uint32_t State() {
    uint32_t state = 0;
    recorder->GetObjState(&state);
    return state;
  }

  template <typename T>
  QbResult Set(uint32_t pid, const T& value) {
    // The size sent is that of T, so the argument's type must match the parameter's width:
    // uint64_t for BufferSize, uint8_t for RingMode.
    return recorder->SetObjPara(pid, sizeof value, &value, 0);
  }
  template <typename T>
  T Get(uint32_t pid) {
    // Starts at zero, so a failed read is reported and returns zero rather than stray bytes.
    T value{};
    uint32_t size = sizeof value;
    void* data = &value;
    EXPECT_EQ(recorder->GetObjPara(pid, size, data, 0), QB_OK) << std::hex << pid;
    return value;
  }
  QbResult SetSections(const std::vector<QbIoKyr::RecordSection>& sections) {
    // Each section travels as 16 bytes, so three sections make 48.
    return recorder->SetObjPara(Pid::Sections, uint32_t(sections.size() * 16), sections.data(), 0);
  }

  // The usual set-up: the mover-like areas 1 and 2 whole, a word of area 3.
  void Configure(uint64_t bufferSize = 100000, uint32_t postTrigger = 20, uint8_t ring = 1) {
    // One cycle takes 104 + 96 + 4 = 204 bytes. With a header of 88 + 8 + 3 x 20 = 156 bytes, the
    // default size holds (100000 - 156) / 204 = 489 cycles.
    ASSERT_EQ(Move(QB_STATE_PREOP), QB_OK);
    ASSERT_EQ(SetSections({{kImageId, 1, 0, 104}, {kImageId, 2, 0, 96}, {kImageId, 3, 4, 4}}), QB_OK);
    ASSERT_EQ(Set(Pid::BufferSize, bufferSize), QB_OK);
    ASSERT_EQ(Set(Pid::PostTrigger, postTrigger), QB_OK);
    ASSERT_EQ(Set(Pid::RingMode, ring), QB_OK);
    ASSERT_EQ(Set(Pid::TaskId, kTaskId), QB_OK);
  }
  void ToOp() {
    ASSERT_EQ(Move(QB_STATE_SAFEOP), QB_OK);
    ASSERT_EQ(Move(QB_STATE_OP), QB_OK);
  }

  // One cycle; the image's area 3 word at offset 4 carries the cycle's
  // number first (the first cycle run is 1).
  void Cycle() {
    // The image is written before the harness runs, so the recorder sees this cycle's number and
    // not the previous one.
    ++cycle;
    image->Put<uint32_t>(3, 4, cycle);
    image->Put<double>(1, 0, cycle * 0.5);
    ASSERT_TRUE(harness->RunCycles(1)) << harness->FailureText();
  }
  void Cycles(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Cycle();
  }

  size_t Opens() {
    size_t n = 0;
    for (const auto& r : runtime().files.Requests()) n += r.op == qbstandin::FileOp::Open;
    return n;
  }
  std::vector<std::string> RecordFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target.Path()))
      if (entry.path().extension() == ".record") names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted. This is text order: for the same
    // second, number 10 comes before number 2.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The words of area 3 in the file's slots, oldest first.
  std::vector<uint32_t> RecordedCycles(const std::string& name) {
    bytes = qbtest::ReadHostFile(target / name);
    std::string error;
    EXPECT_TRUE(qbread::ParseRecordFile(bytes.data(), bytes.size(), file, &error)) << error;
    std::vector<uint32_t> cycles;
    for (uint64_t i = 0; i < file.SlotCount(); ++i) {
      uint32_t k = 0;
      // Offset 200 is where the area 3 word lies in a slot, behind the 104 bytes of area 1 and the
      // 96 of area 2. It fits only the sections set by Configure.
      std::memcpy(&k, file.Slot(file.SlotInTimeOrder(i)) + 200, sizeof k);
      cycles.push_back(k);
    }
    return cycles;
  }

  // Declared first and so destroyed last: the directory outlives the module and the harness that
  // write to it.
  qbtest::TempDirectory target;
  deliverabletest::LoadedModule module{"QbIoKyr.qmx"};
  std::unique_ptr<qbstandin::Harness> harness;
  ImageObjectFake* image = nullptr;
  IComponentObject* recorder = nullptr;
  QbIoKyr::IDataRecorder* control = nullptr;
  uint32_t cycle = 0;
  // Filled by RecordedCycles together with the parsed file, so a test can look at both afterwards;
  // the next call replaces them.
  std::vector<uint8_t> bytes;
  qbread::RecordFile file;
};

}  // namespace recordertest
