// The library's one export: `main` makes a Quenvar instance for the host.
#include "modules/quenvar/Module.h"
#include "se_sdk/SeModuleMain.h"

SE_MODULE_MAIN(Module)
