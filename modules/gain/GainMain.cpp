// The library's one export: `main` makes a Gain instance for the host.
#include "modules/gain/Gain.h"
#include "se_sdk/SeModuleMain.h"

SE_MODULE_MAIN(Gain)
