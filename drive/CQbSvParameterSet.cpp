#include "drive/CQbSvParameterSet.h"

#include "framework/object/ObjectMemory.h"

CQbSvParameterSet::CQbSvParameterSet() : QbIoKyr::ObjectBase(CLSID_CQbSvParameterSet) {}

CQbSvParameterSet::~CQbSvParameterSet() = default;

void CQbSvParameterSet::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
