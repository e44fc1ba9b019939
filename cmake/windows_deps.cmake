# Libraries for the Windows cross build. Debian ships them for the host only,
# so they are built here with the cross compiler from sources Debian ships:
# googletest from /usr/src/googletest (package googletest), pugixml from its
# Debian source package (scripts/build-windows fetches it with apt-get source)
# and nlohmann-json, which is headers only.

set(RETROVO_PUGIXML_SOURCE_DIR "" CACHE PATH "Unpacked pugixml sources (holding src/pugixml.cpp)")
if(NOT EXISTS "${RETROVO_PUGIXML_SOURCE_DIR}/src/pugixml.cpp")
  message(FATAL_ERROR "RETROVO_PUGIXML_SOURCE_DIR must name pugixml's sources; scripts/build-windows fetches them")
endif()
add_library(retrovo_pugixml STATIC ${RETROVO_PUGIXML_SOURCE_DIR}/src/pugixml.cpp)
target_include_directories(retrovo_pugixml SYSTEM PUBLIC ${RETROVO_PUGIXML_SOURCE_DIR}/src)
target_compile_options(retrovo_pugixml PRIVATE -w)
add_library(pugixml::pugixml ALIAS retrovo_pugixml)

set(ZLIB_USE_STATIC_LIBS ON) # no zlib1.dll beside the programs

# The host's include folder cannot go on the cross compiler's path as a
# whole: only the json headers are taken from it.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
file(CREATE_LINK /usr/include/nlohmann ${host_headers}/nlohmann SYMBOLIC)
add_library(retrovo_nlohmann_json INTERFACE)
target_include_directories(retrovo_nlohmann_json SYSTEM INTERFACE ${host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS retrovo_nlohmann_json)

if(RETROVO_TESTS)
  set(googletest_dir /usr/src/googletest CACHE PATH "googletest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${googletest_dir} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Qt cross-built for Windows (scripts/build-windows keeps it below
# ~/.cache/retrovo): its folder joins the places packages are looked up in.
set(RETROVO_WINDOWS_QT "" CACHE PATH "Qt 6 built for Windows (its install prefix); empty: no desktop program")
if(RETROVO_WINDOWS_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${RETROVO_WINDOWS_QT})
  list(APPEND CMAKE_PREFIX_PATH ${RETROVO_WINDOWS_QT})
else()
  set(RETROVO_GUI OFF)
endif()
