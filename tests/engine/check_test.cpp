#include <gtest/gtest.h>

#include <string>

#include "engine/check.h"

#if defined(KIRNA_CHECKS)
// A false invariant ends the process and names the place and the condition.
TEST(InvariantCheckDeathTest, AFalseConditionAbortsNamingFileLineAndCondition) {
  int slots = 3;
  EXPECT_DEATH(brel_assert(slots < 2), "check_test\\.cpp:[0-9]+: invariant failed: slots < 2");
  brel_assert(slots == 3);  // a true one passes
}
#else
// Builds without checks never evaluate the condition.
TEST(InvariantCheck, ConditionsAreNotEvaluatedWithoutChecks) {
  int evaluated = 0;
  brel_assert(++evaluated == 0);
  EXPECT_EQ(evaluated, 0);
}
#endif
