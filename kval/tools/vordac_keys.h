// vordac's key subcommands: keygen, fingerprint, sign, verify.
#pragma once

namespace vordac {

// Runs the subcommand argv[1] when it is one; false (and *status untouched)
// when argv[1] names no subcommand.
bool run_key_command(int argc, char **argv, int *status);

}  // namespace vordac
