// The re-entry cases (support/reentry_cases.h) through Pinwatch.dll under Wine. The
// launcher's one simulator (with-sim.sh) serves fixed inputs: the rows that poll it.
#include "support/reentry_cases.h"

namespace pinwatch::test {

INSTANTIATE_TEST_SUITE_P(CallbackTimesCall, PollingThreadCallTest,
                         ::testing::ValuesIn(PollingThreadCasesOn(kFixedInputs)), RowName());
INSTANTIATE_TEST_SUITE_P(AfterADisconnectFromThePollingThread, SecondSessionTest,
                         ::testing::ValuesIn(kSecondSessionCases), RowName());
INSTANTIATE_TEST_SUITE_P(LogCallbackCalls, NestedHostCallTest, ::testing::ValuesIn(kNestedCases),
                         RowName());

}  // namespace pinwatch::test
