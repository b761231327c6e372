// The motor module classes: one class per module type code, each a class
// template over an empty type-info tag that names the module type. The
// class ids (and later every other per-type constant) are bound to the tag
// at compile time through ModuleTypeIdentity.
#pragma once

#include <cstdint>

#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectMemory.h"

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

// Type code and class id of the module class over a type-info tag.
template <typename T>
struct ModuleTypeIdentity;

template <>
struct ModuleTypeIdentity<MT0002_TypeInfo> {
  static constexpr uint32_t kTypeCode = 2;
  static constexpr QbGuid kClassId = QbMakeGuid("{1FB78BB1-856A-49A6-9BA7-47AE9370A2D0}");
};
template <>
struct ModuleTypeIdentity<MT0003_TypeInfo> {
  static constexpr uint32_t kTypeCode = 3;
  static constexpr QbGuid kClassId = QbMakeGuid("{E8BDE4DC-2AA6-4359-9032-6988873E62EF}");
};
template <>
struct ModuleTypeIdentity<MT0004_TypeInfo> {
  static constexpr uint32_t kTypeCode = 4;
  static constexpr QbGuid kClassId = QbMakeGuid("{45CA516B-F760-4F59-84E6-F1037E043FDE}");
};
template <>
struct ModuleTypeIdentity<MT0005_TypeInfo> {
  static constexpr uint32_t kTypeCode = 5;
  static constexpr QbGuid kClassId = QbMakeGuid("{E49B1996-78C5-4E01-B665-26066F475DE8}");
};
template <>
struct ModuleTypeIdentity<MT0006_TypeInfo> {
  static constexpr uint32_t kTypeCode = 6;
  static constexpr QbGuid kClassId = QbMakeGuid("{703C2436-8F5E-43CA-880F-AD26017F468D}");
};
template <>
struct ModuleTypeIdentity<MT0007_TypeInfo> {
  static constexpr uint32_t kTypeCode = 7;
  static constexpr QbGuid kClassId = QbMakeGuid("{C72CA733-5941-4E9B-B198-780119487810}");
};
template <>
struct ModuleTypeIdentity<MT0008_TypeInfo> {
  static constexpr uint32_t kTypeCode = 8;
  static constexpr QbGuid kClassId = QbMakeGuid("{64B6FAFA-D193-4B3F-BAC0-88C0F9663798}");
};
template <>
struct ModuleTypeIdentity<MT0009_TypeInfo> {
  static constexpr uint32_t kTypeCode = 9;
  static constexpr QbGuid kClassId = QbMakeGuid("{4526FB66-D9A1-4C53-A3D0-7212C8D40823}");
};
template <>
struct ModuleTypeIdentity<MT0010_TypeInfo> {
  static constexpr uint32_t kTypeCode = 10;
  static constexpr QbGuid kClassId = QbMakeGuid("{5CADBB4C-48ED-41E8-B03F-8E97B6EAE465}");
};
template <>
struct ModuleTypeIdentity<MT0011_TypeInfo> {
  static constexpr uint32_t kTypeCode = 11;
  static constexpr QbGuid kClassId = QbMakeGuid("{0D4F0917-BFB0-470A-BF37-A47CBD80659D}");
};
template <>
struct ModuleTypeIdentity<MT0012_TypeInfo> {
  static constexpr uint32_t kTypeCode = 12;
  static constexpr QbGuid kClassId = QbMakeGuid("{DC583BBF-95D2-4BDC-983D-452C85AA93DC}");
};
template <>
struct ModuleTypeIdentity<MT0013_TypeInfo> {
  static constexpr uint32_t kTypeCode = 13;
  static constexpr QbGuid kClassId = QbMakeGuid("{9931499D-29EC-48D8-8388-EFB9A1179010}");
};
template <>
struct ModuleTypeIdentity<MT0014_TypeInfo> {
  static constexpr uint32_t kTypeCode = 14;
  static constexpr QbGuid kClassId = QbMakeGuid("{89E6ABCF-041D-46C2-A3F9-1E7E09713B27}");
};
template <>
struct ModuleTypeIdentity<MT0015_TypeInfo> {
  static constexpr uint32_t kTypeCode = 15;
  static constexpr QbGuid kClassId = QbMakeGuid("{7A2C0AAB-5497-4453-8767-8A212131E57A}");
};
template <>
struct ModuleTypeIdentity<MT0016_TypeInfo> {
  static constexpr uint32_t kTypeCode = 16;
  static constexpr QbGuid kClassId = QbMakeGuid("{4D421493-8D63-4D93-9CDF-FA3EC958C3EA}");
};
template <>
struct ModuleTypeIdentity<MT0017_TypeInfo> {
  static constexpr uint32_t kTypeCode = 17;
  static constexpr QbGuid kClassId = QbMakeGuid("{ED6E323C-3579-476D-A125-A64A0A50D4B8}");
};
template <>
struct ModuleTypeIdentity<MT0018_TypeInfo> {
  static constexpr uint32_t kTypeCode = 18;
  static constexpr QbGuid kClassId = QbMakeGuid("{339AD5B4-F6B9-44E7-A6AB-4748D7544277}");
};
template <>
struct ModuleTypeIdentity<MT0257_TypeInfo> {
  static constexpr uint32_t kTypeCode = 257;
  static constexpr QbGuid kClassId = QbMakeGuid("{1607B0B4-3F92-4936-8B83-85F160304D2D}");
};
template <>
struct ModuleTypeIdentity<MT0258_TypeInfo> {
  static constexpr uint32_t kTypeCode = 258;
  static constexpr QbGuid kClassId = QbMakeGuid("{EBC1BD9A-B384-430D-B0A5-D60F3CE14801}");
};
template <>
struct ModuleTypeIdentity<MT0259_TypeInfo> {
  static constexpr uint32_t kTypeCode = 259;
  static constexpr QbGuid kClassId = QbMakeGuid("{EE86CD37-A9BF-42E8-B23D-9988A974F9E5}");
};
template <>
struct ModuleTypeIdentity<MT0260_TypeInfo> {
  static constexpr uint32_t kTypeCode = 260;
  static constexpr QbGuid kClassId = QbMakeGuid("{FEF15245-AAF8-470C-BB91-CC1497EA7BD6}");
};
template <>
struct ModuleTypeIdentity<MT0513_TypeInfo> {
  static constexpr uint32_t kTypeCode = 513;
  static constexpr QbGuid kClassId = QbMakeGuid("{FC32725B-35F3-45EC-A626-A2BA1354E97B}");
};
template <>
struct ModuleTypeIdentity<MT0514_TypeInfo> {
  static constexpr uint32_t kTypeCode = 514;
  static constexpr QbGuid kClassId = QbMakeGuid("{CEB5E778-762A-4690-8117-8505C38A4271}");
};
template <>
struct ModuleTypeIdentity<OnaModule_TypeInfo> {
  static constexpr uint32_t kTypeCode = 1025;
  static constexpr QbGuid kClassId = QbMakeGuid("{3C7B1F8C-16AA-42D8-8B6D-6E49934F4F0F}");
};
template <>
struct ModuleTypeIdentity<OnaTestModuleLegacy_TypeInfo> {
  static constexpr uint32_t kTypeCode = 1026;
  static constexpr QbGuid kClassId = QbMakeGuid("{71A78EB8-9B13-4E4E-B4CE-61D162CB1CC8}");
};

namespace QbCom {

// Common frame of the placeholders below: an object in INIT built with the
// class id of its type.
template <typename T>
class ModulePlaceholder : public ObjectBase {
 protected:
  ModulePlaceholder() : ObjectBase(ModuleTypeIdentity<T>::kClassId) {}
  ~ModulePlaceholder() = default;
};

// Module class of codes 2 to 18. Placeholder: the motor module model fills it in.
template <typename T>
class StandardModule final : public ModulePlaceholder<T> {
 public:
  StandardModule() = default;
  ~StandardModule() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

// Module class of codes 257 to 260. Placeholder: the motor module model fills it in.
template <typename T>
class HallModule final : public ModulePlaceholder<T> {
 public:
  HallModule() = default;
  ~HallModule() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

// Module class of codes 513 and 514. Placeholder: the motor module model fills it in.
template <typename T>
class HallModuleNuv final : public ModulePlaceholder<T> {
 public:
  HallModuleNuv() = default;
  ~HallModuleNuv() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

// Module class of code 1025. Placeholder: the motor module model fills it in.
template <typename T>
class OnaModule final : public ModulePlaceholder<T> {
 public:
  OnaModule() = default;
  ~OnaModule() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

// Module class of code 1026. Placeholder: the motor module model fills it in.
template <typename T>
class OnaTestModuleLegacy final : public ModulePlaceholder<T> {
 public:
  OnaTestModuleLegacy() = default;
  ~OnaTestModuleLegacy() = default;
  void Destroy(uint32_t flags) override { DestroyComponentObject(this, flags); }
};

}  // namespace QbCom

}  // namespace QbIoKyr::Core
