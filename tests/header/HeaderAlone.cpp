// Nothing but the boundary header: it must compile with no other include before it.
#include "se_sdk/SeHostInterface.h"

static_assert(sizeof(SeHostEvent) >= 20, "the host's event record");
