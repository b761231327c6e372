/*
 * Compares the version parameters of two linked objects and reports a difference. Both public
 * checks go through CompareVersions and differ only in the parameter they read from the linked
 * side. CompareVersions first takes a component interface from each object, then reads both
 * versions, and builds names and texts only once a mismatch is certain. The two references live
 * until the end, because the report still asks the objects for their names.
 */
#include "drive/ServolinVersion.h"

#include "drive/ServolinEvents.h"
#include "framework/object/ObjectBase.h"
#include "framework/text/Format.h"

namespace QbIoKyr {

namespace {

// The object's IComponentObject, with the reference the query added.
QbResult ObjectOf(IBaseInterface* iface, IComponentObject** out) {
  *out = nullptr;
  if (!iface) return QB_E_POINTER;
  void* object = nullptr;
  QbResult r = iface->QueryInterface(IID_IComponentObject, &object);
  if (QbFailed(r)) return r;
  *out = static_cast<IComponentObject*>(object);
  return QB_OK;
}

QbResult ReadVersion(IComponentObject* object, uint32_t pid, ObjectVersion* version) {
  uint32_t size = sizeof(ObjectVersion);
  void* data = version;
  return object->GetObjPara(pid, size, data, 0);
}

}  // namespace

QbResult CompareVersions(IBaseInterface* self, uint32_t ownPid, IBaseInterface* linked, uint32_t linkedPid,
                         ObjectLogger* reporter) {
  IComponentObject* own = nullptr;
  QbResult r = ObjectOf(self, &own);
  if (QbFailed(r)) return r;
  IComponentObject* other = nullptr;
  r = ObjectOf(linked, &other);
  if (QbFailed(r)) {
    // The shared release at the end is not reached from here, so the first reference goes back
    // now.
    own->Release();
    return r;
  }
  ObjectVersion mine{}, theirs{};
  r = ReadVersion(own, ownPid, &mine);
  // The second read is skipped after a failed first one, so r keeps the first failure while
  // control still falls through to the releases.
  if (QbSucceeded(r)) r = ReadVersion(other, linkedPid, &theirs);
  if (QbSucceeded(r)) {
    if (mine.major == theirs.major && mine.minor == theirs.minor && mine.build == theirs.build &&
        mine.revision == theirs.revision) {
      r = QB_OK;
    } else {
      // The name results are not checked; zero-filled buffers start out as valid empty strings.
      char ownName[256] = {};
      char otherName[256] = {};
      own->GetObjectName(ownName, sizeof ownName);
      other->GetObjectName(otherName, sizeof otherName);
      // 48 is the longest case: four numbers of 11 characters with sign, three dots and the
      // terminator.
      char ownText[48];
      char otherText[48];
      FormatBounded(ownText, sizeof ownText, "%i.%i.%i.%i", mine.major, mine.minor, mine.build, mine.revision);
      FormatBounded(otherText, sizeof otherText, "%i.%i.%i.%i", theirs.major, theirs.minor, theirs.build,
                    theirs.revision);
      // Report site: kServolinEvents, 9001.
      ReportMessage(reporter, kEventVersionMismatch, MessageKind::Error, static_cast<const char*>(ownName),
                    static_cast<const char*>(ownText), static_cast<const char*>(otherName),
                    static_cast<const char*>(otherText));
      r = QB_DEV_VERSION;
    }
  }
  other->Release();
  own->Release();
  return r;
}

QbResult VerifyLinkedVersion(IBaseInterface* self, IBaseInterface* linked, ObjectLogger* reporter) {
  return CompareVersions(self, kPidServolinVersion, linked, kPidServolinVersion, reporter);
}

QbResult VerifyRuntimeVersion(IBaseInterface* self, IBaseInterface* linked, ObjectLogger* reporter) {
  return CompareVersions(self, kPidServolinVersion, linked, kPidVersion, reporter);
}

}  // namespace QbIoKyr
