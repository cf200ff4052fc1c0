// The owner of the test programs' precompiled header (cmake/PinwatchTests.cmake):
// compiling this file makes it. The program itself is never run.
