/*
 * Turns a checked configuration into calls on the master in three passes: the devices, then the
 * terminals with their CoE entries, then each device's address list. A terminal refers to its
 * device by position, so its address is collected under that index until the last pass. The first
 * refusal ends the setup with an error that names the item, and nothing added before it is taken
 * back.
 */
#include "host/EtherCatSetup.h"

#include <cstdio>

namespace qbstandin {

namespace {

std::string IdText(uint32_t id) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", id);
  return buffer;
}

}  // namespace

bool SetUpEtherCat(const SystemConfig& config, EtherCatMaster& master, ConfigError* error) {
  for (const DeviceConfig& device : config.devices) {
    if (!master.AddDevice(EtherCatDeviceSettings{device.id, device.name, device.netId, QB_IODEVICE_STATE_OP})) {
      *error = {device.at, "device '" + device.name + "': the EtherCAT master cannot add it under id " + IdText(device.id)};
      return false;
    }
  }
  std::vector<std::vector<uint16_t>> addresses(config.devices.size());
  for (const TerminalConfig& terminal : config.terminals) {
    const uint32_t deviceId = config.devices[terminal.device.index].id;
    EtherCatTerminalSettings settings;
    settings.objectId = terminal.id;
    settings.name = terminal.name;
    settings.deviceObjectId = deviceId;
    settings.moduleAddress = terminal.address;
    settings.imageSize = terminal.inputs + terminal.outputs;
    if (!master.AddTerminal(settings)) {
      *error = {terminal.at,
                "terminal '" + terminal.name + "': the EtherCAT master cannot add it under id " + IdText(terminal.id)};
      return false;
    }
    addresses[terminal.device.index].push_back(terminal.address);
    // The offset carries the index in its upper 16 bits and the subindex below: index 0x8010 with
    // subindex 2 becomes 0x80100002.
    for (const CoeEntryConfig& entry : terminal.coe)
      master.SetContent(deviceId, terminal.address, QB_ADSIGRP_COE_SDO, uint32_t(entry.index) << 16 | entry.subindex,
                        entry.bytes);
  }
  for (size_t i = 0; i < config.devices.size(); ++i) master.SetModuleAddresses(config.devices[i].id, addresses[i]);
  return true;
}

}  // namespace qbstandin
