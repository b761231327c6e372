#include "drive/CQbSvTuningAssist.h"

#include "framework/object/ObjectMemory.h"

CQbSvTuningAssist::CQbSvTuningAssist() : QbIoKyr::ObjectBase(CLSID_CQbSvTuningAssist) {}

CQbSvTuningAssist::~CQbSvTuningAssist() = default;

void CQbSvTuningAssist::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
