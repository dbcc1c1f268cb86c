# The desktop parts of the build, included once veltra_lib exists: the updater client
# (libcurl for HTTPS, libsodium for the package signature) and, where its libraries are
# installed, the desktop window host (GTK 3, WebKitGTK 4.1, AppIndicator). Without the latter
# the linux build runs headless only.

function(veltra_drop_sources pattern)
  get_target_property(sources veltra_lib SOURCES)
  list(FILTER sources EXCLUDE REGEX "${pattern}")
  set_property(TARGET veltra_lib PROPERTY SOURCES ${sources})
endfunction()

if(WIN32)
  # The Windows build gets its own updater with its window host.
  veltra_drop_sources("/src/shell/updater_client\\.cpp$")
  return()
endif()

find_package(PkgConfig QUIET)
veltra_require(CURL libcurl4-openssl-dev)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(VELTRA_SODIUM QUIET IMPORTED_TARGET libsodium)
endif()
if(NOT VELTRA_SODIUM_FOUND)
  message(FATAL_ERROR "libsodium not found: install the Debian package libsodium-dev (scripts/test does this)")
endif()
target_link_libraries(veltra_lib PUBLIC CURL::libcurl PkgConfig::VELTRA_SODIUM)

if(PKG_CONFIG_FOUND)
  pkg_check_modules(VELTRA_DESKTOP QUIET IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 x11 xrandr)
endif()
if(VELTRA_DESKTOP_FOUND)
  message(STATUS "Desktop window host: built (GTK 3, WebKitGTK 4.1, AppIndicator)")
  target_link_libraries(veltra_lib PUBLIC PkgConfig::VELTRA_DESKTOP)
  target_compile_definitions(veltra_lib PUBLIC VELTRA_DESKTOP=1)
  if(VELTRA_TESTS)
    # The window tests need a display and a session bus of their own: a virtual one per run.
    add_test(NAME desktop_window
             COMMAND ${CMAKE_SOURCE_DIR}/tests/desktop/run_desktop_tests.sh $<TARGET_FILE:veltra_tests>
                     ${CMAKE_BINARY_DIR}/desktop-screenshots)
    set_tests_properties(desktop_window PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
  endif()
else()
  message(STATUS "Desktop window host: not built, this linux build runs headless only "
                 "(install libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev for windows)")
  veltra_drop_sources("/src/platform/linux/gtk_[^/]*\\.cpp$")
  target_compile_definitions(veltra_lib PUBLIC VELTRA_DESKTOP=0)
endif()
