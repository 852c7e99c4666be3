# The Windows build, cross-compiled from Debian with mingw-w64 (see
# cmake/toolchain-mingw-*.cmake and scripts/build-windows.sh). Debian has no
# mingw builds of the libraries the Linux build links, so:
# - Boost is used from its headers alone; Boost.JSON and Boost.URL are
#   compiled from their own sources in one translation unit;
# - expat is built from Debian's source package, the version the Linux build
#   links, so that XML is read the same way;
# - the system does the rest: WinHTTP (outside HTTP and HTTPS calls), BCrypt
#   (random bytes, HMAC), NLS (case mapping), Winsock, the registry, COM and
#   the service control manager.
# The executables carry the C++ runtime inside (-static): the server is one
# file, and the component DLL needs nothing beside it.

set(VELT_WINDOWS_VERSION 0x0601 CACHE STRING
    "Oldest Windows version the build supports (_WIN32_WINNT); 0x0601 is Windows 7")
add_compile_definitions(_WIN32_WINNT=${VELT_WINDOWS_VERSION} WINVER=${VELT_WINDOWS_VERSION}
                        NOMINMAX)
add_link_options(-static $<$<CONFIG:Release>:-s>)
# Windows calls back into the program (service main, control and console handlers, WinHTTP's
# status callback, the COM server's exports and methods) through the function types it
# declares. A cast between function types would let a function of other parameters pass for
# one of them and fail only when called, on the 32-bit build, which the tests cannot run: it
# stops the build. (A calling convention alone is not a difference this warning sees; the
# callbacks' types are checked with static_assert where they are defined.)
add_compile_options(-Werror=cast-function-type)
# GCC 12 at -O3 warns of uninitialized reads and overlapping copies inside
# libstdc++'s own std::function and std::string code, known false positives
# of that compiler version.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-maybe-uninitialized -Wno-restrict)
endif()

# --- Boost, headers only --------------------------------------------------
# The compiler must never see the host's own headers in /usr/include (they
# are glibc's), so it gets a folder holding only a link to Boost's.
set(VELT_BOOST_HEADERS /usr/include/boost CACHE PATH
    "Boost's headers (the folder holding version.hpp) of the build machine")
if(NOT EXISTS ${VELT_BOOST_HEADERS}/version.hpp)
  message(FATAL_ERROR "No Boost headers in ${VELT_BOOST_HEADERS} (set VELT_BOOST_HEADERS)")
endif()
file(STRINGS ${VELT_BOOST_HEADERS}/version.hpp velt_boost_version_line
     REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE "^#define BOOST_VERSION ([0-9]+).*" "\\1" velt_boost_version
                     "${velt_boost_version_line}")
if(velt_boost_version LESS 108100)
  message(FATAL_ERROR "Boost 1.81 or later needed, found ${velt_boost_version}")
endif()
set(velt_boost_root ${CMAKE_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${velt_boost_root})
file(CREATE_LINK ${VELT_BOOST_HEADERS} ${velt_boost_root}/boost SYMBOLIC)

add_library(velt_boost_headers INTERFACE)
target_include_directories(velt_boost_headers SYSTEM INTERFACE ${velt_boost_root})
# Asio's sockets.
target_link_libraries(velt_boost_headers INTERFACE ws2_32 mswsock)

# The compiled parts of Boost.JSON and Boost.URL, in one translation unit;
# whatever links Boost::json or Boost::url (the server, a component DLL) gets
# them from this one library.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/boost-sources/boost_sources.cpp
     CONTENT "// Generated: the compiled parts of Boost.JSON and Boost.URL.\n\
#include <boost/json/src.hpp>\n#include <boost/url/src.hpp>\n")
add_library(velt_boost_sources STATIC ${CMAKE_BINARY_DIR}/boost-sources/boost_sources.cpp)
target_link_libraries(velt_boost_sources PUBLIC velt_boost_headers)

add_library(Boost::headers ALIAS velt_boost_headers)
add_library(Boost::json ALIAS velt_boost_sources)
add_library(Boost::url ALIAS velt_boost_sources)

# --- expat, from Debian's source -------------------------------------------
set(VELT_EXPAT_SOURCE ${CMAKE_BINARY_DIR}/expat-source CACHE PATH
    "Debian's expat source package, unpacked with its patches applied")
if(NOT EXISTS ${VELT_EXPAT_SOURCE}/lib/xmlparse.c)
  message(FATAL_ERROR "No expat source in ${VELT_EXPAT_SOURCE}: scripts/build-windows.sh "
                      "fetches it (or set VELT_EXPAT_SOURCE)")
endif()
# The features of Debian's own build of the library.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/expat-config/expat_config.h
     CONTENT "/* Generated: expat built as Debian builds it, for Windows. */\n\
#ifndef EXPAT_CONFIG_H\n#define EXPAT_CONFIG_H 1\n\
#define BYTEORDER 1234\n#define HAVE_STDINT_H 1\n#define HAVE_STDLIB_H 1\n\
#define HAVE_STRING_H 1\n#define XML_CONTEXT_BYTES 1024\n#define XML_DTD 1\n\
#define XML_NS 1\n#endif\n")
add_library(velt_expat STATIC ${VELT_EXPAT_SOURCE}/lib/xmlparse.c
                              ${VELT_EXPAT_SOURCE}/lib/xmlrole.c ${VELT_EXPAT_SOURCE}/lib/xmltok.c)
# Users see its two public headers, not the library's inner ones.
set(velt_expat_include ${CMAKE_BINARY_DIR}/expat-include)
file(MAKE_DIRECTORY ${velt_expat_include})
foreach(header expat.h expat_external.h)
  file(CREATE_LINK ${VELT_EXPAT_SOURCE}/lib/${header} ${velt_expat_include}/${header} SYMBOLIC)
endforeach()
target_include_directories(velt_expat PRIVATE ${CMAKE_BINARY_DIR}/expat-config)
target_include_directories(velt_expat SYSTEM PUBLIC ${velt_expat_include})
target_compile_definitions(velt_expat PUBLIC XML_STATIC)
# Its code, not ours: our warning flags are not its concern.
target_compile_options(velt_expat PRIVATE -w)
add_library(EXPAT::EXPAT ALIAS velt_expat)

# --- the system's libraries the platform layer calls -----------------------
set(VELT_PLATFORM_LIBS Boost::url winhttp bcrypt advapi32 ole32 oleaut32 uuid)
