# Test registration helpers.
#
# pinwatch_add_gtest(NAME <target> SOURCES <files...> [LIBS <libs...>] [NETWORK] [TIMEOUT <s>]
#                    [LAUNCHER <cmd...>] [RESOURCE_LOCK <name>] [COST <s>] [WHOLE_UNDER_WINE])
#   Builds a GoogleTest program and registers its cases with ctest. NETWORK marks a
#   program that opens sockets: natively it runs in a loopback-only network namespace
#   of its own; under Wine it runs only when ctest itself sits in one (the whole Wine
#   run must, wineserver included) and is skipped otherwise. LAUNCHER replaces the
#   launcher prefix that NETWORK and the platform would pick. Every case carries the
#   program's name as its label: `ctest -L device_tests` runs that program's cases.
#   RESOURCE_LOCK names what its cases share with other tests run at the same time (a
#   fixed port, say): ctest runs no two tests holding the same name at once. COST, the
#   seconds a case takes, lets a fresh tree start its long cases first.
#   WHOLE_UNDER_WINE runs the program under Wine as one test, named and labelled as
#   the program, all its cases in one process as GoogleTest runs them by default:
#   starting a Wine process takes about a third of a second, far more than a unit
#   case (the 384 cases of settings_tests took 142 s one process each, 2 s in one).
#   Natively each case still runs alone. Only for programs whose cases leave nothing
#   behind that a later one would count or trip over (a pinned module, a thread).
#
# Tests run many at once (scripts/test.sh: more than there are processors, as most
# of them wait), those under Wine one per lane (below).
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    # Its warnings are not ours to mend.
    set_target_properties(${lib} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# One precompiled header for every test program: GoogleTest and the standard
# headers most tests include. Parsing them was about a second of each test file's
# compile, most of a small one's, in each of the four builds that compile the tests.
# Its owner is a program of its own with the test programs' flags: gcc refuses a
# header precompiled with other ones (a library's -fPIC against a program's -fPIE).
# The support library, a library, has one of its own.
set(PINWATCH_TEST_PRECOMPILED_HEADERS <gtest/gtest.h> <algorithm> <atomic> <chrono> <fstream>
  <mutex> <sstream> <string> <thread> <vector>)
add_executable(pinwatch_test_headers EXCLUDE_FROM_ALL
  ${PROJECT_SOURCE_DIR}/tests/support/precompiled_headers.cpp)
target_link_libraries(pinwatch_test_headers PRIVATE
  pinwatch_build_flags GTest::gmock GTest::gtest GTest::gtest_main)
target_precompile_headers(pinwatch_test_headers PRIVATE ${PINWATCH_TEST_PRECOMPILED_HEADERS})
set_target_properties(pinwatch_test_headers PROPERTIES PINWATCH_TEST_CODE ON)

# The one namespace launcher: a namespace of the program's own natively; under Wine
# (--inside) only the check that the whole run sits in one.
set(PINWATCH_NETNS_RUN sh ${CMAKE_SOURCE_DIR}/cmake/netns-run.sh)
set(PINWATCH_REQUIRE_NETNS ${PINWATCH_NETNS_RUN} --inside)

if(CMAKE_CROSSCOMPILING AND WIN32)
  # The Wine tests run in lanes, one test per lane at a time, each lane with a
  # prefix and a wineserver of its own: side by side in one shared server, now and
  # then a test program that had passed did not end, or hung at its start. The
  # lanes are made ready before the first test, their servers stopped after the last.
  set(lanes "")
  foreach(lane RANGE 1 ${PINWATCH_WINE_LANES})
    if(lanes)
      string(APPEND lanes ",")
    endif()
    string(APPEND lanes "{\"id\": \"${lane}\", \"slots\": 1}")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/wine-lanes.json
    "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"wine_lanes\": [${lanes}]}]}\n")
  add_test(NAME wine_prefix_ready COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --prepare)
  set_tests_properties(wine_prefix_ready PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine_server_stop COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh --stop-all)
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# What a script test puts before a program of this build to run it: the Wine
# runner in the cross build, nothing natively.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(PINWATCH_PROGRAM_RUNNER ${CMAKE_BINARY_DIR}/wine-run.sh)
else()
  set(PINWATCH_PROGRAM_RUNNER "")
endif()

# Properties every test of a program gets.
function(pinwatch_test_properties out timeout)
  set(props TIMEOUT ${timeout} SKIP_RETURN_CODE 77)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    # A crash under Wine starts its debugger, which ends the process with status 0:
    # its report is what tells the crash. Each test takes a lane (see above).
    list(APPEND props FIXTURES_REQUIRED wine RESOURCE_GROUPS wine_lanes:1
      FAIL_REGULAR_EXPRESSION "Unhandled (page fault|exception|illegal instruction)")
  endif()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# The launcher prefix for a program: namespace natively, a check under Wine.
function(pinwatch_test_launcher out network)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    if(network)
      set(${out} ${PINWATCH_REQUIRE_NETNS} ${CMAKE_BINARY_DIR}/wine-run.sh PARENT_SCOPE)
    else()
      set(${out} ${CMAKE_BINARY_DIR}/wine-run.sh PARENT_SCOPE)
    endif()
  elseif(network)
    set(${out} ${PINWATCH_NETNS_RUN} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(pinwatch_add_gtest)
  cmake_parse_arguments(T "NETWORK;WHOLE_UNDER_WINE" "NAME;TIMEOUT;RESOURCE_LOCK;COST"
    "SOURCES;LIBS;LAUNCHER" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} pinwatch_build_flags GTest::gmock GTest::gtest GTest::gtest_main)
  target_precompile_headers(${T_NAME} REUSE_FROM pinwatch_test_headers)
  set_target_properties(${T_NAME} PROPERTIES PINWATCH_TEST_CODE ON)
  if(T_LAUNCHER)
    set(launcher ${T_LAUNCHER})
  else()
    pinwatch_test_launcher(launcher ${T_NETWORK})
  endif()
  if(launcher)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  endif()
  pinwatch_test_properties(props ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_COST)
    list(APPEND props COST ${T_COST})
  endif()
  if(T_WHOLE_UNDER_WINE AND CMAKE_CROSSCOMPILING AND WIN32)
    # The target's launcher (CROSSCOMPILING_EMULATOR) runs it.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES ${props} LABELS ${T_NAME})
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ${props} LABELS ${T_NAME})
  endif()
endfunction()

# pinwatch_add_script_test(NAME <name> COMMAND <cmd...> [NETWORK] [TIMEOUT <s>])
#   Registers a test run by a shell script (integration runs against the simulator).
#   NETWORK tests run in a loopback-only namespace natively, and under Wine only
#   when ctest sits in one.
function(pinwatch_add_script_test)
  cmake_parse_arguments(T "NETWORK" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(prefix "")
  if(T_NETWORK)
    if(CMAKE_CROSSCOMPILING)
      set(prefix ${PINWATCH_REQUIRE_NETNS})
    else()
      set(prefix ${PINWATCH_NETNS_RUN})
    endif()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${prefix} ${T_COMMAND})
  pinwatch_test_properties(props ${T_TIMEOUT})
  set_tests_properties(${T_NAME} PROPERTIES ${props})
endfunction()
