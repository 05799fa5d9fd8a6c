// Runs a piece of work in a child process of its own, so that a library
// that ends the process on a failed assertion or a stray memory access
// (the solver's IIS search does both on some inputs) ends only the child.
// The work's answer comes back as bytes through a pipe.
#pragma once

#include <functional>
#include <string>

namespace kval::optim {

enum class IsolatedResult { Ok, Crashed, TimedOut, CannotStart };

// Forks; the child runs `work` and hands back its bytes, then ends at once
// (no exit handlers, no destructors of the parent's state). The parent
// waits at most `timeout_ms` for the answer and then kills the child.
// The child must only compute: it has one thread, and any lock another
// thread of the parent held at the fork stays held in it (a wait for one,
// or a join of a thread that exists in the parent only, ends with the
// timeout).
IsolatedResult run_isolated(const std::function<std::string()> &work, int timeout_ms, std::string &answer) noexcept;

}  // namespace kval::optim
