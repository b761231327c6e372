// Records exchanged with the runtime's AMS router (IAmsRouter, the
// {01000000} interface of runtime object 0x01000000): the AMS header in
// front of every message, the port registration record and the callback
// block through which the router delivers. All little-endian, given byte by
// byte; the router reads and writes them as such.
#pragma once

#include <cstddef>
#include <cstdint>

// The ADS address of a device or port: the 6-byte AMS NetId, then the u16
// AMS port. 8 bytes, passed and copied as one value.
struct QbAmsAddr {
  uint8_t netId[6];
  uint16_t port;
};
static_assert(sizeof(QbAmsAddr) == 8);

// The 32 bytes in front of every AMS message; the data length counts the
// bytes behind the header only.
struct QbAmsHeader {
  QbAmsAddr target;     // 0
  QbAmsAddr source;     // 8
  uint16_t commandId;   // 16: ADS command 1-9
  uint16_t stateFlags;  // 18: bit 0 response, bit 2 ADS command
  uint32_t dataLength;  // 20
  uint32_t errorCode;   // 24: AMS level, 0 none
  uint32_t invokeId;    // 28
};
static_assert(sizeof(QbAmsHeader) == 32);
static_assert(offsetof(QbAmsHeader, commandId) == 16 && offsetof(QbAmsHeader, stateFlags) == 18 &&
              offsetof(QbAmsHeader, dataLength) == 20 && offsetof(QbAmsHeader, errorCode) == 24 &&
              offsetof(QbAmsHeader, invokeId) == 28);

inline constexpr uint16_t QB_AMS_STATE_RESPONSE = 0x0001;
inline constexpr uint16_t QB_AMS_STATE_ADS_COMMAND = 0x0004;

// The router's delivery: function(owner, message), in the sender's context.
// The receiver owns the message from the call on.
using QbAmsDeliverFn = void (*)(void* owner, void* message);

// The block a port registers and the router keeps: its owner and function
// are what the router calls.
struct QbAmsPortCallback {
  void* owner;
  QbAmsDeliverFn deliver;
  void* reserved[2];
  uintptr_t zero;
};
static_assert(sizeof(QbAmsPortCallback) == 5 * sizeof(void*));

// The 56-byte record handed to IAmsRouter::RegisterPort (slot 5).
struct QbAmsPortRegistration {
  uint32_t kind;                 // 0: 1
  uint16_t port;                 // 4
  uint16_t constant80;           // 6: 80
  uint32_t parameterA;           // 8
  uint32_t parameterB;           // 12: bit 1 set
  char name[32];                 // 16: at most 31 characters, zero terminated
  QbAmsPortCallback* callback;   // 48
};
static_assert(sizeof(QbAmsPortRegistration) == 56);
static_assert(offsetof(QbAmsPortRegistration, port) == 4 && offsetof(QbAmsPortRegistration, parameterA) == 8 &&
              offsetof(QbAmsPortRegistration, parameterB) == 12 && offsetof(QbAmsPortRegistration, name) == 16 &&
              offsetof(QbAmsPortRegistration, callback) == 48);

inline constexpr uint32_t QB_AMS_REGISTRATION_KIND = 1;
inline constexpr uint16_t QB_AMS_REGISTRATION_CONSTANT = 80;
inline constexpr uint32_t QB_AMS_REGISTRATION_B_BIT = 0x2;

// AMS errors the stand-in's router answers with (in the header's error code).
inline constexpr uint32_t QB_AMS_ERROR_TARGET_NOT_FOUND = 6;  // no route to the target NetId
inline constexpr uint32_t QB_AMS_ERROR_PORT_NOT_FOUND = 7;    // no port of that number

// Well-known ports of the local router.
inline constexpr uint16_t QB_AMS_PORT_ROUTER = 1;    // memory service (with NetId 127.0.0.1.1.1)
inline constexpr uint16_t QB_AMS_PORT_LOGGER = 100;  // log records (ADS DeviceNotification)
