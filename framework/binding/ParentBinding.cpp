/*
 * Supplies the steps that tie an object to its parent and that create children. BindParent in the
 * header runs LookUpParent first and CheckVersionCompatibility second, and uses
 * ReportCouldNotRegister for a failed look-up or registration; a version mismatch is reported here
 * by the check itself. CreateChildObject stands apart and goes through the server's creator
 * interface. Interfaces needed only during a call are held in InterfaceEntry objects.
 */
#include "framework/binding/ParentBinding.h"

#include "framework/messages/MessageTypeCheck.h"
#include "framework/object/ObjectBase.h"
#include "framework/object/ObjectParameters.h"
#include "framework/text/Format.h"

namespace QbIoKyr {

namespace {

constexpr uint32_t kNameSize = 256;

QbResult ReadVersion(IComponentObject* object, ObjectVersion& version) {
  uint32_t size = sizeof version;
  void* data = &version;
  return object->GetObjPara(kPidVersion, size, data, 0);
}

bool SameVersion(const ObjectVersion& a, const ObjectVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.build == b.build && a.revision == b.revision;
}

// Collects the texts of one side for the mismatch message; built only after the versions have
// proved different.
struct NamedVersion {
  char name[kNameSize] = {};
  char version[kVersionTextSize] = {};

  NamedVersion(IComponentObject* object, const ObjectVersion& v) {
    object->GetObjectName(name, sizeof name);
    // The result of GetObjectName is not checked, so the terminator is set here whatever was
    // written.
    name[sizeof name - 1] = '\0';
    FormatBounded(version, sizeof version, "%i.%i.%i.%i", v.major, v.minor, v.build, v.revision);
  }
};

}  // namespace

QbResult CheckVersionCompatibility(IBaseInterface* child, IBaseInterface* parent, ObjectLogger* logger) {
  if (!child || !parent) return QB_E_POINTER;
  void* found = nullptr;
  QbResult r = child->QueryInterface(IID_IComponentObject, &found);
  if (QbFailed(r)) return r;
  // Adopt takes over the reference the query added, so the early returns below need no Release of
  // their own.
  InterfaceEntry<IComponentObject> childObject =
      InterfaceEntry<IComponentObject>::Adopt(static_cast<IComponentObject*>(found), 0);
  r = parent->QueryInterface(IID_IComponentObject, &found);
  if (QbFailed(r)) return r;
  InterfaceEntry<IComponentObject> parentObject =
      InterfaceEntry<IComponentObject>::Adopt(static_cast<IComponentObject*>(found), 0);

  ObjectVersion parentVersion{};
  ObjectVersion childVersion{};
  // The parent is read first; if both reads would fail, its code is the one answered.
  r = ReadVersion(parentObject.Interface(), parentVersion);
  if (QbFailed(r)) return r;
  r = ReadVersion(childObject.Interface(), childVersion);
  if (QbFailed(r)) return r;
  if (SameVersion(parentVersion, childVersion)) return QB_OK;

  const NamedVersion p(parentObject.Interface(), parentVersion);
  const NamedVersion c(childObject.Interface(), childVersion);
  // Report site: listed in ReportSites.h.
  ReportMessage(logger, kMessageVersionMismatch, MessageKind::Error, static_cast<const char*>(p.name),
                static_cast<const char*>(p.version), static_cast<const char*>(c.name),
                static_cast<const char*>(c.version));
  return QB_DEV_VERSION;
}

QbResult LookUpParent(IObjectServer* server, uint32_t parentId, const QbGuid& interfaceId, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (!server) return QB_E_POINTER;
  QbResult r = server->GetObjectInterface(parentId, interfaceId, out);
  // BindParent uses the pointer after checking only the result, so a success with a null interface
  // has to become a failure here.
  if (QbSucceeded(r) && !*out) r = QB_DEV_NOIFACE;
  return r;
}

void ReportCouldNotRegister(ObjectLogger* logger, const char* text) {
  // Report site: listed in ReportSites.h.
  ReportMessage(logger, kMessageCouldNotRegister, MessageKind::Error, text);
}

QbResult CreateChildObject(IObjectServer* server, const QbGuid& classId, const QbGuid& interfaceId,
                           const char* namePattern, const char* creatorName, uint32_t parentId, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (!server) return QB_E_POINTER;
  // The pattern is a parameter used as a format string with exactly one text argument. It is
  // checked before anything is queried or created: "Axis %s" passes, "Axis %d" is refused.
  if (!MessageTypesFitText(namePattern, "%s")) return QB_DEV_INVALIDVALUE;
  void* found = nullptr;
  QbResult r = server->QueryInterface(IID_IObjectCreator, &found);
  if (QbFailed(r)) return r;
  InterfaceEntry<IObjectCreator> creator =
      InterfaceEntry<IObjectCreator>::Adopt(static_cast<IObjectCreator*>(found), 0);
  char name[kNameSize];
  FormatBounded(name, sizeof name, namePattern, creatorName);
  // The creator is needed for this call only; the new child's reference goes to the caller through
  // out, and a failure of Create is answered unchanged.
  return creator->Create(classId, interfaceId, out, QB_OID_ASSIGN, parentId, name, QB_STATE_INIT, nullptr);
}

}  // namespace QbIoKyr
