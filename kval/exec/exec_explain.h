// What a solve's outcome is explained by, for the model's author: the
// entry whose NaN or infinite value, or value beyond the solver's range,
// made the problem not valid, named as
// the model names it (`dist["seattle","chicago"] is nan in
// supply(seattle)`). The problem keeps the text as the explanation of its
// last solve; the run's error stream gets it as a warning.
#pragma once

#include <string>

namespace kval::exec {

class Run;

// After a solve: when the problem was not valid, explains why to the
// problem and to the error stream, with `place` (the solve statement's
// source position) in front; when the solve is doubtful, warns with the
// problem's explanation (the worst violation of the solver's point).
void explain_solve(Run &run, const std::string &place);

}  // namespace kval::exec
