// What an adapted plug-in answers, besides LV2's own interfaces, to the one program that asks:
// the bundle's generator, which needs the module's `main` to read its pins. No LV2 host asks
// for this URI; the plug-in's only export stays `lv2_descriptor`.
#pragma once

#include "se_sdk/SeHostInterface.h"

/// The URI that LV2_Descriptor::extension_data answers a SeLv2ModuleEntry for.
#define SE_LV2_MODULE_ENTRY_URI "urn:se-module:lv2-adapter#module-entry"

/// The module's `main`, linked into the plug-in. Static, valid while the library is loaded.
struct SeLv2ModuleEntry {
    SeMainEntry main;
};
