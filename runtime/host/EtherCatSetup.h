// The configuration's EtherCAT devices and terminals on the stand-in master.
#pragma once

#include "host/config/SystemConfig.h"
#include "server/EtherCatMaster.h"

namespace qbstandin {

// Adds every device (operational) and terminal, a terminal's process image
// as large as its inputs and outputs together and its CoE entries under its
// address; each device lists its terminals' addresses, in configured order,
// in its object 0xF020. False with *error when the master refuses an id.
bool SetUpEtherCat(const SystemConfig& config, EtherCatMaster& master, ConfigError* error);

}  // namespace qbstandin
