// A class factory over a fixed class table, as a module file hands its
// classes to the runtime: tests register it at the stand-in's object server
// to have the server create the classes under test by class id.
#pragma once

#include <cstddef>

#include "framework/module/ClassTable.h"
#include "qb/QbInterfaces.h"

namespace coretest {

template <const QbIoKyr::ClassTableRow* Rows, std::size_t Count>
class ClassTableFactory final : public IClassFactory {
 public:
  uint32_t AddRef() override { return 1; }
  QbResult QueryInterface(const QbGuid&, void** out) override {
    *out = nullptr;
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return 1; }
  QbResult CreateInstance(const QbGuid& clsid, const QbGuid& iid, void** out) override {
    const QbIoKyr::ClassTable table{Rows, Count};
    const QbIoKyr::ClassTableRow* row = table.Find(clsid);
    if (!row) return QB_DEV_UNKNOWNCLASS;
    return row->create(iid, out);
  }
  QbResult EnumClassId(uint32_t*, QbGuid*) override { return QB_E_NOTIMPL; }
  QbResult GetClassName(const QbGuid&, const char**) override { return QB_E_NOTIMPL; }
};

}  // namespace coretest
