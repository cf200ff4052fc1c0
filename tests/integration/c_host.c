/* A host written in C, linked without the C++ runtime: it loads the module, lets it
 * poll until the first state arrives, and unloads it without Disconnect, as a careless
 * host does. The module must then be gone (a load with RTLD_NOLOAD finds nothing) and
 * call the host no more.
 * Usage: c_host MODULE   (the module's settings file beside it points at a simulator)
 * Exit status 0 when all holds; 1 with a message otherwise. */
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

typedef void (*LogCallback)(void* cookie, const char* text);
typedef int (*SetVariableCallback)(void* cookie, const char* name, const char* value);
typedef void (*OpaqueHostCallback)(void);
typedef void (*SetCallbacksFn)(void* cookie, LogCallback log, OpaqueHostCallback second,
                               OpaqueHostCallback third);
typedef void (*SetSetVariableCallbackFn)(SetVariableCallback callback);
typedef int (*ConnectFn)(void);

static atomic_int calls;
static atomic_int states;

static void Log(void* cookie, const char* text) {
  (void)cookie;
  atomic_fetch_add(&calls, 1);
  fprintf(stderr, "log: %s", text);
}

static int Set(void* cookie, const char* name, const char* value) {
  (void)cookie;
  atomic_fetch_add(&calls, 1);
  if (strcmp(name, "pinwatchState") == 0) {
    atomic_fetch_add(&states, 1);
  }
  fprintf(stderr, "set %s = %s\n", name, value);
  return 0;
}

static void SleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_host MODULE\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "FAIL: dlopen: %s\n", dlerror());
    return 1;
  }
  SetCallbacksFn setCallbacks = NULL;
  SetSetVariableCallbackFn setSet = NULL;
  ConnectFn connect = NULL;
  /* POSIX's way from dlsym's object pointer to a function pointer. */
  *(void**)&setCallbacks = dlsym(module, "SetCallbacks");
  *(void**)&setSet = dlsym(module, "SetSetVariableCallback");
  *(void**)&connect = dlsym(module, "Connect");
  if (setCallbacks == NULL || setSet == NULL || connect == NULL) {
    fprintf(stderr, "FAIL: an export is missing\n");
    return 1;
  }
  setCallbacks(NULL, &Log, NULL, NULL);
  setSet(&Set);
  if (connect() != 0) {
    fprintf(stderr, "FAIL: Connect did not start polling\n");
    return 1;
  }
  for (int i = 0; i < 1000 && atomic_load(&states) == 0; ++i) {
    SleepMs(10);
  }
  if (atomic_load(&states) == 0) {
    fprintf(stderr, "FAIL: no state within 10 s\n");
    return 1;
  }

  dlclose(module); /* no Disconnect */
  const int callsAtUnload = atomic_load(&calls);
  int failed = 0;
  if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != NULL) {
    fprintf(stderr, "FAIL: the module is still loaded after dlclose\n");
    failed = 1;
  }
  /* Long enough for the next passes of a polling thread left running (one every
   * 20 ms) to call the host. */
  SleepMs(1000);
  const int late = atomic_load(&calls) - callsAtUnload;
  if (late != 0) {
    fprintf(stderr, "FAIL: %d host callbacks after dlclose returned\n", late);
    failed = 1;
  }
  if (!failed) {
    printf("unloaded without Disconnect: module gone, no callback afterwards\n");
  }
  return failed;
}
