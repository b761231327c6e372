#include "modules/ModuleMembers.h"

namespace QbIoKyr {

namespace {

// Written at module start and stop and read while modules are built, both
// in the configuration context; never in a cycle.
constinit const ModuleMemberCreators* g_creators = nullptr;

}  // namespace

void InstallModuleMemberCreators(const ModuleMemberCreators* creators) { g_creators = creators; }

const ModuleMemberCreators* InstalledModuleMemberCreators() { return g_creators; }

const ModuleMemberCreators& RequireModuleMemberCreators() {
  if (!g_creators) QbRaise(QB_EXC_OUTOFMEMORY);
  return *g_creators;
}

ModuleDriveLink* DriveLinkOf(ModuleDrive* drive) {
  const ModuleMemberCreators* creators = g_creators;
  return drive && creators && creators->driveLinkOf ? creators->driveLinkOf(drive) : nullptr;
}

OnaDriveLink* OnaDriveLinkOf(OnaModuleDrive* drive) {
  const ModuleMemberCreators* creators = g_creators;
  return drive && creators && creators->onaDriveLinkOf ? creators->onaDriveLinkOf(drive) : nullptr;
}

}  // namespace QbIoKyr
