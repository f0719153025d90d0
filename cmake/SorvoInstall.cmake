# Installing the VST3 bundle, the release archive and removal.
#   cmake --install build                      <prefix>/lib/vst3 (default /usr/local), where hosts look system-wide
#   cmake --install build --component user     ~/.vst3 of whoever runs the install
#   cmake -P build/uninstall.cmake             removes both again
#   (cd build && cpack)                        SorvoAuto-mixer-<version>-linux-x86_64.tar.gz
# The bundle folder goes as built, with whatever the build put into Contents/Resources.

# Every install copies the module file as built: no run path, so nothing points back into the build tree.
set_target_properties(sorvo_vst3 PROPERTIES SKIP_BUILD_RPATH ON)

# Hosts look in lib/vst3 itself, never in a multiarch lib directory, so no GNUInstallDirs here.
install(DIRECTORY "${SORVO_BUNDLE_DIR}" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS COMPONENT plugin)

# The home folder is the installing user's, read when the install runs, not when the build is configured.
install(CODE "
  if(NOT DEFINED ENV{HOME} OR \"\$ENV{HOME}\" STREQUAL \"\")
    message(FATAL_ERROR \"HOME is not set: no ~/.vst3 to install into\")
  endif()
  file(INSTALL DESTINATION \"\$ENV{HOME}/.vst3\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS FILES \"${SORVO_BUNDLE_DIR}\")
" COMPONENT user EXCLUDE_FROM_ALL)

configure_file("${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in" "${CMAKE_BINARY_DIR}/uninstall.cmake" @ONLY)

# The archive: one top folder holding the bundle and a short install note. cpack installs only the
# "archive" component, so the lib/vst3 and ~/.vst3 rules above stay out of it.
configure_file("${CMAKE_CURRENT_LIST_DIR}/install-note.txt.in" "${CMAKE_BINARY_DIR}/INSTALL.txt" @ONLY)
install(DIRECTORY "${SORVO_BUNDLE_DIR}" DESTINATION . USE_SOURCE_PERMISSIONS COMPONENT archive EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_BINARY_DIR}/INSTALL.txt" DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME SorvoAuto-mixer)
set(CPACK_PACKAGE_VENDOR Sorvolith)
set(CPACK_PACKAGE_FILE_NAME "SorvoAuto-mixer-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};archive;/")
include(CPack)
