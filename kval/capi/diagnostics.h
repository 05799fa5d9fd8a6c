// Messages of the runtime and the compiler outside any run (a failed load,
// a failed compile): to the package-level default error stream, else to
// the process's standard error.
#pragma once

#include <string>

namespace kval {

// A line for the user outside any run: to the package-level default error
// stream (KVALsetdefstream without a model), opened, written and closed for
// the line, else (none set, or it fails) to the process's standard error.
void write_diagnostic(const std::string &text) noexcept;

// A failure message that becomes the last error and a diagnostic
// ("vorda: " and the message), where the runtime reports what its callers
// cannot see otherwise.
void report_error(const std::string &message);

}  // namespace kval
