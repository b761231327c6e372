#include "drive/CQbServolin.h"

#include "drive/CQbServolinManager.h"
#include "framework/object/ObjectMemory.h"

void CQbServolin::AdoptManager(CQbServolinManager* manager) {
  if (manager_) manager_->Release();
  manager_ = manager;
}

CQbServolin::CQbServolin() : QbIoKyr::ObjectBase(CLSID_CQbServolin) {}

CQbServolin::~CQbServolin() {
  if (manager_) manager_->Release();
}

void CQbServolin::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
