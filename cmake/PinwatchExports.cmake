# The module's exports are listed once, in PINWATCH_FOR_EACH_EXPORT of
# include/pinwatch/plugin_api.h. The .def file of the Windows module and the
# version script of the native one are written from that list, and check-dll.cmake
# reads it to compare the built DLL's export table; usable in script mode too.

# Sets OUT to the names of PINWATCH_FOR_EACH_EXPORT in HEADER, in the list's order.
function(pinwatch_read_export_names header out)
  file(READ "${header}" text)
  # The macro's body: the #define line and every line a backslash continues.
  string(REGEX MATCH "#define PINWATCH_FOR_EACH_EXPORT\\(X\\)([^\n]*\\\\\n)*[^\n]*" body "${text}")
  if(body STREQUAL "")
    message(FATAL_ERROR "${header} defines no PINWATCH_FOR_EACH_EXPORT")
  endif()
  string(REGEX MATCHALL "X\\([A-Za-z_][A-Za-z0-9_]*\\)" entries "${body}")
  list(TRANSFORM entries REPLACE "^X\\((.*)\\)$" "\\1")
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()
