#include "drive/CQbSvVelocityControl.h"

#include "framework/object/ObjectMemory.h"

CQbSvVelocityControl::CQbSvVelocityControl() : QbIoKyr::ObjectBase(CLSID_CQbSvVelocityControl) {}

CQbSvVelocityControl::~CQbSvVelocityControl() = default;

void CQbSvVelocityControl::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
