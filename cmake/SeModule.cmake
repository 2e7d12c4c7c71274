# se_add_module(TARGET NAME FILE_NAME SOURCES source... [LIBRARIES lib...])
#
# Turns a module's sources and se_sdk into the finished library the host loads:
#   Windows: FILE_NAME.dll, exporting only `main` (undecorated, cdecl), its export directory
#            naming FILE_NAME.dll, entry 7 of its data directory pointing at "SE_MODULE\0",
#            the C and C++ runtimes linked in, and a valid checksum.
#   Linux:   FILE_NAME.so, exporting only `main`.
# The sources define the export with SE_MODULE_MAIN (se_sdk/SeModuleMain.h). Every module made
# here is listed in the global property SE_MODULES, so the packaging tests cover each one.
set(SE_MODULE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(se_add_module target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME" "SOURCES;LIBRARIES")
    if(NOT arg_NAME OR NOT arg_SOURCES)
        message(FATAL_ERROR "se_add_module(${target}) needs NAME and SOURCES")
    endif()
    add_library(${target} SHARED ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE se_sdk ${arg_LIBRARIES})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${arg_NAME}
                          CXX_VISIBILITY_PRESET hidden)
    if(WIN32)
        # The definition file names the library and exports ModuleMain as `main`; the
        # description text gets a section of its own, which the post-link step points entry 7
        # of the data directory at (the linker cannot set that entry).
        set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
        file(GENERATE OUTPUT ${def}
             CONTENT "LIBRARY \"${arg_NAME}.dll\"\nEXPORTS\n    main = ModuleMain\n")
        target_sources(${target} PRIVATE ${def} ${SE_MODULE_DIR}/../se_sdk/SeDescription.cpp)
        target_link_options(${target} PRIVATE -Wl,--kill-at -static -static-libgcc
                            -static-libstdc++)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${QUENVAR_PYTHON} ${SE_MODULE_DIR}/../tools/pe/stamp_description.py
                    $<TARGET_FILE:${target}>
            COMMENT "Stamping the description entry of ${arg_NAME}.dll"
            VERBATIM)
    else()
        set(map ${SE_MODULE_DIR}/se_module_exports.map)
        target_link_options(${target} PRIVATE -Wl,--version-script=${map})
        set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
    endif()
    set_property(GLOBAL APPEND PROPERTY SE_MODULES ${target})
endfunction()
