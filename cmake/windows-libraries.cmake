# The libraries of the Windows build. Debian packages nlohmann-json, Boost (Asio, Beast), spdlog
# and fmt for Linux only, but all four can be used from their headers alone: each header folder
# is linked into one staging folder, so that the cross compiler sees those folders and never the
# rest of /usr/include (the Linux system's headers).
#
# The page's brotli decoder, the router clients' pugixml and the updater's libsodium are built here
# from Debian's source packages, which scripts/test-windows fetches (Debian has no mingw build of
# any of them).

set(VELTRA_HOST_INCLUDE /usr/include CACHE PATH "Where the Debian header-only libraries are installed")
set(VELTRA_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)

foreach(entry nlohmann:nlohmann-json3-dev boost:libboost1.81-dev fmt:libfmt-dev spdlog:libspdlog-dev)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 dir)
  list(GET entry 1 debian)
  if(NOT EXISTS ${VELTRA_HOST_INCLUDE}/${dir})
    message(FATAL_ERROR "${VELTRA_HOST_INCLUDE}/${dir} not found: install the Debian package ${debian} "
                        "(scripts/test does this)")
  endif()
  file(MAKE_DIRECTORY ${VELTRA_CROSS_INCLUDE})
  file(CREATE_LINK ${VELTRA_HOST_INCLUDE}/${dir} ${VELTRA_CROSS_INCLUDE}/${dir} SYMBOLIC)
endforeach()

file(READ ${VELTRA_HOST_INCLUDE}/boost/version.hpp boost_version_header)
string(REGEX MATCH "#define BOOST_VERSION ([0-9]+)" _ "${boost_version_header}")
if(CMAKE_MATCH_1 LESS 108100)
  message(FATAL_ERROR "Boost in ${VELTRA_HOST_INCLUDE} is older than 1.81: install libboost1.81-dev")
endif()

function(veltra_header_library name)
  # Imported, so their headers are system headers: their warnings are not ours to fix.
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VELTRA_CROSS_INCLUDE})
  if(ARGN)
    set_target_properties(${name} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
  endif()
endfunction()

veltra_header_library(nlohmann_json::nlohmann_json)
veltra_header_library(fmt::fmt FMT_HEADER_ONLY)
# Debian's spdlog is configured for an external fmt (tweakme.h), which is the fmt above.
veltra_header_library(spdlog::spdlog SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)
veltra_header_library(Boost::headers)

# --- brotli decoder -----------------------------------------------------------------------
set(VELTRA_BROTLI_SOURCE_DIR "" CACHE PATH "Debian's brotli source (apt-get source brotli), for the decoder")
if(NOT EXISTS ${VELTRA_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h)
  message(FATAL_ERROR "The Windows build needs the brotli source for its decoder: pass "
                      "-DVELTRA_BROTLI_SOURCE_DIR=<folder of `apt-get source brotli`> "
                      "(scripts/test-windows fetches it)")
endif()
enable_language(C)
file(GLOB veltra_brotli_sources ${VELTRA_BROTLI_SOURCE_DIR}/c/common/*.c ${VELTRA_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(veltra_brotlidec STATIC ${veltra_brotli_sources})
target_include_directories(veltra_brotlidec SYSTEM PUBLIC ${VELTRA_BROTLI_SOURCE_DIR}/c/include)
target_compile_options(veltra_brotlidec PRIVATE -O2 -w)

# --- pugixml (router replies) -------------------------------------------------------------
set(VELTRA_PUGIXML_SOURCE_DIR "" CACHE PATH "Debian's pugixml source (apt-get source pugixml)")
if(NOT EXISTS ${VELTRA_PUGIXML_SOURCE_DIR}/src/pugixml.cpp)
  message(FATAL_ERROR "The Windows build needs the pugixml source: pass "
                      "-DVELTRA_PUGIXML_SOURCE_DIR=<folder of `apt-get source pugixml`> "
                      "(scripts/test-windows fetches it)")
endif()
add_library(veltra_pugixml STATIC ${VELTRA_PUGIXML_SOURCE_DIR}/src/pugixml.cpp)
target_include_directories(veltra_pugixml SYSTEM PUBLIC ${VELTRA_PUGIXML_SOURCE_DIR}/src)
target_compile_options(veltra_pugixml PRIVATE -O2 -w)
add_library(pugixml::pugixml ALIAS veltra_pugixml)

# --- libsodium ----------------------------------------------------------------------------
set(VELTRA_SODIUM_SOURCE_DIR "" CACHE PATH "Debian's libsodium source (apt-get source libsodium), for update signatures")
set(veltra_sodium_dir ${VELTRA_SODIUM_SOURCE_DIR}/src/libsodium)
if(NOT EXISTS ${veltra_sodium_dir}/include/sodium.h OR NOT EXISTS ${VELTRA_SODIUM_SOURCE_DIR}/configure.ac)
  message(FATAL_ERROR "The Windows build needs the libsodium source for the update signatures: pass "
                      "-DVELTRA_SODIUM_SOURCE_DIR=<folder of `apt-get source libsodium`> "
                      "(scripts/test-windows fetches it)")
endif()
# configure writes sodium/version.h from its template; the same values, read from configure.ac.
file(READ ${VELTRA_SODIUM_SOURCE_DIR}/configure.ac sodium_configure)
string(REGEX MATCH "AC_INIT\\(\\[libsodium\\],\\[([0-9.]+)\\]" _ "${sodium_configure}")
set(VERSION ${CMAKE_MATCH_1})
string(REGEX MATCH "SODIUM_LIBRARY_VERSION_MAJOR=([0-9]+)" _ "${sodium_configure}")
set(SODIUM_LIBRARY_VERSION_MAJOR ${CMAKE_MATCH_1})
string(REGEX MATCH "SODIUM_LIBRARY_VERSION_MINOR=([0-9]+)" _ "${sodium_configure}")
set(SODIUM_LIBRARY_VERSION_MINOR ${CMAKE_MATCH_1})
if(NOT VERSION OR NOT SODIUM_LIBRARY_VERSION_MAJOR OR NOT SODIUM_LIBRARY_VERSION_MINOR)
  message(FATAL_ERROR "${VELTRA_SODIUM_SOURCE_DIR}/configure.ac does not name the libsodium version")
endif()
set(SODIUM_LIBRARY_MINIMAL_DEF "")
set(veltra_sodium_generated ${CMAKE_BINARY_DIR}/sodium-include)
configure_file(${veltra_sodium_dir}/include/sodium/version.h.in ${veltra_sodium_generated}/sodium/version.h @ONLY)
# version.h includes "export.h" beside itself.
configure_file(${veltra_sodium_dir}/include/sodium/export.h ${veltra_sodium_generated}/sodium/export.h COPYONLY)
# The portable C code only: without configure's CPU checks the vectorised variants compile empty.
file(GLOB_RECURSE veltra_sodium_sources ${veltra_sodium_dir}/*.c)
add_library(veltra_sodium STATIC ${veltra_sodium_sources})
target_include_directories(veltra_sodium SYSTEM PUBLIC ${veltra_sodium_dir}/include ${veltra_sodium_generated})
target_include_directories(veltra_sodium PRIVATE ${veltra_sodium_dir}/include/sodium ${veltra_sodium_generated}/sodium)
target_compile_definitions(veltra_sodium PUBLIC SODIUM_STATIC PRIVATE NATIVE_LITTLE_ENDIAN=1)
target_compile_options(veltra_sodium PRIVATE -O2 -w)
