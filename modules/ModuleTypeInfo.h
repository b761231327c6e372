// The type-info tags of the motor module classes and what is fixed per
// module type: one empty tag class per module type code, used only as the
// template argument of the module layers, and the per-type constants bound
// to each tag at compile time through ModuleTypeIdentity. No instance of a
// tag exists.
#pragma once

#include <cstdint>

#include "qb/QbTypes.h"

namespace QbIoKyr::Core {

struct MT0002_TypeInfo {};
struct MT0003_TypeInfo {};
struct MT0004_TypeInfo {};
struct MT0005_TypeInfo {};
struct MT0006_TypeInfo {};
struct MT0007_TypeInfo {};
struct MT0008_TypeInfo {};
struct MT0009_TypeInfo {};
struct MT0010_TypeInfo {};
struct MT0011_TypeInfo {};
struct MT0012_TypeInfo {};
struct MT0013_TypeInfo {};
struct MT0014_TypeInfo {};
struct MT0015_TypeInfo {};
struct MT0016_TypeInfo {};
struct MT0017_TypeInfo {};
struct MT0018_TypeInfo {};
struct MT0257_TypeInfo {};
struct MT0258_TypeInfo {};
struct MT0259_TypeInfo {};
struct MT0260_TypeInfo {};
struct MT0513_TypeInfo {};
struct MT0514_TypeInfo {};
struct OnaModule_TypeInfo {};
struct OnaTestModuleLegacy_TypeInfo {};

enum class ModuleFamily : uint8_t {
  Standard,  // encoder modules, codes 2-18
  Hall,      // 15-coil hall modules, codes 257-260
  HallNuv,   // 45-coil hall modules, codes 513 and 514
  Ona,       // newer generation, code 1025
  OnaTest,   // newer generation test module, code 1026
};

// Everything of a module class that differs by type code and is not part of
// its type record.
struct ModuleClassConstants {
  uint32_t typeCode;
  ModuleFamily family;
  uint32_t coilCount;           // one element per coil in both current areas
  uint32_t moverListCapacity;
  // Corrected values the module publishes (0: none); the length of a
  // corrected-value buffer that fits the standard and Ona classes.
  uint32_t correctedCount;
  // Elements of "Corrected Encoder Values" after construction.
  uint32_t correctedAreaCount;
  uint32_t imageSize;           // bytes of the image view, area 20 (0: no view)
  uint32_t compressedSize;      // bytes of the one compressed sensor record (0: none)
  uint32_t identityTag;         // the second half of the module's identity key
  double value107;
  double value108;
};

constexpr bool IsLypModuleCode(uint32_t code) { return code == 16 || code == 17; }

// The table by type code; a code without a class gets all zero.
constexpr ModuleClassConstants ModuleConstantsOf(uint32_t code) {
  constexpr double kDriveLayerValue107 = 3.7;
  constexpr double kDriveLayerValue108 = 12.0;
  constexpr double kOnaValue107 = 3.0;
  const uint32_t identityTag = (code == 5 || code == 259) ? 2 : 1;
  if (code >= 2 && code <= 18) {
    const uint32_t coils = code == 12 ? 14 : 15;
    return {code, ModuleFamily::Standard, coils, 8, 32, 32, 256, 0, identityTag,
            kDriveLayerValue107, kDriveLayerValue108};
  }
  switch (code) {
    case 257:
      return {code, ModuleFamily::Hall, 15, 8, 54, 54, 432, 64, identityTag, kDriveLayerValue107,
              kDriveLayerValue108};
    case 258:
      return {code, ModuleFamily::Hall, 15, 8, 54, 54, 384, 58, identityTag, kDriveLayerValue107,
              kDriveLayerValue108};
    case 259:
      return {code, ModuleFamily::Hall, 15, 8, 54, 54, 368, 56, identityTag, kDriveLayerValue107,
              kDriveLayerValue108};
    case 260:
      return {code, ModuleFamily::Hall, 15, 8, 54, 54, 400, 60, identityTag, kDriveLayerValue107,
              kDriveLayerValue108};
    case 513:
    case 514:
      return {code, ModuleFamily::HallNuv, 45, 16, 135, 135, 1080, 158, identityTag, kDriveLayerValue107,
              kDriveLayerValue108};
    case 1025:
      // No configuration field is named for the newer generation's value:
      // both newer-generation types answer 10.0.
      return {code, ModuleFamily::Ona, 1, 2, 18, 18, 144, 36, identityTag, kOnaValue107, 10.0};
    case 1026:
      // Keeps its one corrected element of construction and has no image view.
      return {code, ModuleFamily::OnaTest, 1, 2, 0, 1, 0, 0, identityTag, kOnaValue107, 10.0};
    default:
      return {};
  }
}

// Type code, class id and constants of the module class over a type-info tag.
template <typename T>
struct ModuleTypeIdentity;

template <uint32_t Code>
struct ModuleTypeIdentityOf {
  static constexpr uint32_t kTypeCode = Code;
  static constexpr ModuleClassConstants kConstants = ModuleConstantsOf(Code);
  static_assert(kConstants.typeCode == Code, "every module class has its constants");
};

template <>
struct ModuleTypeIdentity<MT0002_TypeInfo> : ModuleTypeIdentityOf<2> {
  static constexpr QbGuid kClassId = QbMakeGuid("{1FB78BB1-856A-49A6-9BA7-47AE9370A2D0}");
};
template <>
struct ModuleTypeIdentity<MT0003_TypeInfo> : ModuleTypeIdentityOf<3> {
  static constexpr QbGuid kClassId = QbMakeGuid("{E8BDE4DC-2AA6-4359-9032-6988873E62EF}");
};
template <>
struct ModuleTypeIdentity<MT0004_TypeInfo> : ModuleTypeIdentityOf<4> {
  static constexpr QbGuid kClassId = QbMakeGuid("{45CA516B-F760-4F59-84E6-F1037E043FDE}");
};
template <>
struct ModuleTypeIdentity<MT0005_TypeInfo> : ModuleTypeIdentityOf<5> {
  static constexpr QbGuid kClassId = QbMakeGuid("{E49B1996-78C5-4E01-B665-26066F475DE8}");
};
template <>
struct ModuleTypeIdentity<MT0006_TypeInfo> : ModuleTypeIdentityOf<6> {
  static constexpr QbGuid kClassId = QbMakeGuid("{703C2436-8F5E-43CA-880F-AD26017F468D}");
};
template <>
struct ModuleTypeIdentity<MT0007_TypeInfo> : ModuleTypeIdentityOf<7> {
  static constexpr QbGuid kClassId = QbMakeGuid("{C72CA733-5941-4E9B-B198-780119487810}");
};
template <>
struct ModuleTypeIdentity<MT0008_TypeInfo> : ModuleTypeIdentityOf<8> {
  static constexpr QbGuid kClassId = QbMakeGuid("{64B6FAFA-D193-4B3F-BAC0-88C0F9663798}");
};
template <>
struct ModuleTypeIdentity<MT0009_TypeInfo> : ModuleTypeIdentityOf<9> {
  static constexpr QbGuid kClassId = QbMakeGuid("{4526FB66-D9A1-4C53-A3D0-7212C8D40823}");
};
template <>
struct ModuleTypeIdentity<MT0010_TypeInfo> : ModuleTypeIdentityOf<10> {
  static constexpr QbGuid kClassId = QbMakeGuid("{5CADBB4C-48ED-41E8-B03F-8E97B6EAE465}");
};
template <>
struct ModuleTypeIdentity<MT0011_TypeInfo> : ModuleTypeIdentityOf<11> {
  static constexpr QbGuid kClassId = QbMakeGuid("{0D4F0917-BFB0-470A-BF37-A47CBD80659D}");
};
template <>
struct ModuleTypeIdentity<MT0012_TypeInfo> : ModuleTypeIdentityOf<12> {
  static constexpr QbGuid kClassId = QbMakeGuid("{DC583BBF-95D2-4BDC-983D-452C85AA93DC}");
};
template <>
struct ModuleTypeIdentity<MT0013_TypeInfo> : ModuleTypeIdentityOf<13> {
  static constexpr QbGuid kClassId = QbMakeGuid("{9931499D-29EC-48D8-8388-EFB9A1179010}");
};
template <>
struct ModuleTypeIdentity<MT0014_TypeInfo> : ModuleTypeIdentityOf<14> {
  static constexpr QbGuid kClassId = QbMakeGuid("{89E6ABCF-041D-46C2-A3F9-1E7E09713B27}");
};
template <>
struct ModuleTypeIdentity<MT0015_TypeInfo> : ModuleTypeIdentityOf<15> {
  static constexpr QbGuid kClassId = QbMakeGuid("{7A2C0AAB-5497-4453-8767-8A212131E57A}");
};
template <>
struct ModuleTypeIdentity<MT0016_TypeInfo> : ModuleTypeIdentityOf<16> {
  static constexpr QbGuid kClassId = QbMakeGuid("{4D421493-8D63-4D93-9CDF-FA3EC958C3EA}");
};
template <>
struct ModuleTypeIdentity<MT0017_TypeInfo> : ModuleTypeIdentityOf<17> {
  static constexpr QbGuid kClassId = QbMakeGuid("{ED6E323C-3579-476D-A125-A64A0A50D4B8}");
};
template <>
struct ModuleTypeIdentity<MT0018_TypeInfo> : ModuleTypeIdentityOf<18> {
  static constexpr QbGuid kClassId = QbMakeGuid("{339AD5B4-F6B9-44E7-A6AB-4748D7544277}");
};
template <>
struct ModuleTypeIdentity<MT0257_TypeInfo> : ModuleTypeIdentityOf<257> {
  static constexpr QbGuid kClassId = QbMakeGuid("{1607B0B4-3F92-4936-8B83-85F160304D2D}");
};
template <>
struct ModuleTypeIdentity<MT0258_TypeInfo> : ModuleTypeIdentityOf<258> {
  static constexpr QbGuid kClassId = QbMakeGuid("{EBC1BD9A-B384-430D-B0A5-D60F3CE14801}");
};
template <>
struct ModuleTypeIdentity<MT0259_TypeInfo> : ModuleTypeIdentityOf<259> {
  static constexpr QbGuid kClassId = QbMakeGuid("{EE86CD37-A9BF-42E8-B23D-9988A974F9E5}");
};
template <>
struct ModuleTypeIdentity<MT0260_TypeInfo> : ModuleTypeIdentityOf<260> {
  static constexpr QbGuid kClassId = QbMakeGuid("{FEF15245-AAF8-470C-BB91-CC1497EA7BD6}");
};
template <>
struct ModuleTypeIdentity<MT0513_TypeInfo> : ModuleTypeIdentityOf<513> {
  static constexpr QbGuid kClassId = QbMakeGuid("{FC32725B-35F3-45EC-A626-A2BA1354E97B}");
};
template <>
struct ModuleTypeIdentity<MT0514_TypeInfo> : ModuleTypeIdentityOf<514> {
  static constexpr QbGuid kClassId = QbMakeGuid("{CEB5E778-762A-4690-8117-8505C38A4271}");
};
template <>
struct ModuleTypeIdentity<OnaModule_TypeInfo> : ModuleTypeIdentityOf<1025> {
  static constexpr QbGuid kClassId = QbMakeGuid("{3C7B1F8C-16AA-42D8-8B6D-6E49934F4F0F}");
};
template <>
struct ModuleTypeIdentity<OnaTestModuleLegacy_TypeInfo> : ModuleTypeIdentityOf<1026> {
  static constexpr QbGuid kClassId = QbMakeGuid("{71A78EB8-9B13-4E4E-B4CE-61D162CB1CC8}");
};

}  // namespace QbIoKyr::Core
