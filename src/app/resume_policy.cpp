#include "app/resume_policy.h"

namespace mendwell {

bool ResumeChoiceOf(bool resume, bool restart, ResumeChoice* choice) {
  if (resume && restart) return false;
  *choice = resume ? ResumeChoice::kResume : restart ? ResumeChoice::kRestart : ResumeChoice::kAsk;
  return true;
}

ResumeAction DecideResume(ResumeChoice choice, bool personPresent) {
  switch (choice) {
    case ResumeChoice::kResume:
      return ResumeAction::kResume;
    case ResumeChoice::kRestart:
      return ResumeAction::kRestart;
    case ResumeChoice::kAsk:
      break;
  }
  return personPresent ? ResumeAction::kAskPerson : ResumeAction::kResume;
}

}  // namespace mendwell
