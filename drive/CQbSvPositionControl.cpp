#include "drive/CQbSvPositionControl.h"

#include "framework/object/ObjectMemory.h"

CQbSvPositionControl::CQbSvPositionControl() : QbIoKyr::ObjectBase(CLSID_CQbSvPositionControl) {}

CQbSvPositionControl::~CQbSvPositionControl() = default;

void CQbSvPositionControl::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
