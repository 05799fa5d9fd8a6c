// The enumerations shared by configuration and models.
#pragma once

#include "kval.h"

namespace vordapy {

// Stream type flags (combinable).
enum class StreamType : int {
    INPUT = KVAL_STREAM_INPUT,
    OUTPUT = KVAL_STREAM_OUTPUT,
    APPEND = KVAL_STREAM_APPEND,
    ERROR = KVAL_STREAM_ERROR,
    LINBUF = KVAL_STREAM_LINBUF,
};

// Run result codes of a model run.
enum class ExecStatus : int {
    BREAK = KVAL_RT_BREAK,
    ERROR = KVAL_RT_ERROR,
    IOERR = KVAL_RT_IOERR,
    MATHERR = KVAL_RT_MATHERR,
    NIFCT = KVAL_RT_NIFCT,
    NULLREF = KVAL_RT_NULLREF,
    OK = KVAL_RT_OK,
    STOP = KVAL_RT_STOP,
};

}  // namespace vordapy
