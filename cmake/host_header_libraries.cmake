# A cross build takes the header-only libraries (CLI11, nlohmann-json) from
# the build machine, and nothing else of its /usr/include: a folder holding
# links to just those two is the include path, so no Linux header can slip
# into a Windows compile.
set(_tw_host_include ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_tw_host_include})
foreach(_tw_lib CLI nlohmann)
  set(_tw_from /usr/include/${_tw_lib})
  if(EXISTS ${_tw_from} AND NOT EXISTS ${_tw_host_include}/${_tw_lib})
    file(CREATE_LINK ${_tw_from} ${_tw_host_include}/${_tw_lib} SYMBOLIC)
  endif()
endforeach()

if(NOT EXISTS ${_tw_host_include}/CLI/CLI.hpp)
  message(FATAL_ERROR "CLI11 headers not found in /usr/include/CLI (Debian: libcli11-dev)")
endif()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${_tw_host_include})
if(NOT EXISTS ${_tw_host_include}/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json headers not found in /usr/include/nlohmann (Debian: nlohmann-json3-dev)")
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_tw_host_include})
set(nlohmann_json_FOUND TRUE)
