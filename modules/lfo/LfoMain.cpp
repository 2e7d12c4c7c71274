// The library's one export: `main` makes an Lfo instance for the host.
#include "modules/lfo/Lfo.h"
#include "se_sdk/SeModuleMain.h"

SE_MODULE_MAIN(Lfo)
