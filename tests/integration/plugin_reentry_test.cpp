// The re-entry cases (support/reentry_cases.h) through Pinwatch.so, each row against
// a pe08-sim of its own started with the row's arguments: every row.
#include "support/reentry_cases.h"

namespace pinwatch::test {

INSTANTIATE_TEST_SUITE_P(CallbackTimesCall, PollingThreadCallTest,
                         ::testing::ValuesIn(kPollingThreadCases), RowName());
INSTANTIATE_TEST_SUITE_P(AfterADisconnectFromThePollingThread, SecondSessionTest,
                         ::testing::ValuesIn(kSecondSessionCases), RowName());
INSTANTIATE_TEST_SUITE_P(LogCallbackCalls, NestedHostCallTest, ::testing::ValuesIn(kNestedCases),
                         RowName());

}  // namespace pinwatch::test
