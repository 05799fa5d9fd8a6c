// The diagnostics of the runtime and the compiler outside any run.
#include "capi/diagnostics.h"

#include "exec/exec_native.h"
#include "exec/exec_streams.h"
#include "runtime/boundary.h"
#include "runtime/extensions.h"
#include "runtime/settings.h"

#include <cstdio>

namespace kval {

namespace {

// Writes one line to the named stream: opened, written and closed for this
// line, with the driver given no execution context (there is no run). The
// drivers of extensions not initialised yet become known first, since a
// compile or load may come before any run. No runtime lock is held here:
// a driver may take locks of its own (an interpreter's, for instance).
bool write_line_to(const settings::DefaultStream &d, const std::string &line) noexcept {
    try {
        extensions::initialise_pending(exec::native_interface());
        exec::OpenMode mode = d.flags & KVAL_STREAM_APPEND ? exec::OpenMode::Append : exec::OpenMode::Write;
        std::unique_ptr<exec::Stream> s = exec::open_stream(nullptr, *d.name, mode, false);
        s->write(line);
        s->close();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void write_diagnostic(const std::string &text) noexcept {
    try {
        std::string line = text;
        if (line.empty() || line.back() != '\n') line += '\n';
        settings::DefaultStream d = settings::package_stream(settings::StreamKind::Error);
        if (d.name && write_line_to(d, line)) return;
        std::fputs(line.c_str(), stderr);
    } catch (...) {
        std::fputs(text.c_str(), stderr);
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

void report_error(const std::string &message) {
    set_last_error(message);
    write_diagnostic("vorda: " + message);
}

}  // namespace kval
