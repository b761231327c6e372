#include "drive/CQbSvFeedForward.h"

#include "framework/object/ObjectMemory.h"

CQbSvFeedForward::CQbSvFeedForward() : QbIoKyr::ObjectBase(CLSID_CQbSvFeedForward) {}

CQbSvFeedForward::~CQbSvFeedForward() = default;

void CQbSvFeedForward::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
