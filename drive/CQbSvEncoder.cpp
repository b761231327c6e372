#include "drive/CQbSvEncoder.h"

#include "framework/object/ObjectMemory.h"

CQbSvEncoder::CQbSvEncoder() : QbIoKyr::ObjectBase(CLSID_CQbSvEncoder) {}

CQbSvEncoder::~CQbSvEncoder() = default;

void CQbSvEncoder::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
