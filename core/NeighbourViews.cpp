#include "core/NeighbourViews.h"

namespace QbIoKyr {

namespace {

// Written at load and unload and read while objects are made, both in the
// loader's and the configuration context; never in a cycle.
constinit const NeighbourViewCreators* g_viewCreators = nullptr;

}  // namespace

void InstallNeighbourViewCreators(const NeighbourViewCreators* creators) { g_viewCreators = creators; }

const NeighbourViewCreators* InstalledNeighbourViewCreators() { return g_viewCreators; }

PartInterface* PartViewOf(Core::Part* part) {
  const NeighbourViewCreators* creators = g_viewCreators;
  if (!part || !creators || !creators->partView) return nullptr;
  return creators->partView(part);
}

}  // namespace QbIoKyr
