// The calling convention of every export and host callback: the operating system
// API's convention on 32-bit Windows (stdcall), the platform default elsewhere.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define PINWATCH_CALL __stdcall
#else
#define PINWATCH_CALL
#endif

// Marks the module's exported functions. On Windows the .def file names the exports
// (and keeps them undecorated), so nothing is added there.
#if defined(_WIN32)
#define PINWATCH_EXPORT
#else
#define PINWATCH_EXPORT __attribute__((visibility("default")))
#endif
