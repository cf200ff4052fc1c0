# pinwatch_cli11: the header-only CLI11 command-line library for the tools, from
# Debian's libcli11-dev.
#
# The cross build must not see /usr/include: glibc's headers there would shadow
# mingw's. It gets an include root of its own that holds nothing but a link to the
# CLI/ headers. Included by the project and by tools/sim built on its own.
if(TARGET pinwatch_cli11)
  return()
endif()

find_path(PINWATCH_CLI11_DIR CLI/CLI.hpp
  PATHS /usr/include /usr/local/include
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT PINWATCH_CLI11_DIR)
  message(FATAL_ERROR "CLI11 not found: install libcli11-dev (scripts/install-deps.sh)")
endif()

add_library(pinwatch_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(cli11_root ${CMAKE_BINARY_DIR}/cli11-include)
  file(REMOVE_RECURSE ${cli11_root})
  file(MAKE_DIRECTORY ${cli11_root})
  file(CREATE_LINK ${PINWATCH_CLI11_DIR}/CLI ${cli11_root}/CLI SYMBOLIC)
  target_include_directories(pinwatch_cli11 SYSTEM INTERFACE ${cli11_root})
else()
  target_include_directories(pinwatch_cli11 SYSTEM INTERFACE ${PINWATCH_CLI11_DIR})
endif()
