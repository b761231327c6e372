// The runtime's file services as the component modules use them: the file
// system object for data files and the asynchronous file object that real-
// time code writes through without waiting. Slots are declared in order,
// slot 0 first (see QbTypes.h). For both interfaces the texts give the order
// of the operations used but not their slot numbers; the slots are chosen
// here, in that order, and do not move.
#pragma once

#include "qb/QbInterfaces.h"

// File system object and its interface.
inline constexpr QbGuid CLSID_RuntimeFileSystem = QbMakeGuid("{B8F15811-5278-4AD8-A15D-262F5AD768CA}");
inline constexpr QbGuid IID_IRuntimeFileAccess = QbMakeGuid("{742A7429-DA6D-4C1D-80D8-398D8C1F1747}");

// Asynchronous file object and its interface.
inline constexpr QbGuid CLSID_AsyncFileObject = QbMakeGuid("{B7C8953B-FDA9-45FF-8119-2D9D7180A7B9}");
inline constexpr QbGuid IID_IAsyncFileService = QbMakeGuid("{C04AC244-C126-466E-982E-93EC571F2277}");

// Open modes.
inline constexpr uint32_t QB_FILE_OPEN_READ = 17;
inline constexpr uint32_t QB_FILE_OPEN_WRITE = 18;  // creates or replaces

// Parameters of the asynchronous file object, written through its
// IComponentObject before it goes to SAFEOP.
inline constexpr uint32_t QB_ASYNCFILE_PID_CONTEXT_TASK = 1;  // task object id of the caller's context
inline constexpr uint32_t QB_ASYNCFILE_PID_SETTING_B = 4;     // 2000 from the framework
inline constexpr uint32_t QB_ASYNCFILE_PID_SETTING_A = 5;     // 64000 from the framework

// {742A7429-...}: paths are handed over as the module composes them, with
// "%QB_TARGETPATH%" and drive letters; the runtime resolves them. A handle is
// never 0. A result below 0 is a failure.
struct IRuntimeFileAccess : IBaseInterface {
  virtual QbResult Open(const char* path, uint32_t mode, uint32_t* handle) = 0;             // 3 chosen here
  virtual QbResult Close(uint32_t handle) = 0;                                              // 4 chosen here
  virtual QbResult Read(uint32_t handle, void* buffer, uint32_t size, uint32_t* read) = 0;  // 5 chosen here
  virtual QbResult Write(uint32_t handle, const void* buffer, uint32_t size,
                         uint32_t* written) = 0;                                           // 6 chosen here
};

// {C04AC244-...}: one request at a time. A request answers QB_DEV_PENDING
// (0x9811071E) or its result; Poll answers QB_DEV_PENDING while the request
// is outstanding and its result once it has completed. The out values of a
// request (handle, bytes read or written) are written when it completes, so
// they must stay valid until then. The name and buffers likewise.
struct IAsyncFileService : IBaseInterface {
  virtual QbResult Open(const char* path, uint32_t mode, uint32_t* handle) = 0;             // 3 chosen here
  virtual QbResult Close(uint32_t handle) = 0;                                              // 4 chosen here
  virtual QbResult Read(uint32_t handle, void* buffer, uint32_t size, uint32_t* read) = 0;  // 5 chosen here
  virtual QbResult Write(uint32_t handle, const void* data, uint32_t size,
                         uint32_t* written) = 0;                                           // 6 chosen here
  virtual QbResult Poll() = 0;                                                              // 7 chosen here
};
