// The EtherCAT master as the component modules see it: its device objects,
// the identity of its terminals, and the ADS interface of a task through
// which real-time code sends ADS requests to the master and polls for the
// answers. Slots as in QbInterfaces.h: declared in order, slot 0 first;
// "chosen here" where only the order of the operations is known.
#pragma once

#include "qb/QbAms.h"
#include "qb/QbInterfaces.h"

// The port under which an EtherCAT device itself answers (its CoE objects).
inline constexpr uint16_t QB_ADS_PORT_ETHERCAT_DEVICE = 0xFFFF;

// ADS index groups of the EtherCAT master.
inline constexpr uint32_t QB_ADSIGRP_COE_SDO = 0xF302;         // CoE object by index offset
inline constexpr uint32_t QB_ADSIGRP_COE_OBJECTLIST = 0xF3FC;  // which CoE objects exist
inline constexpr uint32_t QB_ADSIOFFS_COE_OBJECTLIST = 0x00010000u;
// Index offset of a CoE object: object << 16 | subindex; this flag in the
// low half reads the whole object from subindex 0 (complete access).
inline constexpr uint32_t QB_ADSIOFFS_COE_COMPLETE = 0x100;

// Bit of the device state word that says the device is operational.
inline constexpr uint16_t QB_IODEVICE_STATE_OP = 0x08;

// {03021001}: an EtherCAT device of the master.
struct IIoDeviceObject : IBaseInterface {
  virtual QbResult GetDeviceState(uint16_t* state) = 0;     // 3 chosen here
  virtual QbResult GetAmsAddress(QbAmsAddr* address) = 0;   // 4 chosen here
  // Writes the 6-byte NetId of the device's AMS address.
  virtual QbResult GetNetId(uint8_t* netId) = 0;            // 5
};

// {03021014}: a terminal behind an EtherCAT device. Its parent object is the
// device.
struct IIoDeviceIdentity : IBaseInterface {
  virtual QbResult Reserved3() = 0;                          // 3
  // The terminal's configured 16-byte identity {vendor, product code,
  // revision, serial}; null when the configuration holds none.
  virtual const void* GetIdentity() = 0;                     // 4
  virtual QbResult Reserved5() = 0;                          // 5
  virtual QbResult Reserved6() = 0;                          // 6
  virtual QbResult Reserved7() = 0;                          // 7
  virtual QbResult Reserved8() = 0;                          // 8
  // The terminal's station (module) address.
  virtual QbResult GetModuleAddress(uint16_t* address) = 0;  // 9
};

// {08500105}: a task's ADS access, asked of the task object.
//
// A request is handed over with a send operation and answered later: the
// caller polls FetchAnswer for its port, which answers 0 or more once an
// answer is there (its ADS answer code and the length the answer reports;
// for a read, the answer's bytes are in the caller's buffer, at most the
// length it asked for) and a negative value while there is none. The
// caller gives each fetched answer back with ReleaseAnswer before it sends
// the next request. A send that answers a failure is not carried out and is
// never answered.
struct ITaskAds : IBaseInterface {
  virtual QbResult GetAdsPort(uint16_t* port) = 0;  // 3 chosen here
  virtual QbResult AdsRead(uint16_t port, uint32_t invokeId, const QbAmsAddr& target,
                           uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                           void* buffer) = 0;  // 4 chosen here
  virtual QbResult AdsWrite(uint16_t port, uint32_t invokeId, const QbAmsAddr& target,
                            uint32_t indexGroup, uint32_t indexOffset, uint32_t length,
                            const void* data) = 0;  // 5 chosen here
  virtual QbResult FetchAnswer(uint16_t port, uint32_t* code, uint32_t* length) = 0;  // 6 chosen here
  virtual QbResult ReleaseAnswer(uint16_t port) = 0;                                 // 7 chosen here
};
