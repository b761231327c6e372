#include "deliverables/InterimEntry.h"

QB_INTERIM_ENTRY
