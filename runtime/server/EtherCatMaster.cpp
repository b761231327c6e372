/*
 * Simulates the ADS side of EtherCAT devices and terminals from scripted contents. EtherCatMaster
 * fills the maps in EtherCatState, AdsEndpoint serves requests from them, and DeviceObject and
 * TerminalObject look up their own entry there. A request runs from GetAdsPort through AdsRead or
 * AdsWrite into Send, which works out the whole answer at once and parks it at the port;
 * FetchAnswer hands it over and ReleaseAnswer frees the port for the next send. One mutex guards
 * this shared state. It is not recursive, so code that holds it must let go before calling Fault.
 */
#include "server/EtherCatMaster.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "server/ObjectServer.h"
#include "server/RefCounted.h"
#include "server/RuntimeObjectBase.h"
#include "server/Task.h"

namespace qbstandin {

namespace {

constexpr uint32_t kDetectionCommandOffset = 0xF0020001u;
constexpr uint32_t kDetectionStatusOffset = 0xF0020002u;
constexpr uint16_t kFirstPort = 0x8000;

using ContentKey = std::tuple<uint16_t, uint32_t, uint32_t>;  // port, index group, index offset

// Low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
void PutU16(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(uint8_t(value));
  bytes.push_back(uint8_t(value >> 8));
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(value >> shift));
}

}  // namespace

class DeviceObject;
class TerminalObject;

// One simulated device. The two results are failure codes that, when set, are answered instead of
// the state or the address. The entry owns the object that the server hands out.
struct DeviceData {
  EtherCatDeviceSettings settings;
  QbResult stateResult = QB_OK;
  QbResult amsResult = QB_OK;
  std::map<ContentKey, std::vector<uint8_t>> content;
  // Read from the front, one status per read; the last one stays and is repeated.
  std::deque<uint8_t> statuses;
  uint32_t detectionStarts = 0;
  std::unique_ptr<DeviceObject> object;
};

struct TerminalData {
  EtherCatTerminalSettings settings;
  QbResult addressResult = QB_OK;
  // Sized once in AddTerminal and not resized after, so pointers into it hold as long as the entry
  // does.
  std::vector<uint8_t> image;
  std::unique_ptr<TerminalObject> object;
};

// A scripted reaction to one device and key, with the number of requests it has already served.
struct ScriptEntry {
  uint32_t deviceId;
  ContentKey key;
  AdsScript script;
  uint32_t used = 0;
};

// The answer to one request, complete from the moment of the send. The buffer is the caller's and
// is written at the first successful fetch, so it must stay valid until then.
struct PendingAnswer {
  uint32_t invokeId;
  void* buffer;  // null for a write
  uint32_t asked;
  uint32_t code;
  std::vector<uint8_t> bytes;
  // Negative means that the real length is reported.
  int64_t reportedLength;
  // Fetches still to be answered with QB_DEV_PENDING before the answer shows.
  uint32_t delay;
  bool fetched = false;
};

// One request in flight per port, from its send until its answer has been
// released. An answer lost on the way ends the exchange as well.
struct AdsPort {
  std::optional<PendingAnswer> inFlight;
};

class AdsEndpoint final : public ITaskAds {
 public:
  explicit AdsEndpoint(EtherCatState& state) : state_(state) {}
  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_ITaskAds) return Answer<ITaskAds>(this, out);
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return refs.Drop(); }
  QbResult GetAdsPort(uint16_t* port) override;
  QbResult AdsRead(uint16_t port, uint32_t invokeId, const QbAmsAddr& target, uint32_t indexGroup,
                   uint32_t indexOffset, uint32_t length, void* buffer) override;
  QbResult AdsWrite(uint16_t port, uint32_t invokeId, const QbAmsAddr& target, uint32_t indexGroup,
                    uint32_t indexOffset, uint32_t length, const void* data) override;
  QbResult FetchAnswer(uint16_t port, uint32_t* code, uint32_t* length) override;
  QbResult ReleaseAnswer(uint16_t port) override;

  RefCount refs;

 private:
  QbResult Send(AdsRequestRecord record, void* buffer);
  // Notes a caller that breaks the exchange; the text also goes to the
  // server's trace, so the fault is seen.
  void Fault(std::string text);
  EtherCatState& state_;
};

// The state shared by the master, the endpoint and the objects. The lookups below take no lock
// themselves; their callers hold the mutex, also while they use the pointer they got.
struct EtherCatState {
  explicit EtherCatState(ObjectServer& objectServer) : server(objectServer) {}

  ObjectServer& server;
  mutable std::mutex mutex;
  std::map<uint32_t, DeviceData> devices;
  std::map<uint32_t, TerminalData> terminals;
  std::vector<ScriptEntry> scripts;
  std::map<uint16_t, AdsPort> ports;
  std::vector<std::string> faults;
  uint16_t nextPort = kFirstPort;
  QbResult portResult = QB_OK;
  std::vector<AdsRequestRecord> records;
  std::vector<TaskObject*> tasks;
  AdsEndpoint ads{*this};

  // With two devices of the same net id, the one with the lower object id is found, as the map is
  // ordered by id.
  DeviceData* DeviceByNetId(const uint8_t* netId) {
    for (auto& [id, device] : devices)
      if (std::memcmp(device.settings.netId.data(), netId, 6) == 0) return &device;
    return nullptr;
  }
  DeviceData* Device(uint32_t id) {
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
  }
  TerminalData* Terminal(uint32_t id) {
    auto it = terminals.find(id);
    return it == terminals.end() ? nullptr : &it->second;
  }
  // The script for the request, with one of its uses taken; null when none.
  const AdsScript* TakeScript(uint32_t deviceId, const ContentKey& key) {
    // Entries are tried in the order they were added. One with times = 2 serves two requests, then
    // a later entry for the same key takes over; times = 0 has no limit and hides later ones.
    for (ScriptEntry& entry : scripts) {
      if (entry.deviceId != deviceId || entry.key != key) continue;
      if (entry.script.times != 0 && entry.used >= entry.script.times) continue;
      ++entry.used;
      return &entry.script;
    }
    return nullptr;
  }
};

// The device as seen through the object server. It keeps no settings of its own but reads them
// from the shared entry at each call, so changes made through the master show at once.
class DeviceObject final : public RuntimeObjectBase, public IIoDeviceObject {
 public:
  DeviceObject(EtherCatState& state, uint32_t objectId, const std::string& name)
      : state_(state), name_(name) {
    SetIdentity(objectId, name_.c_str());
  }
  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface || iid == IID_IComponentObject) return Answer<IComponentObject>(this, out);
    if (iid == IID_IIoDeviceObject) return Answer<IIoDeviceObject>(this, out);
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return refs.Drop(); }

  QbResult GetDeviceState(uint16_t* value) override {
    if (!value) return QB_E_POINTER;
    std::lock_guard<std::mutex> lock(state_.mutex);
    // Not checked for null: the entry owns this object, so it is there while the object lives.
    DeviceData& device = *state_.Device(Id());
    if (QbFailed(device.stateResult)) return device.stateResult;
    *value = device.settings.state;
    return QB_OK;
  }
  QbResult GetAmsAddress(QbAmsAddr* address) override {
    if (!address) return QB_E_POINTER;
    std::lock_guard<std::mutex> lock(state_.mutex);
    DeviceData& device = *state_.Device(Id());
    // The same code fails GetNetId too, so one FailAmsAddress covers both ways to the net id.
    if (QbFailed(device.amsResult)) return device.amsResult;
    std::memcpy(address->netId, device.settings.netId.data(), 6);
    address->port = QB_ADS_PORT_ETHERCAT_DEVICE;
    return QB_OK;
  }
  QbResult GetNetId(uint8_t* netId) override {
    if (!netId) return QB_E_POINTER;
    std::lock_guard<std::mutex> lock(state_.mutex);
    DeviceData& device = *state_.Device(Id());
    if (QbFailed(device.amsResult)) return device.amsResult;
    std::memcpy(netId, device.settings.netId.data(), 6);
    return QB_OK;
  }

  RefCount refs;

 private:
  uint32_t Id() {
    uint32_t id = 0;
    GetObjectId(&id);
    return id;
  }
  EtherCatState& state_;
  std::string name_;
};

// A terminal with identity, module address and process image. Its settings are a constant copy and
// need no lock; only the image and the scripted address failure are read from the shared entry.
class TerminalObject final : public RuntimeObjectBase, public IIoDeviceIdentity, public IAdiImage {
 public:
  TerminalObject(EtherCatState& state, const EtherCatTerminalSettings& settings)
      : state_(state), settings_(settings) {
    SetIdentity(settings_.objectId, settings_.name.c_str());
  }
  uint32_t AddRef() override { return refs.Add(); }
  QbResult QueryInterface(const QbGuid& iid, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    if (iid == IID_IBaseInterface) return Answer<IIoDeviceIdentity>(this, out);
    // The settings can withhold this interface and the identity below, so that a caller meets a
    // terminal without them; the image interface has no such switch.
    if (iid == IID_IComponentObject && settings_.offerComponentObject)
      return Answer<IComponentObject>(this, out);
    if (iid == IID_IIoDeviceIdentity && settings_.offerIdentity) return Answer<IIoDeviceIdentity>(this, out);
    if (iid == IID_IAdiImage) return Answer<IAdiImage>(this, out);
    return QB_E_NOINTERFACE;
  }
  uint32_t Release() override { return refs.Drop(); }
  QbResult GetParentId(uint32_t* out) override { return Put(out, settings_.deviceObjectId); }

  QbResult Reserved3() override { return QB_E_NOTIMPL; }
  // Null when the settings carry no identity. Otherwise it points into this object's own copy, so
  // it is valid only while the terminal lives.
  const void* GetIdentity() override { return settings_.identity ? settings_.identity->data() : nullptr; }
  QbResult Reserved5() override { return QB_E_NOTIMPL; }
  QbResult Reserved6() override { return QB_E_NOTIMPL; }
  QbResult Reserved7() override { return QB_E_NOTIMPL; }
  QbResult Reserved8() override { return QB_E_NOTIMPL; }
  QbResult GetModuleAddress(uint16_t* address) override {
    if (!address) return QB_E_POINTER;
    std::lock_guard<std::mutex> lock(state_.mutex);
    TerminalData& terminal = *state_.Terminal(settings_.objectId);
    if (QbFailed(terminal.addressResult)) return terminal.addressResult;
    *address = settings_.moduleAddress;
    return QB_OK;
  }

  QbResult GetImagePtr(uint32_t size, uint32_t offset, uint32_t, void** out) override {
    if (!out) return QB_E_POINTER;
    *out = nullptr;
    std::lock_guard<std::mutex> lock(state_.mutex);
    std::vector<uint8_t>& image = state_.Terminal(settings_.objectId)->image;
    // Added in 64 bits: offset 0xFFFFFFFF with size 1 would wrap to 0 in 32 bits and pass. A range
    // that ends exactly at the image's end is accepted.
    if (uint64_t(offset) + size > image.size()) return QB_DEV_INVALIDVALUE;
    *out = image.data() + offset;
    return QB_OK;
  }
  // Nothing to give back, since GetImagePtr hands out the image itself and not a copy or a lock.
  QbResult ReleaseImagePtr(void*) override { return QB_OK; }
  QbResult GetImageSize(uint32_t, uint32_t* size) override {
    if (!size) return QB_E_POINTER;
    std::lock_guard<std::mutex> lock(state_.mutex);
    *size = uint32_t(state_.Terminal(settings_.objectId)->image.size());
    return QB_OK;
  }

  RefCount refs;

 private:
  EtherCatState& state_;
  const EtherCatTerminalSettings settings_;
};

// --- AdsEndpoint -------------------------------------------------------------------

QbResult AdsEndpoint::GetAdsPort(uint16_t* port) {
  if (!port) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(state_.mutex);
  if (QbFailed(state_.portResult)) return state_.portResult;
  *port = state_.nextPort++;
  // The lookup creates the idle exchange entry; without it Send would refuse the port as unknown.
  state_.ports[*port];
  return QB_OK;
}

QbResult AdsEndpoint::AdsRead(uint16_t port, uint32_t invokeId, const QbAmsAddr& target, uint32_t indexGroup,
                              uint32_t indexOffset, uint32_t length, void* buffer) {
  AdsRequestRecord record;
  record.port = port;
  record.invokeId = invokeId;
  std::memcpy(record.netId.data(), target.netId, 6);
  record.targetPort = target.port;
  record.indexGroup = indexGroup;
  record.indexOffset = indexOffset;
  record.length = length;
  // Only noted here. Send refuses a null buffer if the length is not 0, so the refused request is
  // recorded too.
  record.nullBuffer = buffer == nullptr;
  return Send(std::move(record), buffer);
}

QbResult AdsEndpoint::AdsWrite(uint16_t port, uint32_t invokeId, const QbAmsAddr& target, uint32_t indexGroup,
                               uint32_t indexOffset, uint32_t length, const void* data) {
  AdsRequestRecord record;
  record.port = port;
  record.invokeId = invokeId;
  record.write = true;
  std::memcpy(record.netId.data(), target.netId, 6);
  record.targetPort = target.port;
  record.indexGroup = indexGroup;
  record.indexOffset = indexOffset;
  record.length = length;
  record.nullBuffer = data == nullptr;
  // The bytes are copied now, so the caller may reuse its data after the call. With null data the
  // payload stays empty.
  if (data)
    record.payload.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  return Send(std::move(record), nullptr);
}

// Checks the request, works out its answer and parks it at the port. Each outcome, refused or
// accepted, leaves one record. The refusals come first and use up neither a script nor a queued
// status.
QbResult AdsEndpoint::Send(AdsRequestRecord record, void* buffer) {
  std::unique_lock<std::mutex> lock(state_.mutex);
  auto port = state_.ports.find(record.port);
  if (port == state_.ports.end()) {
    record.sendResult = QB_DEV_INVALIDVALUE;
  } else if (record.nullBuffer && record.length > 0) {
    record.sendResult = QB_E_POINTER;
  } else if (port->second.inFlight) {
    // Its answer would be taken for the answer of the earlier request.
    record.sendResult = QB_DEV_BUSY;
    const std::string text = "EtherCAT master: port " + std::to_string(record.port) + ": request " +
                             std::to_string(record.invokeId) + " sent while request " +
                             std::to_string(port->second.inFlight->invokeId) + " is in flight";
    // Recorded while the lock is still held; it is then released because Fault takes the same
    // mutex. The earlier request stays in flight untouched.
    state_.records.push_back(record);
    lock.unlock();
    Fault(text);
    return record.sendResult;
  }
  if (QbFailed(record.sendResult)) {
    state_.records.push_back(record);
    return record.sendResult;
  }
  const ContentKey key{record.targetPort, record.indexGroup, record.indexOffset};
  DeviceData* device = state_.DeviceByNetId(record.netId.data());
  // Takes one use of the script even if that script then fails the send or withholds the answer.
  const AdsScript* script = device ? state_.TakeScript(device->settings.objectId, key) : nullptr;
  if (script && QbFailed(script->sendResult)) {
    record.sendResult = script->sendResult;
    state_.records.push_back(record);
    return record.sendResult;
  }

  // Starts as a success without data, with the real length to be reported (-1) and no delay.
  PendingAnswer answer{record.invokeId, buffer, record.length, 0, {}, -1, 0};
  const bool ownPort = record.targetPort == QB_ADS_PORT_ETHERCAT_DEVICE;
  // An unknown net id does not fail the send; the error comes back as the answer's code, as from a
  // remote target.
  if (!device) {
    answer.code = kAdsCodeTargetNotFound;
  } else if (record.write) {
    // A write changes no content; it is only recorded. A first payload byte of 1 at this offset
    // counts as a detection start, also when a script turns the answer into an error.
    if (ownPort && record.indexGroup == QB_ADSIGRP_COE_SDO && record.indexOffset == kDetectionCommandOffset &&
        record.payload.size() >= 1 && record.payload[0] == 1)
      ++device->detectionStarts;
  } else if (ownPort && record.indexGroup == QB_ADSIGRP_COE_SDO &&
             record.indexOffset == kDetectionStatusOffset && !device->statuses.empty()) {
    // Statuses {1, 1, 3} are read as 1, 1, 3, 3 and so on. With an empty queue the read falls
    // through to the ordinary content.
    answer.bytes = {device->statuses.front()};
    if (device->statuses.size() > 1) device->statuses.pop_front();
  } else {
    auto content = device->content.find(key);
    if (content == device->content.end())
      answer.code = kAdsCodeNotFound;
    else
      answer.bytes = content->second;
  }
  // Applied last, so the script's code replaces the one worked out above, even a not-found. The
  // data stays unless the script asks for it to be replaced.
  if (script) {
    answer.code = script->code;
    if (script->replaceData) answer.bytes = script->data;
    answer.reportedLength = script->reportedLength;
    answer.delay = script->delay;
  }
  state_.records.push_back(record);
  // A withheld answer leaves the port idle: fetches report pending, and the next send is accepted.
  if (!script || !script->neverAnswer) port->second.inFlight = std::move(answer);
  return QB_OK;
}

// The answer fetched is always that of the port's one request in flight,
// the one sent under its invoke id.
QbResult AdsEndpoint::FetchAnswer(uint16_t port, uint32_t* code, uint32_t* length) {
  if (!code || !length) return QB_E_POINTER;
  std::lock_guard<std::mutex> lock(state_.mutex);
  auto it = state_.ports.find(port);
  // An unknown port, an idle one and a lost answer look the same to the caller: still pending.
  if (it == state_.ports.end() || !it->second.inFlight) return QB_DEV_PENDING;
  PendingAnswer& answer = *it->second.inFlight;
  // A delay of 2 gives two pending results, and the third fetch delivers.
  if (answer.delay > 0) {
    --answer.delay;
    return QB_DEV_PENDING;
  }
  // An error code carries no data, even if bytes were prepared: the buffer stays as it was and the
  // length is 0 unless scripted.
  const uint32_t carried = answer.code == 0 ? uint32_t(answer.bytes.size()) : 0;
  // Copied once and cut to what was asked for: 8 bytes of content for a read of 4 copy 4, yet the
  // length reported is 8. A scripted length changes the report, not the copy. Writes have no
  // buffer here.
  if (!answer.fetched && answer.buffer && carried > 0)
    std::memcpy(answer.buffer, answer.bytes.data(), std::min(carried, answer.asked));
  // Opens the way for ReleaseAnswer. Until then further fetches give the same code and length
  // without another copy.
  answer.fetched = true;
  *code = answer.code;
  *length = answer.reportedLength >= 0 ? uint32_t(answer.reportedLength) : carried;
  return QB_OK;
}

QbResult AdsEndpoint::ReleaseAnswer(uint16_t port) {
  std::unique_lock<std::mutex> lock(state_.mutex);
  auto it = state_.ports.find(port);
  // A release before a successful fetch is a fault by the caller, and the request stays in flight.
  if (it == state_.ports.end() || !it->second.inFlight || !it->second.inFlight->fetched) {
    // Fault locks the mutex again, so it has to be free here.
    lock.unlock();
    Fault("EtherCAT master: port " + std::to_string(port) + ": no fetched answer to release");
    return QB_DEV_NOTFOUND;
  }
  it->second.inFlight.reset();
  return QB_OK;
}

// Call it without the mutex held. The trace is written before the lock is taken, so the server is
// not called under it.
void AdsEndpoint::Fault(std::string text) {
  state_.server.TraceText(0, text.c_str());
  std::lock_guard<std::mutex> lock(state_.mutex);
  state_.faults.push_back(std::move(text));
}

// --- EtherCatMaster ----------------------------------------------------------------

EtherCatMaster::EtherCatMaster(ObjectServer& server)
    : server_(server), state_(std::make_unique<EtherCatState>(server)) {}

EtherCatMaster::~EtherCatMaster() {
  // The tasks are held as plain pointers, so each attached one must outlive the master. They lose
  // the endpoint first, as it goes with the state after this body.
  for (TaskObject* task : state_->tasks) task->SetAdsInterface(nullptr);
  // The server has to drop the objects before the state that owns them is destroyed.
  for (auto& [id, terminal] : state_->terminals) server_.RemoveObject(id);
  for (auto& [id, device] : state_->devices) server_.RemoveObject(id);
}

bool EtherCatMaster::AddDevice(const EtherCatDeviceSettings& settings) {
  DeviceObject* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Devices and terminals share one range of object ids, so an id used by either is refused.
    if (state_->devices.count(settings.objectId) || state_->terminals.count(settings.objectId)) return false;
    DeviceData& device = state_->devices[settings.objectId];
    device.settings = settings;
    device.object = std::make_unique<DeviceObject>(*state_, settings.objectId, settings.name);
    object = device.object.get();
  }
  // The server is called without the lock, so methods of the new object that take it can run
  // meanwhile. If the server refuses the id, the entry is erased again and nothing remains.
  if (QbSucceeded(server_.AddObject(settings.objectId, static_cast<IComponentObject*>(object)))) return true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->devices.erase(settings.objectId);
  return false;
}

// Works like AddDevice: enter, register outside the lock, undo on refusal.
bool EtherCatMaster::AddTerminal(const EtherCatTerminalSettings& settings) {
  TerminalObject* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->devices.count(settings.objectId) || state_->terminals.count(settings.objectId)) return false;
    TerminalData& terminal = state_->terminals[settings.objectId];
    terminal.settings = settings;
    // The image starts zeroed, and its size is fixed from here on.
    terminal.image.assign(settings.imageSize, 0);
    terminal.object = std::make_unique<TerminalObject>(*state_, settings);
    object = terminal.object.get();
  }
  if (QbSucceeded(server_.AddObject(settings.objectId, static_cast<IIoDeviceIdentity*>(object)))) return true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->terminals.erase(settings.objectId);
  return false;
}

// This and the setters below ignore an unknown id without a report.
void EtherCatMaster::SetDeviceState(uint32_t deviceId, uint16_t state) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (DeviceData* device = state_->Device(deviceId)) device->settings.state = state;
}

void EtherCatMaster::FailDeviceState(uint32_t deviceId, QbResult result) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (DeviceData* device = state_->Device(deviceId)) device->stateResult = result;
}

void EtherCatMaster::FailAmsAddress(uint32_t deviceId, QbResult result) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (DeviceData* device = state_->Device(deviceId)) device->amsResult = result;
}

void EtherCatMaster::FailModuleAddress(uint32_t terminalId, QbResult result) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (TerminalData* terminal = state_->Terminal(terminalId)) terminal->addressResult = result;
}

// The same bytes that GetImagePtr hands out, so writes here show to its users at once. The lock
// covers only the lookup, not later use of the pointer. Null for an unknown terminal.
uint8_t* EtherCatMaster::TerminalImage(uint32_t terminalId) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  TerminalData* terminal = state_->Terminal(terminalId);
  return terminal ? terminal->image.data() : nullptr;
}

// Replaces what the key held before. Reads are served from a copy made at the send, so a request
// already in flight keeps its old bytes.
void EtherCatMaster::SetContent(uint32_t deviceId, uint16_t port, uint32_t indexGroup, uint32_t indexOffset,
                                std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (DeviceData* device = state_->Device(deviceId))
    device->content[ContentKey{port, indexGroup, indexOffset}] = std::move(bytes);
}

// Stores the list under two offsets, for a read of the head alone and for a complete read.
// Addresses {1001, 1002} give the head 02 00 00 00 and the whole 02 00 E9 03 EA 03.
void EtherCatMaster::SetModuleAddresses(uint32_t deviceId, const std::vector<uint16_t>& addresses) {
  const uint16_t count = uint16_t(addresses.size());
  std::vector<uint8_t> head;
  PutU16(head, count);
  PutU16(head, 0);
  std::vector<uint8_t> whole;
  PutU16(whole, count);
  for (uint16_t address : addresses) PutU16(whole, address);
  SetContent(deviceId, QB_ADS_PORT_ETHERCAT_DEVICE, QB_ADSIGRP_COE_SDO, 0xF0200000u, std::move(head));
  SetContent(deviceId, QB_ADS_PORT_ETHERCAT_DEVICE, QB_ADSIGRP_COE_SDO,
             0xF0200000u | QB_ADSIOFFS_COE_COMPLETE, std::move(whole));
}

// Replaces the queue, including statuses not yet read; an empty list ends the scripted reads.
void EtherCatMaster::SetDetectionStatus(uint32_t deviceId, std::vector<uint8_t> statuses) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (DeviceData* device = state_->Device(deviceId))
    device->statuses.assign(statuses.begin(), statuses.end());
}

// Builds 22 bytes: two 16-bit values, the four identity values of 32 bits, then a last 16-bit
// value.
void EtherCatMaster::SetModuleInfo(uint32_t deviceId, uint32_t position, uint16_t first,
                                   const std::array<uint32_t, 4>& identity, uint16_t second) {
  std::vector<uint8_t> bytes;
  PutU16(bytes, 7);
  PutU16(bytes, first);
  for (uint32_t value : identity) PutU32(bytes, value);
  PutU16(bytes, second);
  // Each position has its own object index in the offset's upper half: position 3 gives 0x9003, so
  // the offset starts from 0x90030000.
  const uint32_t object = 0x9000u + position;
  SetContent(deviceId, QB_ADS_PORT_ETHERCAT_DEVICE, QB_ADSIGRP_COE_SDO,
             object << 16 | QB_ADSIOFFS_COE_COMPLETE, std::move(bytes));
}

// The count comes first, then the indexes: {0x1000, 0x6000} becomes 02 00 00 10 00 60.
void EtherCatMaster::SetObjectList(uint32_t deviceId, uint16_t port, const std::vector<uint16_t>& indexes) {
  std::vector<uint8_t> bytes;
  PutU16(bytes, uint16_t(indexes.size()));
  for (uint16_t index : indexes) PutU16(bytes, index);
  SetContent(deviceId, port, QB_ADSIGRP_COE_OBJECTLIST, QB_ADSIOFFS_COE_OBJECTLIST, std::move(bytes));
}

void EtherCatMaster::Script(uint32_t deviceId, uint16_t port, uint32_t indexGroup, uint32_t indexOffset,
                            const AdsScript& script) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Appended and not merged, so an earlier entry for the same key is used up first. The device id
  // is not checked; an entry for an unknown one simply matches no request.
  state_->scripts.push_back(ScriptEntry{deviceId, ContentKey{port, indexGroup, indexOffset}, script});
}

void EtherCatMaster::AttachTo(TaskObject& task) {
  task.SetAdsInterface(&state_->ads);
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Remembered so that the destructor can take the endpoint away again.
  state_->tasks.push_back(&task);
}

ITaskAds* EtherCatMaster::Ads() { return &state_->ads; }

// Fails later GetAdsPort calls until a success code is set; ports already given out go on working.
void EtherCatMaster::FailPortRequest(QbResult result) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->portResult = result;
}

// A copy taken under the lock, so the caller can walk it while tasks go on sending.
std::vector<AdsRequestRecord> EtherCatMaster::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->records;
}

// Clears the records alone; faults, scripts and requests in flight stay.
void EtherCatMaster::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->records.clear();
}

uint32_t EtherCatMaster::DetectionStarts(uint32_t deviceId) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const DeviceData* device = state_->Device(deviceId);
  return device ? device->detectionStarts : 0;
}

// Counts ports whose answer has not been released, also those already fetched. Withheld answers do
// not count, as they are not parked at a port.
uint32_t EtherCatMaster::AnswersOutstanding() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  uint32_t count = 0;
  for (auto& [port, exchange] : state_->ports) count += exchange.inFlight ? 1u : 0u;
  return count;
}

std::vector<std::string> EtherCatMaster::ProtocolFaults() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->faults;
}

// Gives 0 for an unknown id as well, so 0 alone does not prove that the object exists.
uint32_t EtherCatMaster::References(uint32_t objectId) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (const DeviceData* device = state_->Device(objectId)) return device->object->refs.Value();
  if (const TerminalData* terminal = state_->Terminal(objectId)) return terminal->object->refs.Value();
  return 0;
}

// Needs no lock for a lookup, as the endpoint is a fixed member of the state and not a map entry.
uint32_t EtherCatMaster::AdsReferences() const { return state_->ads.refs.Value(); }

}  // namespace qbstandin
