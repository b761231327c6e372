#include "drive/CQbSvFilter.h"

#include "framework/object/ObjectMemory.h"

CQbSvFilter::CQbSvFilter() : QbIoKyr::ObjectBase(CLSID_CQbSvFilter) {}

CQbSvFilter::~CQbSvFilter() = default;

void CQbSvFilter::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
