// The library's description text, in a section of its own. Entry 7 of the image's data
// directory points here: the post-link step in tools/pe/ stamps that entry, since the linker
// cannot. se_add_module adds this file to every Windows module.
extern "C" __attribute__((section(".sedesc"), used)) const char kSeModuleDescription[10] =
    "SE_MODULE";
