#include "core/NeighbourInterfaces.h"

namespace QbIoKyr {

namespace {

// Written at load and read while objects are made, both in the loader's and
// the configuration context; never in a cycle.
constinit const NeighbourCreators* g_creators = nullptr;

}  // namespace

void InstallNeighbourCreators(const NeighbourCreators* creators) { g_creators = creators; }

const NeighbourCreators* InstalledNeighbourCreators() { return g_creators; }

}  // namespace QbIoKyr
