// The answer to "continue the earlier, interrupted scan?".
#include <gtest/gtest.h>

#include "app/resume_policy.h"

namespace mendwell {
namespace {

TEST(ResumePolicy, AChoiceMadeInAdvanceAnswersAndAnUnattendedRunContinues) {
  const struct {
    ResumeChoice choice;
    bool person;
    ResumeAction action;
  } cases[] = {
      {ResumeChoice::kResume, true, ResumeAction::kResume},   {ResumeChoice::kResume, false, ResumeAction::kResume},
      {ResumeChoice::kRestart, true, ResumeAction::kRestart}, {ResumeChoice::kRestart, false, ResumeAction::kRestart},
      {ResumeChoice::kAsk, true, ResumeAction::kAskPerson},   {ResumeChoice::kAsk, false, ResumeAction::kResume},
  };
  for (const auto& c : cases) EXPECT_EQ(DecideResume(c.choice, c.person), c.action);

  ResumeChoice choice = ResumeChoice::kResume;
  EXPECT_TRUE(ResumeChoiceOf(false, false, &choice));
  EXPECT_EQ(choice, ResumeChoice::kAsk);
  EXPECT_TRUE(ResumeChoiceOf(false, true, &choice));
  EXPECT_EQ(choice, ResumeChoice::kRestart);
  EXPECT_TRUE(ResumeChoiceOf(true, false, &choice));
  EXPECT_EQ(choice, ResumeChoice::kResume);
  EXPECT_FALSE(ResumeChoiceOf(true, true, &choice));
}

}  // namespace
}  // namespace mendwell
