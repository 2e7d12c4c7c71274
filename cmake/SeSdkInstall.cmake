# What `cmake --install` puts in the prefix for module authors (component `sdk`): the CMake
# package SeSdk in lib/cmake/SeSdk (se_add_module with its support files, the MinGW toolchain
# file and its wine runner), the framework's and the fixture's headers in include/, their
# libraries in lib/PLATFORM/, and module-host in bin/. Nothing installed names this tree.
include(CMakePackageConfigHelpers)
set(se_sdk_cmake lib/cmake/SeSdk)
install(EXPORT SeSdkTargets NAMESPACE SeSdk:: DESTINATION ${se_sdk_cmake}
        FILE SeSdkTargets-${SE_SDK_PLATFORM}.cmake COMPONENT sdk)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SeSdkConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/SeSdkConfig.cmake
                              INSTALL_DESTINATION ${se_sdk_cmake})
# Any build of the same major version serves: the boundary is fixed.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/SeSdkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/SeSdkConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/SeSdkConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/SeModule.cmake
              ${CMAKE_CURRENT_LIST_DIR}/se_module_exports.map
              ${CMAKE_CURRENT_LIST_DIR}/se_lv2_exports.map
              ${CMAKE_CURRENT_LIST_DIR}/mingw-i686-posix.cmake
              ${PROJECT_SOURCE_DIR}/tools/pe/stamp_description.py
        DESTINATION ${se_sdk_cmake} COMPONENT sdk)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh DESTINATION ${se_sdk_cmake} COMPONENT sdk)
