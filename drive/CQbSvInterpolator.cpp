#include "drive/CQbSvInterpolator.h"

#include "framework/object/ObjectMemory.h"

CQbSvInterpolator::CQbSvInterpolator() : QbIoKyr::ObjectBase(CLSID_CQbSvInterpolator) {}

CQbSvInterpolator::~CQbSvInterpolator() = default;

void CQbSvInterpolator::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
