// Whether a professional scan continues an earlier, interrupted scan of the
// same medium. The scan driver asks its front end; the front end answers by
// this policy and only puts the question itself ("MSG1206") to a person.
#pragma once

namespace mendwell {

// What the user chose before the scan started.
enum class ResumeChoice {
  kAsk,      // nothing chosen: ask when someone can answer
  kResume,   // continue where the earlier scan stopped
  kRestart,  // start afresh (the earlier log is deleted)
};

// The choice given by a resume flag and a restart flag; false when both are
// set.
bool ResumeChoiceOf(bool resume, bool restart, ResumeChoice* choice);

enum class ResumeAction { kResume, kRestart, kAskPerson };

// A choice made in advance answers at once. Otherwise a person is asked
// when one is present; an unattended run continues, so that no work done
// by the interrupted scan is thrown away unasked.
ResumeAction DecideResume(ResumeChoice choice, bool personPresent);

}  // namespace mendwell
