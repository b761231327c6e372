// Every motor module class, created through the class factory of the loaded
// module file and looked at only through its interfaces: class id, first
// reference, state, the interfaces it answers and refuses, its data-area
// list, the class constants and the corrected-value buffer with the image
// view over it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deliverables/LoadedModuleFixture.h"
#include "modules/DataArea.h"
#include "modules/ModuleInterfaces.h"
#include "signals/MoverList.h"

namespace moduletest {
namespace {

using deliverabletest::LoadedModule;
using namespace QbIoKyr;

enum class Kind { Block, Element };

struct AreaRow {
  std::string name;
  uint32_t id;
  uint32_t flags;
  Kind kind;
  uint32_t count;        // elements
  uint32_t elementSize;  // bytes
};

struct ClassRow {
  uint32_t code;
  QbGuid classId;
  uint32_t coils;
  uint32_t moverListCapacity;
  uint32_t correctedCount;   // operation 68
  uint32_t correctedArea;    // elements of "Corrected Encoder Values"
  uint32_t identityTag;      // operation 6
  double value107;
  double value108;
  uint32_t evaluationKind;   // 0: none
  int64_t fittingBuffer;     // values of the corrected-value buffer the class takes, -1: none
  int64_t imageBytes;        // what GetImageSize answers over it, -1: no view
};

void PrintTo(const ClassRow& row, std::ostream* os) { *os << "code " << row.code; }

std::vector<AreaRow> DriveAreas(uint32_t coils) {
  return {{"Drive Control", 5, 4, Kind::Block, 1, 2},
          {"Drive Status", 4, 4, Kind::Block, 1, 2},
          {"Drive Actual Currents", 1, 4, Kind::Element, coils, 2},
          {"Drive Set Currents", 2, 4, Kind::Element, coils, 2}};
}

std::vector<AreaRow> ExpectedAreas(const ClassRow& row) {
  std::vector<AreaRow> areas{{"Corrected Encoder Values", 163, 0, Kind::Block, row.correctedArea, 8}};
  auto append = [&](const std::vector<AreaRow>& more) { areas.insert(areas.end(), more.begin(), more.end()); };
  if (row.code <= 18) {
    append(DriveAreas(row.coils));
    append({{"Encoder Values", 0x3F000101, 4, Kind::Element, 32, 2}});
    if (row.code == 16 || row.code == 17) {
      append({{"LypActCoilCurrent1", 0x3080327, 0, Kind::Block, 1, 2},
              {"LypActValues1", 0x3080328, 0, Kind::Block, 1, 2},
              {"LypActCoilCurrent2", 0x3080329, 0, Kind::Block, 1, 2},
              {"LypActValues2", 0x308032A, 0, Kind::Block, 1, 2},
              {"LypActData", 0x308032B, 0, Kind::Element, 8, 1},
              {"LypStatus", 0x308032C, 0, Kind::Block, 1, 2},
              {"LypSetValues1", 0x308032D, 0, Kind::Block, 1, 2},
              {"LypSetValues2", 0x308032E, 0, Kind::Block, 1, 2},
              {"LypSetData", 0x308032F, 0, Kind::Element, 8, 1},
              {"LypControl", 0x3080330, 0, Kind::Block, 1, 2}});
    }
    return areas;
  }
  const uint32_t compressed[] = {64, 58, 56, 60};
  if (row.code >= 257 && row.code <= 260) {
    append(DriveAreas(15));
    append({{"Compressed Encoder Values", 162, 4, Kind::Block, 1, compressed[row.code - 257]}});
    return areas;
  }
  if (row.code == 513 || row.code == 514) {
    append(DriveAreas(45));
    append({{"Compressed Encoder Values", 162, 4, Kind::Block, 1, 158}});
    return areas;
  }
  append({{"Drive Control", 5, 4, Kind::Block, 1, 2},
          {"Drive Status", 4, 4, Kind::Block, 1, 2},
          {"Commutation Angle", 0x3080347, 4, Kind::Block, 1, 2},
          {"Torque", 0x3080348, 4, Kind::Block, 1, 2}});
  if (row.code == 1025) append({{"HallSensors", 162, 4, Kind::Block, 1, 36}});
  return areas;
}

ClassRow Standard(uint32_t code, const QbGuid& classId) {
  return {code, classId, code == 12 ? 14u : 15u, 8, 32, 32, code == 5 ? 2u : 1u, 3.7, 12.0, 2, 32, 256};
}
ClassRow Hall(uint32_t code, const QbGuid& classId, int64_t imageBytes) {
  return {code, classId, 15, 8, 54, 54, code == 259 ? 2u : 1u, 3.7, 12.0, 1, 54, imageBytes};
}

const std::vector<ClassRow>& Rows() {
  static const std::vector<ClassRow> rows{
      Standard(2, QbMakeGuid("{1FB78BB1-856A-49A6-9BA7-47AE9370A2D0}")),
      Standard(3, QbMakeGuid("{E8BDE4DC-2AA6-4359-9032-6988873E62EF}")),
      Standard(4, QbMakeGuid("{45CA516B-F760-4F59-84E6-F1037E043FDE}")),
      Standard(5, QbMakeGuid("{E49B1996-78C5-4E01-B665-26066F475DE8}")),
      Standard(6, QbMakeGuid("{703C2436-8F5E-43CA-880F-AD26017F468D}")),
      Standard(7, QbMakeGuid("{C72CA733-5941-4E9B-B198-780119487810}")),
      Standard(8, QbMakeGuid("{64B6FAFA-D193-4B3F-BAC0-88C0F9663798}")),
      Standard(9, QbMakeGuid("{4526FB66-D9A1-4C53-A3D0-7212C8D40823}")),
      Standard(10, QbMakeGuid("{5CADBB4C-48ED-41E8-B03F-8E97B6EAE465}")),
      Standard(11, QbMakeGuid("{0D4F0917-BFB0-470A-BF37-A47CBD80659D}")),
      Standard(12, QbMakeGuid("{DC583BBF-95D2-4BDC-983D-452C85AA93DC}")),
      Standard(13, QbMakeGuid("{9931499D-29EC-48D8-8388-EFB9A1179010}")),
      Standard(14, QbMakeGuid("{89E6ABCF-041D-46C2-A3F9-1E7E09713B27}")),
      Standard(15, QbMakeGuid("{7A2C0AAB-5497-4453-8767-8A212131E57A}")),
      Standard(16, QbMakeGuid("{4D421493-8D63-4D93-9CDF-FA3EC958C3EA}")),
      Standard(17, QbMakeGuid("{ED6E323C-3579-476D-A125-A64A0A50D4B8}")),
      Standard(18, QbMakeGuid("{339AD5B4-F6B9-44E7-A6AB-4748D7544277}")),
      Hall(257, QbMakeGuid("{1607B0B4-3F92-4936-8B83-85F160304D2D}"), 432),
      Hall(258, QbMakeGuid("{EBC1BD9A-B384-430D-B0A5-D60F3CE14801}"), 384),
      Hall(259, QbMakeGuid("{EE86CD37-A9BF-42E8-B23D-9988A974F9E5}"), 368),
      Hall(260, QbMakeGuid("{FEF15245-AAF8-470C-BB91-CC1497EA7BD6}"), 400),
      {513, QbMakeGuid("{FC32725B-35F3-45EC-A626-A2BA1354E97B}"), 45, 16, 135, 135, 1, 3.7, 12.0, 1, 135, 1080},
      // No type record: no buffer fits, so there is no image view.
      {514, QbMakeGuid("{CEB5E778-762A-4690-8117-8505C38A4271}"), 45, 16, 135, 135, 1, 3.7, 12.0, 1, -1, -1},
      // Operation 108 answers the newer generation's 10.0 on both types.
      {1025, QbMakeGuid("{3C7B1F8C-16AA-42D8-8B6D-6E49934F4F0F}"), 1, 2, 18, 18, 1, 3.0, 10.0, 1, 18, 144},
      // Its buffer is the empty slice (last one before first); a view of 0 bytes.
      {1026, QbMakeGuid("{71A78EB8-9B13-4E4E-B4CE-61D162CB1CC8}"), 1, 2, 0, 1, 1, 3.0, 10.0, 0, 0, 0},
  };
  return rows;
}

class ModuleClassTableTest : public ::testing::TestWithParam<ClassRow> {
 protected:
  void SetUp() override {
    module.Load();
    QbResult result = QB_E_FAIL;
    object = module.Create(GetParam().classId, &result);
    ASSERT_EQ(result, QB_OK);
    ASSERT_NE(object, nullptr);
  }
  void TearDown() override {
    if (object) object->Release();
    module.Unload();
  }

  template <typename I>
  I* Query(const QbGuid& iid) {
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, &out), QB_OK);
    return static_cast<I*>(out);
  }

  IMotorModule* Motor() {
    IModuleHandle* handle = Query<IModuleHandle>(IID_IModuleHandle);
    IMotorModule* motor = nullptr;
    EXPECT_EQ(handle->GetMotorModule(&motor), QB_OK);
    handle->Release();
    return motor;
  }

  LoadedModule module{"QbIoKyr.qmx"};
  IComponentObject* object = nullptr;
};

TEST_P(ModuleClassTableTest, ClassIdFirstReferenceAndState) {
  QbGuid classId{};
  EXPECT_EQ(object->GetClassId(&classId), QB_OK);
  EXPECT_EQ(classId, GetParam().classId);
  // Built with no reference; the factory's answer holds the first.
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  uint32_t state = 0;
  EXPECT_EQ(object->GetObjState(&state), QB_OK);
  EXPECT_EQ(state, QB_STATE_INIT);
}

TEST_P(ModuleClassTableTest, AnswersItsSixInterfacesAndRefusesOthers) {
  for (const QbGuid& iid : {IID_IBaseInterface, IID_IBaseInterface2, IID_IComponentObject}) {
    IBaseInterface* primary = Query<IBaseInterface>(iid);
    EXPECT_EQ(primary, static_cast<IBaseInterface*>(object));
    EXPECT_EQ(primary->Release(), 1u);
  }
  for (const QbGuid& iid : {IID_IModuleHandle, IID_IAdiImage, IID_IParameterPointer}) {
    IBaseInterface* secondary = Query<IBaseInterface>(iid);
    ASSERT_NE(secondary, nullptr);
    EXPECT_NE(secondary, static_cast<IBaseInterface*>(object));
    // One object behind every interface: one count, the same primary.
    EXPECT_EQ(object->AddRef(), 3u);
    object->Release();
    void* back = nullptr;
    EXPECT_EQ(secondary->QueryInterface(IID_IComponentObject, &back), QB_OK);
    EXPECT_EQ(back, object);
    object->Release();
    EXPECT_EQ(secondary->Release(), 1u);
  }
  const QbGuid refused[] = {IID_ICyclic, QbMakeGuid("{7B7E1B4E-8863-4417-860F-E0CE46644860}"),
                            QbMakeGuid("{BC6B0AA8-7346-4F3C-AC0D-C72FE320011A}"), QbRuntimeGuid(0x7E57)};
  for (const QbGuid& iid : refused) {
    void* out = object;
    EXPECT_EQ(object->QueryInterface(iid, &out), QB_DEV_NOIFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(object->QueryInterface(IID_IModuleHandle, nullptr), QB_E_POINTER);
}

TEST_P(ModuleClassTableTest, ParameterPointerReachesTheModulesParameters) {
  IParameterPointer* parameters = Query<IParameterPointer>(IID_IParameterPointer);
  char text[48] = {};
  uint32_t size = sizeof text;
  EXPECT_EQ(parameters->GetPara(0x3080287, &size, text), QB_OK);
  EXPECT_STREQ(text, "4.0.98.0");
  uint32_t version[4] = {};
  size = sizeof version;
  EXPECT_EQ(parameters->GetPara(0x3080510, &size, version), QB_OK);
  EXPECT_EQ(version[0], 4u);
  EXPECT_EQ(version[2], 98u);
  void* storage = nullptr;
  size = 16;
  EXPECT_EQ(parameters->GetParaPtr(0x3080510, &size, &storage), QB_OK);
  EXPECT_NE(storage, nullptr);
  EXPECT_EQ(parameters->GetPara(0x3080287, nullptr, text), QB_E_POINTER);
  parameters->Release();
}

TEST_P(ModuleClassTableTest, MotorModuleOnlyThroughTheHandle) {
  IModuleHandle* handle = Query<IModuleHandle>(IID_IModuleHandle);
  EXPECT_EQ(handle->GetMotorModule(nullptr), QB_E_POINTER);
  IMotorModule* motor = nullptr;
  EXPECT_EQ(handle->GetMotorModule(&motor), QB_OK);
  ASSERT_NE(motor, nullptr);
  EXPECT_EQ(motor->GetTypeCode(), GetParam().code);
  // No reference of its own: IMotorModule counts none.
  EXPECT_EQ(handle->Release(), 1u);
  for (QbResult r : {handle->Reserved8(), handle->Reserved9(), handle->Reserved11()}) EXPECT_EQ(r, QB_E_NOTIMPL);
}

TEST_P(ModuleClassTableTest, DataAreaListInConstructionOrder) {
  const std::vector<AreaRow> expected = ExpectedAreas(GetParam());
  SdkVector<DataArea*>* areas = Motor()->GetDataAreas();
  ASSERT_NE(areas, nullptr);
  ASSERT_EQ(areas->Size(), expected.size());
  for (uint64_t i = 0; i < expected.size(); ++i) {
    const AreaRow& row = expected[i];
    DataArea* area = (*areas)[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(std::string(area->GetName()), row.name);
    EXPECT_EQ(area->GetId(), row.id);
    EXPECT_EQ(area->GetFlags(), row.flags);
    EXPECT_EQ(std::string(area->GetTypeName()), "");
    EXPECT_FALSE(area->IsBound());
    EXPECT_EQ(area->GetData(), nullptr);
    const uint32_t links = row.kind == Kind::Block ? 1 : row.count;
    const uint32_t linkSize = row.kind == Kind::Block ? row.count * row.elementSize : row.elementSize;
    EXPECT_EQ(area->GetElementCount(), links);
    uint64_t bytes = 0;
    for (uint32_t l = 0; l < links; ++l) {
      const AreaLink* link = area->GetLink(l);
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(*link, (AreaLink{0, 0, 0, linkSize}));
      bytes += link->size;
    }
    EXPECT_EQ(bytes, uint64_t(row.count) * row.elementSize);
    if (row.kind == Kind::Element) {
      EXPECT_EQ(area->GetLink(links), nullptr);
    }
  }
}

TEST_P(ModuleClassTableTest, ClassConstantsAndMembers) {
  const ClassRow& row = GetParam();
  IMotorModule* motor = Motor();
  EXPECT_EQ(motor->GetTypeCode(), row.code);
  EXPECT_EQ(motor->GetIdentityTag(), row.identityTag);
  EXPECT_EQ(motor->GetCoilCount(), row.coils);
  EXPECT_EQ(motor->GetMoverListCapacity(), row.moverListCapacity);
  ASSERT_NE(motor->GetMoverList(), nullptr);
  EXPECT_EQ(motor->GetMoverList()->Capacity(), row.moverListCapacity);
  EXPECT_EQ(motor->GetCorrectedValueCount(), row.correctedCount);
  EXPECT_DOUBLE_EQ(motor->GetValue107(), row.value107);
  EXPECT_DOUBLE_EQ(motor->GetValue108(), row.value108);
  ISensorEvaluation* evaluation = motor->GetEvaluation();
  if (row.evaluationKind == 0) {
    EXPECT_EQ(evaluation, nullptr);
  } else {
    ASSERT_NE(evaluation, nullptr);
    EXPECT_EQ(evaluation->GetKind(), row.evaluationKind);
    // Nothing was monitored yet, so nothing is reported.
    EXPECT_TRUE(evaluation->ReportMonitor(nullptr, "Sensor terminal"));
  }
  for (uint32_t kind : {0u, 1u, 2u, 3u})
    EXPECT_EQ(motor->GetEvaluationOfKind(kind), kind == row.evaluationKind ? evaluation : nullptr) << kind;
}

TEST_P(ModuleClassTableTest, CorrectedValueBufferAndImageView) {
  const ClassRow& row = GetParam();
  IMotorModule* motor = Motor();
  IAdiImage* image = Query<IAdiImage>(IID_IAdiImage);
  uint32_t size = 7;
  EXPECT_EQ(image->GetImageSize(20, &size), QB_DEV_NODATAAREA);  // no buffer yet
  double* first = nullptr;
  double* last = nullptr;
  motor->GetCorrectedValueBuffer(&first, &last);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(last, nullptr);

  std::vector<double> values(200, 0.0);
  double* base = values.data() + 10;
  // One value short and one too many are refused alike.
  for (int64_t count : {row.fittingBuffer - 1, row.fittingBuffer + 1}) {
    if (count < 0) continue;
    motor->SetCorrectedValueBuffer(base, base + count - 1);
    motor->GetCorrectedValueBuffer(&first, &last);
    EXPECT_EQ(first, nullptr) << count;
  }
  const int64_t fit = row.fittingBuffer < 0 ? row.correctedArea : row.fittingBuffer;
  motor->SetCorrectedValueBuffer(base, base + fit - 1);
  motor->GetCorrectedValueBuffer(&first, &last);
  if (row.fittingBuffer < 0) {
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(image->GetImageSize(20, &size), QB_DEV_NODATAAREA);
  } else {
    EXPECT_EQ(first, base);
    EXPECT_EQ(last, base + fit - 1);
    EXPECT_EQ(image->GetImageSize(20, &size), QB_OK);
    EXPECT_EQ(size, uint32_t(row.imageBytes));
    EXPECT_EQ(image->GetImageSize(21, &size), QB_DEV_NODATAAREA);
    EXPECT_EQ(image->GetImageSize(20, nullptr), QB_E_POINTER);
  }
  // A null end changes nothing.
  motor->SetCorrectedValueBuffer(nullptr, base + 5);
  motor->SetCorrectedValueBuffer(base, nullptr);
  double* after = nullptr;
  motor->GetCorrectedValueBuffer(&after, nullptr);
  EXPECT_EQ(after, first);
  image->Release();
}

INSTANTIATE_TEST_SUITE_P(AllModuleClasses, ModuleClassTableTest, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

}  // namespace
}  // namespace moduletest
