// A host that calls back into the module from inside its own callbacks, one table of
// cases for both loaders: Pinwatch.so (tests/integration/plugin_reentry_test.cpp) and
// Pinwatch.dll under Wine (tests/wine/wine_reentry_test.cpp). Connect and Disconnect
// from the polling thread (in a set-variable, clear-variable or log callback), a
// second session after one that ended there, the host's Disconnect while the polling
// thread calls Disconnect, Connect nested in a log callback on the host's thread, and
// unloading the module while a callback runs or from inside one. None may hang,
// crash, leave a second polling thread, or call the host after the call that let it
// go has returned.
//
// The cases are in reentry_cases.cpp, compiled into both test programs; each program
// instantiates the tables with the rows its simulator serves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/acting_host.h"
#include "support/module_fixture.h"
#include "support/process_census.h"

namespace pinwatch::test {

// The simulator most cases poll: fixed inputs.
extern const std::vector<std::string> kFixedInputs;

// The module loaded, pointed at a simulator started with `simArgs`, and `acting`
// registered as its host; `threadsBefore` is the count before any polling thread.
// `mayBeAbandoned` and `quickTicks` as in ModuleStart.
template <typename Base>
class ReentryFixture : public ModuleFixture<Base> {
 protected:
  explicit ReentryFixture(std::vector<std::string> simArgs, bool mayBeAbandoned = false,
                          bool quickTicks = false)
      : ModuleFixture<Base>({std::move(simArgs), /*registerHost=*/false, /*seedSettings=*/true,
                             /*moduleName=*/"", mayBeAbandoned, quickTicks}) {}

  void SetUp() override {
    ModuleFixture<Base>::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) {
      return;
    }
    // The test sets the trigger afterwards: registering logs already.
    acting.armed.store(false);
    RegisterActingHost(acting);
    acting.armed.store(true);
    threadsBefore = BaselineThreadCount();
  }

  void RegisterActingHost(ActingHost& which) {
    this->plugin.RegisterHost(&which, &ActingHost::Log, &ActingHost::Set, &ActingHost::Clear);
  }

  ActingHost acting;
  int threadsBefore = 0;
};

class ReentryTest : public ReentryFixture<::testing::Test> {
 protected:
  ReentryTest() : ReentryFixture(kFixedInputs) {}
};

// The host unloads the module while a callback runs: the module may stay behind.
class ReentryUnloadTest : public ReentryFixture<::testing::Test> {
 protected:
  ReentryUnloadTest() : ReentryFixture(kFixedInputs, /*mayBeAbandoned=*/true) {}
};

enum class Call { kConnect, kDisconnect };

// --- Calls from the polling thread ---------------------------------------------------

struct PollingThreadCase {
  const char* name;
  HostEvent::Kind kind;
  const char* trigger;
  Call call;
  std::vector<std::string> simArgs;
  // A row whose trigger comes at link down loads the quick-tick build of the module.
  bool quickTicks = false;
};

void PrintTo(const PollingThreadCase& c, std::ostream* out);

extern const std::vector<PollingThreadCase> kPollingThreadCases;
// The rows whose simulator is started with `simArgs`: a launcher that starts one
// simulator for the whole program serves those only.
std::vector<PollingThreadCase> PollingThreadCasesOn(const std::vector<std::string>& simArgs);

class PollingThreadCallTest : public ReentryFixture<::testing::TestWithParam<PollingThreadCase>> {
 protected:
  PollingThreadCallTest()
      : ReentryFixture(GetParam().simArgs, /*mayBeAbandoned=*/false, GetParam().quickTicks) {}
};

// --- A session after one that ended on the polling thread ----------------------------

// How the second session ends.
enum class SecondEnd { kFromThePollingThread, kFromTheHostsThread };

struct SecondSessionCase {
  const char* name;
  SecondEnd end;
};

void PrintTo(const SecondSessionCase& c, std::ostream* out);

extern const std::vector<SecondSessionCase> kSecondSessionCases;

class SecondSessionTest : public ReentryFixture<::testing::TestWithParam<SecondSessionCase>> {
 protected:
  SecondSessionTest() : ReentryFixture(kFixedInputs) {}
};

// --- Nested calls on the host's thread -----------------------------------------------

struct NestedCase {
  const char* name;
  Call outer;
  const char* trigger;  // a log line of the outer call
  Call nested;
  bool pollingAfter;  // the calls leave one polling thread, or none
};

void PrintTo(const NestedCase& c, std::ostream* out);

extern const std::vector<NestedCase> kNestedCases;

class NestedHostCallTest : public ReentryFixture<::testing::TestWithParam<NestedCase>> {
 protected:
  NestedHostCallTest() : ReentryFixture(kFixedInputs) {}
};

// A row's name as its test's name.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

}  // namespace pinwatch::test
