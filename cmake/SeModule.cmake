# se_add_module(TARGET NAME FILE_NAME SOURCES source... [LIBRARIES lib...]
#               [PACKAGE_DIR dir] [NO_PACKAGE] [NO_LV2] [LV2_NAME name] [LV2_CV_PINS pin...])
#
# Turns a module's sources and the framework (SeSdk::se_sdk) into the finished library the host
# loads:
#   Windows: FILE_NAME.dll, exporting only `main` (undecorated, cdecl), its export directory
#            naming FILE_NAME.dll, entry 7 of its data directory pointing at "SE_MODULE\0",
#            the C and C++ runtimes linked in, and a valid checksum.
#   Linux:   FILE_NAME.so, exporting only `main`.
# The sources define the export with SE_MODULE_MAIN (se_sdk/SeModuleMain.h).
#
# The library is installed (component `modules`) into PACKAGE_DIR under SE_MODULE_INSTALL_DIR:
# PACKAGE_DIR is FILE_NAME unless given ("." for the top). Every module made here is listed in the
# global property SE_MODULES, so the packaging tests cover each one; NO_PACKAGE makes a library
# for tests only, neither installed nor listed.
#
# On Linux the same sources also make an LV2 plug-in (unless NO_LV2 or NO_PACKAGE, or SE_LV2 is
# off): the bundle <build>/lv2/B.lv2/ with B.so (the module linked with the SDK's LV2 adapter,
# exporting only lv2_descriptor), and manifest.ttl and B.ttl written by se-lv2-ttl from the
# module's own pins after each link; B is LV2_NAME, or FILE_NAME unless given. Stream pins are audio ports, those
# named in LV2_CV_PINS CV ports. The bundle installs (component `modules`) into
# SE_LV2_INSTALL_DIR, and is listed in the global property SE_LV2_BUNDLES.
#
# This file works from the source tree and from an installed SDK (lib/cmake/SeSdk/), where the
# files it needs lie beside it; it names no path outside the two layouts.

# The interpreter of the Windows post-link step; it must load the pefile module (Debian:
# python3-pefile, which only the system interpreter loads, so /usr/bin/python3 comes before any
# python3 on PATH). A cache setting: -DSE_SDK_PYTHON=... picks another.
find_program(SE_SDK_PYTHON NAMES python3 python HINTS /usr/bin
             DOC "Python interpreter with the pefile module, for the post-link step of a Windows module")

# Every float operation rounds once to 32 bits: no contraction into fused operations, no
# fast-math, and SSE2 rather than x87 on 32-bit x86. A module's output depends on it bit for bit,
# so se_add_module gives every module these options, and both builds give the same bits.
set(SE_SDK_FLOAT_OPTIONS -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
    list(APPEND SE_SDK_FLOAT_OPTIONS -msse2 -mfpmath=sse)
endif()
if(WIN32)
    set(SE_MODULE_INSTALL_DIR . CACHE STRING
        "Where modules install, under the prefix (the release ZIP's layout: the top)")
else()
    set(SE_MODULE_INSTALL_DIR lib/se-modules CACHE STRING
        "Where modules install, under the prefix")
endif()

if(NOT WIN32)
    option(SE_LV2 "Make an LV2 bundle of every module (Linux)" ON)
    set(SE_LV2_INSTALL_DIR lib/lv2 CACHE STRING
        "Where LV2 bundles install, under the prefix (a folder LV2 hosts search)")
endif()

# The support files, beside this one when installed, in their own folders in the source tree.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/stamp_description.py)
    set(SE_MODULE_STAMP ${CMAKE_CURRENT_LIST_DIR}/stamp_description.py)
    set(SE_MODULE_DESCRIPTION ${CMAKE_CURRENT_LIST_DIR}/SeDescription.cpp)
else()
    get_filename_component(se_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
    set(SE_MODULE_STAMP ${se_root}/tools/pe/stamp_description.py)
    set(SE_MODULE_DESCRIPTION ${se_root}/se_sdk/SeDescription.cpp)
endif()
set(SE_MODULE_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/se_module_exports.map)
set_property(GLOBAL PROPERTY SE_LV2_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/se_lv2_exports.map)
# Global, so that a project which adds this repository as a subdirectory sees them too.
set_property(GLOBAL PROPERTY SE_MODULE_STAMP ${SE_MODULE_STAMP})
set_property(GLOBAL PROPERTY SE_MODULE_DESCRIPTION ${SE_MODULE_DESCRIPTION})
set_property(GLOBAL PROPERTY SE_MODULE_EXPORTS_MAP ${SE_MODULE_EXPORTS_MAP})
set_property(GLOBAL PROPERTY SE_SDK_FLOAT_OPTIONS ${SE_SDK_FLOAT_OPTIONS})

if(WIN32)
    execute_process(COMMAND ${SE_SDK_PYTHON} -c "import pefile" RESULT_VARIABLE se_pefile
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT se_pefile EQUAL 0)
        message(FATAL_ERROR "SE_SDK_PYTHON (${SE_SDK_PYTHON}) cannot import pefile, which the "
                            "post-link step of a Windows module needs: install python3-pefile, "
                            "or set SE_SDK_PYTHON to an interpreter that has it")
    endif()
endif()

function(se_add_module target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PACKAGE;NO_LV2" "NAME;PACKAGE_DIR;LV2_NAME"
                          "SOURCES;LIBRARIES;LV2_CV_PINS")
    if(NOT arg_NAME OR NOT arg_SOURCES)
        message(FATAL_ERROR "se_add_module(${target}) needs NAME and SOURCES")
    endif()
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "se_add_module(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT TARGET SeSdk::se_sdk)
        message(FATAL_ERROR "se_add_module(${target}): no target SeSdk::se_sdk; use "
                            "find_package(SeSdk CONFIG REQUIRED) or add_subdirectory of the SDK "
                            "first")
    endif()
    get_property(stamp GLOBAL PROPERTY SE_MODULE_STAMP)
    get_property(description GLOBAL PROPERTY SE_MODULE_DESCRIPTION)
    get_property(map GLOBAL PROPERTY SE_MODULE_EXPORTS_MAP)
    add_library(${target} SHARED ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE SeSdk::se_sdk ${arg_LIBRARIES})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${arg_NAME}
                          CXX_VISIBILITY_PRESET hidden)
    get_property(float_options GLOBAL PROPERTY SE_SDK_FLOAT_OPTIONS)
    target_compile_options(${target} PRIVATE ${float_options})
    if(WIN32)
        # The definition file names the library and exports ModuleMain as `main`; the
        # description text gets a section of its own, which the post-link step points entry 7
        # of the data directory at (the linker cannot set that entry).
        set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
        file(GENERATE OUTPUT ${def}
             CONTENT "LIBRARY \"${arg_NAME}.dll\"\nEXPORTS\n    main = ModuleMain\n")
        target_sources(${target} PRIVATE ${def} ${description})
        target_link_options(${target} PRIVATE -Wl,--kill-at -static -static-libgcc
                            -static-libstdc++)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${SE_SDK_PYTHON} ${stamp} $<TARGET_FILE:${target}>
            COMMENT "Stamping the description entry of ${arg_NAME}.dll"
            VERBATIM)
    else()
        target_link_options(${target} PRIVATE -Wl,--version-script=${map})
        set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
    endif()
    if(arg_NO_PACKAGE)
        return()
    endif()
    set(dir ${arg_NAME})
    if(DEFINED arg_PACKAGE_DIR)
        set(dir ${arg_PACKAGE_DIR})
    endif()
    if(dir STREQUAL ".")
        set(destination ${SE_MODULE_INSTALL_DIR})
    elseif(SE_MODULE_INSTALL_DIR STREQUAL ".")
        set(destination ${dir})
    else()
        set(destination ${SE_MODULE_INSTALL_DIR}/${dir})
    endif()
    # A DLL's import library serves no host: left out unless its component is asked for.
    install(TARGETS ${target}
            RUNTIME DESTINATION ${destination} COMPONENT modules
            LIBRARY DESTINATION ${destination} COMPONENT modules
            ARCHIVE DESTINATION lib COMPONENT module-import-libraries EXCLUDE_FROM_ALL)
    set_property(GLOBAL APPEND PROPERTY SE_MODULES ${target})
    if(NOT arg_LV2_NAME)
        set(arg_LV2_NAME ${arg_NAME})
    endif()
    if(NOT WIN32 AND SE_LV2 AND NOT arg_NO_LV2)
        se_add_lv2_bundle(${target} ${arg_LV2_NAME} SOURCES ${arg_SOURCES} LIBRARIES ${arg_LIBRARIES}
                          CV_PINS ${arg_LV2_CV_PINS})
    endif()
endfunction()

# The LV2 plug-in of module TARGET (se_add_module's part): the same sources, compile options,
# definitions and include folders, linked with the adapter into <build>/lv2/NAME.lv2/NAME.so.
# A test's plug-in goes elsewhere (BUNDLE_DIR, the folder that holds NAME.lv2) and NO_INSTALL.
function(se_add_lv2_bundle target name)
    cmake_parse_arguments(PARSE_ARGV 2 arg "NO_INSTALL" "BUNDLE_DIR" "SOURCES;LIBRARIES;CV_PINS")
    if(NOT TARGET SeSdk::se_sdk_lv2 OR NOT TARGET SeSdk::lv2_ttl)
        message(WARNING "se_add_module(${target}): no LV2 bundle, since the SDK was built "
                        "without LV2 (its lv2/core/lv2.h was missing; Debian: lv2-dev)")
        return()
    endif()
    get_property(map GLOBAL PROPERTY SE_LV2_EXPORTS_MAP)
    set(plugin ${target}_lv2)
    set(bundle ${CMAKE_BINARY_DIR}/lv2/${name}.lv2)
    if(arg_BUNDLE_DIR)
        set(bundle ${arg_BUNDLE_DIR}/${name}.lv2)
    endif()
    add_library(${plugin} MODULE ${arg_SOURCES})
    target_link_libraries(${plugin} PRIVATE SeSdk::se_sdk_lv2 SeSdk::se_sdk ${arg_LIBRARIES})
    set_target_properties(${plugin} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                          LIBRARY_OUTPUT_DIRECTORY ${bundle} CXX_VISIBILITY_PRESET hidden
                          LINK_DEPENDS ${map})
    target_compile_options(${plugin} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
    target_compile_definitions(${plugin} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${plugin} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    # The adapter's entry lies in a static library: asked for by name, so that it is linked in.
    target_link_options(${plugin} PRIVATE -Wl,--undefined=lv2_descriptor
                        -Wl,--version-script=${map})
    set(cv)
    foreach(pin ${arg_CV_PINS})
        list(APPEND cv --cv ${pin})
    endforeach()
    # Written again whenever the library or the generator changes.
    set(turtle ${bundle}/manifest.ttl ${bundle}/${name}.ttl)
    add_custom_command(OUTPUT ${turtle}
        COMMAND $<TARGET_FILE:SeSdk::lv2_ttl> $<TARGET_FILE:${plugin}> ${bundle} ${name} ${cv}
        DEPENDS $<TARGET_FILE:${plugin}> $<TARGET_FILE:SeSdk::lv2_ttl>
        COMMENT "Writing the Turtle of the LV2 bundle ${name}.lv2"
        VERBATIM)
    add_custom_target(${plugin}_turtle ALL DEPENDS ${turtle})
    add_dependencies(${plugin}_turtle ${plugin} SeSdk::lv2_ttl)
    if(arg_NO_INSTALL)
        return()
    endif()
    install(TARGETS ${plugin} LIBRARY DESTINATION ${SE_LV2_INSTALL_DIR}/${name}.lv2
            COMPONENT modules)
    install(FILES ${bundle}/manifest.ttl ${bundle}/${name}.ttl
            DESTINATION ${SE_LV2_INSTALL_DIR}/${name}.lv2 COMPONENT modules)
    set_property(GLOBAL APPEND PROPERTY SE_LV2_BUNDLES ${plugin})
endfunction()
