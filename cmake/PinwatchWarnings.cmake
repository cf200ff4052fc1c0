# pinwatch_build_flags: the one INTERFACE target that carries the project's
# warnings, sanitizer, fuzzer and platform link flags. Every target of the project
# links it, so a flag is set here once and nowhere else. Whether warnings are errors
# is CMake's own CMAKE_COMPILE_WARNING_AS_ERROR (CMakePresets.json).
add_library(pinwatch_build_flags INTERFACE)
target_compile_options(pinwatch_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
# A shared object with a STB_GNU_UNIQUE symbol (gcc gives the statics of some
# standard library templates that binding) is never unloaded by glibc: dlclose would
# leave the module mapped and its polling thread running behind the host's back.
target_compile_options(pinwatch_build_flags INTERFACE
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>,$<NOT:$<PLATFORM_ID:Windows>>>:-fno-gnu-unique>)

if(PINWATCH_SANITIZE STREQUAL "address")
  target_compile_options(pinwatch_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(pinwatch_build_flags INTERFACE -fsanitize=address,undefined)
elseif(PINWATCH_SANITIZE STREQUAL "thread")
  target_compile_options(pinwatch_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(pinwatch_build_flags INTERFACE -fsanitize=thread)
elseif(NOT PINWATCH_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PINWATCH_SANITIZE must be address, thread or empty")
endif()
if(NOT PINWATCH_SANITIZE STREQUAL "")
  # A sanitizer's report needs the line tables only; full debug information took
  # about a tenth of these builds' time. (It comes after CMake's -g, so it wins.)
  target_compile_options(pinwatch_build_flags INTERFACE $<$<CONFIG:Debug>:-g1>)
endif()

# The coverage builds (scripts/coverage.sh). Natively the polling thread counts
# beside the test's own, so the counters are updated atomically; under Wine the
# counts are written to absolute paths that GCOV_PREFIX maps to the build tree.
if(PINWATCH_COVERAGE)
  target_compile_options(pinwatch_build_flags INTERFACE --coverage
    $<IF:$<PLATFORM_ID:Windows>,-fprofile-abs-path,-fprofile-update=atomic>)
  target_link_options(pinwatch_build_flags INTERFACE --coverage)
endif()

# The fuzz build instruments everything for libFuzzer; only the fuzz targets link
# the fuzzer's main.
if(PINWATCH_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (use the fuzz preset)")
  endif()
  target_compile_options(pinwatch_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(pinwatch_build_flags INTERFACE -fsanitize=address,undefined)
endif()

if(WIN32)
  # The one place where the Windows headers are tamed.
  target_compile_definitions(pinwatch_build_flags INTERFACE
    NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
  # Nothing the host folder may lack: libgcc, libstdc++ and winpthread go in
  # statically. Release files carry no symbol tables.
  target_link_options(pinwatch_build_flags INTERFACE
    -static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
  # Release files are built for size: each function and object in a section of its
  # own, so that the linker drops whatever nothing refers to (bench/README.md has
  # the figures).
  target_compile_options(pinwatch_build_flags INTERFACE
    "$<$<CONFIG:Release>:-Os;-ffunction-sections;-fdata-sections>")
  # The tests' own code (targets with PINWATCH_TEST_CODE set) is not optimised:
  # that took a third of its compile time and changes nothing it checks; the code
  # under test comes from the module's libraries, built as for the DLL.
  target_compile_options(pinwatch_build_flags INTERFACE
    "$<$<AND:$<CONFIG:Release>,$<BOOL:$<TARGET_PROPERTY:PINWATCH_TEST_CODE>>>:-O0>")
  target_link_options(pinwatch_build_flags INTERFACE $<$<CONFIG:Release>:-Wl,--gc-sections>)
endif()
