/*
 * Gives the tests a small component object and a sink that remembers what it was handed.
 * MakeNamedObject creates the object and wraps its one reference in a pointer that releases it; if
 * made as a registrar, the object also hands out an inner interface that records children. The
 * sink walks the type string to read its variadic arguments and appends one record per call.
 */
#include "MessageTestObjects.h"

#include <cstdio>

namespace msgtest {

NamedObject::NamedObject(const char* name, const ObjectVersion& version, bool registrar)
    : DataAreaObjectBase(kNamedObjectClass, version), isRegistrar_(registrar) {
  SetObjectName(name);
}

QbResult NamedObject::QueryInterface(const QbGuid& iid, void** out) {
  if (!out) return QB_E_POINTER;
  *out = nullptr;
  if (isRegistrar_ && iid == IID_ITestRegistrar) return AnswerInterface(&registrar_, out);
  return DataAreaObjectBase::QueryInterface(iid, out);
}

QbResult NamedObject::Registrar::RegisterChild(IBaseInterface* child) {
  // The pointer is stored without a reference of its own, and only when the preset result is a
  // success.
  if (QbSucceeded(owner.registrationResult)) owner.registered.push_back(child);
  return owner.registrationResult;
}

NamedObjectPtr MakeNamedObject(const char* name, const ObjectVersion& version, bool registrar) {
  NamedObject* object = NewComponentObject<NamedObject>(name, version, registrar);
  object->AddRef();
  return NamedObjectPtr(object);
}

QbResult CapturingSink::Output(uint32_t kind, uint32_t id, const char* types, ...) {
  Captured c{kind, id, false, types ? types : "", {}, {}, {}};
  va_list args;
  va_start(args, types);
  char buffer[64];
  // A percent sign or an unknown letter falls through to the default and reads no argument. Each
  // known letter must read exactly the type that was passed, or the ones after it are misread.
  for (const char* p = c.types.c_str(); *p; ++p) {
    switch (*p) {
      case 'd':
        std::snprintf(buffer, sizeof buffer, "%d", va_arg(args, int32_t));
        c.arguments.emplace_back(buffer);
        break;
      case 'u':
        std::snprintf(buffer, sizeof buffer, "%u", va_arg(args, uint32_t));
        c.arguments.emplace_back(buffer);
        break;
      case 'X':
        std::snprintf(buffer, sizeof buffer, "%X", va_arg(args, uint32_t));
        c.arguments.emplace_back(buffer);
        break;
      case 'f': {
        const double v = va_arg(args, double);
        // 17 significant digits are enough to tell any two doubles apart.
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        c.arguments.emplace_back(buffer);
        c.floats.push_back(v);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        c.arguments.emplace_back(s ? s : "(null)");
        c.texts.push_back(s);
        break;
      }
      default:
        break;
    }
  }
  va_end(args);
  captured.push_back(std::move(c));
  return result;
}

QbResult CapturingSink::OutputNoArgs(uint32_t kind, uint32_t id) {
  captured.push_back(Captured{kind, id, true, {}, {}, {}, {}});
  return result;
}

}  // namespace msgtest
