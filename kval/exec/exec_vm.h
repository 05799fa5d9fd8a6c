// The interpreter of compiled programs (program/opcodes.h).
#pragma once

#include "exec/exec_run.h"

namespace kval::exec {

class Machine {
public:
    // Runs the main program to its end or to exit(code) (the run's exit
    // code). Failures are thrown as RunError, with the source position and
    // the call stack (at most `max_frames` frames) in the message; a stop
    // or terminate request as RunError with KVAL_RT_STOP and no message.
    static void main(Run &run, int max_frames);

private:
    // Puts the source position of the failing instruction (`pc` of
    // `routine`) and the call stack into the message of a failure.
    static void add_place(RunError &e, const Run &run, uint32_t routine, uint32_t pc, int max_frames);
};

}  // namespace kval::exec
