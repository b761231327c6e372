#include "diagnostics/DataRecorder.h"

#include "framework/object/ObjectMemory.h"

DataRecorder::DataRecorder() : QbIoKyr::ObjectBase(CLSID_DataRecorder) {}

DataRecorder::~DataRecorder() = default;

void DataRecorder::Destroy(uint32_t flags) { QbIoKyr::DestroyComponentObject(this, flags); }
