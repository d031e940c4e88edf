#include "workflow/viewing_conditions.h"

#include <gtest/gtest.h>

#include "support/thrown_message.h"

// Every code the tools list, "none", and the tools' parameter:value forms
// pass; anything else is refused with the codes to choose from, before a
// tool could answer it with its usage text.
TEST(ViewingConditions, KnownCodesAndParameterFormsPassOthersAreNamed) {
  for (const ViewingCondition& condition : ViewingConditions())
    EXPECT_NO_THROW(CheckViewingCondition(condition.code)) << condition.code;
  for (const char* value : {"s:d", "a:40", "w:0.3457:0.3585", "w:0.96:1:0.82", "b:20", "f:1.5"})
    EXPECT_NO_THROW(CheckViewingCondition(value)) << value;
  const std::string codes = "pc, pp, pe, pm, mb, mt, md, jm, jd, tv, pcd, ob, cx, none";
  for (const char* value : {"xx", "", "pp ", "PP", "-cpp", "s:", "q:1", "s:d;rm", "a:1 2"})
    EXPECT_EQ(ThrownMessage([&] { CheckViewingCondition(value); }),
              "Unknown viewing condition '" + std::string(value) + "': one of " + codes)
        << value;
}

TEST(ViewingConditions, NoneGivesNoArgument) {
  EXPECT_EQ(ViewingConditionArguments("-c", "none"), std::vector<std::string>{});
  EXPECT_EQ(ViewingConditionArguments("-d", "pp"), std::vector<std::string>{"-dpp"});
  EXPECT_EQ(ViewingConditionArguments("-c", "s:d"), std::vector<std::string>{"-cs:d"});
}
