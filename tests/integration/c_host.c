/* A host written in C, linked without the C++ runtime: it loads the module, lets it
 * poll until the first state arrives, and unloads it without Disconnect, as a careless
 * host does. The module must then be gone (a load with RTLD_NOLOAD finds nothing) and
 * call the host no more.
 * With "held", the first state's set-variable callback holds the polling thread past
 * the unload's 5 s bound: the unload pins the module where the kernel seals, and the
 * thread returns into it and ends there, with the C++ runtime the module brought
 * still at hand; elsewhere the unload waits for the callback. The process lives on.
 * Usage: c_host MODULE [held]   (the module's settings file beside it points at a
 * simulator)
 * Exit status 0 when all holds; 1 with a message otherwise. */
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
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
static atomic_int holding;     /* the next state's callback holds the thread */
static atomic_int held;        /* ... and holds it now */
static atomic_int letGo;       /* the unload has returned */
static atomic_int heldReturns; /* the held callback is on its way back */

static void SleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

/* LeakSanitizer's switch, present only in its builds. */
extern void __lsan_disable(void) __attribute__((weak));

static void* Nothing(void* argument) { return argument; }

/* Threads of this process now. */
static int ThreadCount(void) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks != NULL) {
    for (struct dirent* entry = readdir(tasks); entry != NULL; entry = readdir(tasks)) {
      count += entry->d_name[0] != '.';
    }
    closedir(tasks);
  }
  return count;
}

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
  if (strcmp(name, "pinwatchState") == 0 && atomic_exchange(&holding, 0)) {
    atomic_store(&held, 1);
    /* Until the unload has returned, or past its 5 s bound on its own: where the
     * module cannot be pinned, the unload waits for this very callback. */
    for (int i = 0; i < 8000 && !atomic_load(&letGo); ++i) {
      SleepMs(1);
    }
    atomic_store(&heldReturns, 1);
  }
  return 0;
}

int main(int argc, char** argv) {
  const int holds = argc == 3 && strcmp(argv[2], "held") == 0;
  if (argc != 2 && !holds) {
    fprintf(stderr, "usage: c_host MODULE [held]\n");
    return 2;
  }
  /* A sanitizer's helper thread starts with the process's first new thread: this
   * one, not the polling thread, so that the count below holds it already. */
  pthread_t warmUp;
  if (pthread_create(&warmUp, NULL, &Nothing, NULL) == 0) {
    pthread_join(warmUp, NULL);
  }
  const int threadsBefore = ThreadCount();
  atomic_store(&holding, holds);
  if (holds && &__lsan_disable != NULL) {
    /* A pinned module stays behind for good, with what it allocated, where the
     * loader no longer lists it: a leak check would report it. */
    __lsan_disable();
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
  if (atomic_load(&states) == 0 || (holds && !atomic_load(&held))) {
    fprintf(stderr, "FAIL: no state within 10 s\n");
    return 1;
  }

  dlclose(module); /* no Disconnect */
  const int callsAtUnload = atomic_load(&calls);
  const int returnedBeforeUnload = atomic_load(&heldReturns);
  atomic_store(&letGo, 1);
  int failed = 0;
  if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != NULL) {
    fprintf(stderr, "FAIL: the module is still loaded after dlclose\n");
    failed = 1;
  }
  /* Long enough for the next passes of a polling thread left running (one every
   * 20 ms) to call the host, and for a held thread to return and end. */
  SleepMs(1000);
  const int late = atomic_load(&calls) - callsAtUnload;
  if (late != 0) {
    fprintf(stderr, "FAIL: %d host callbacks after dlclose returned\n", late);
    failed = 1;
  }
  if (holds) {
    if (!atomic_load(&heldReturns)) {
      fprintf(stderr, "FAIL: the held callback did not return\n");
      failed = 1;
    }
    for (int i = 0; i < 1000 && ThreadCount() != threadsBefore; ++i) {
      SleepMs(10);
    }
    if (ThreadCount() != threadsBefore) {
      fprintf(stderr, "FAIL: %d threads, %d before Connect\n", ThreadCount(), threadsBefore);
      failed = 1;
    }
  }
  if (!failed && holds) {
    printf(
        "unloaded during a held callback (%s): the thread returned and ended, "
        "no callback afterwards\n",
        returnedBeforeUnload ? "waited for" : "pinned");
  } else if (!failed) {
    printf("unloaded without Disconnect: module gone, no callback afterwards\n");
  }
  return failed;
}
