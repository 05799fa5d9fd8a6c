# Helpers shared by tools/run-tests and tools/run-sanitized (sourced; they
# expect $src, the source folder, and $jobs, the parallel jobs).

# with_env NAME=VALUE... COMMAND...: COMMAND (a function of the script too)
# with those variables set.
with_env() {
  local settings=()
  while [[ $1 == *=* ]]; do settings+=("$1"); shift; done
  (export "${settings[@]}"; "$@")
}

clang_build() {  # clang_build DIR CMAKE_ARGS...
  local dir=$1; shift
  CC=clang CXX=clang++ cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORDAPY_WERROR=ON -DPython_EXECUTABLE="$(command -v python3)" "$@" >/dev/null &&
    cmake --build "$dir" -j "$jobs"
}

# Each CTest test has its own time limit (set where it is registered); a
# build without tests is an error, not a pass.
run_ctest() { ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs"; }

# The Python tests have a time limit each (pyproject.toml); without the
# plugin that enforces it a hang would stall the whole run. The whole run
# has one as well, VORDAPY_PYTEST_LIMIT seconds (default 1800), for a hang
# that the plugin cannot end (a wait inside our module that holds the
# interpreter lock): the run is then ended with SIGTERM, on which every
# thread's Python traceback is written out (tests/python/conftest.py), and
# the test that was running is named. A library preloaded for the tests
# (the sanitizer runtime) is preloaded into the interpreter only, not into
# the commands around it.
run_pytest() {  # run_pytest MODULE_DIR PYTEST_ARGS...
  local module=$1; shift
  local limit=${VORDAPY_PYTEST_LIMIT:-1800} preload=${LD_PRELOAD-} progress status
  python3 -c 'import pytest_timeout' || { echo "pytest-timeout is missing: no time limit per test"; return 1; }
  progress=$(LD_PRELOAD='' mktemp)
  LD_PRELOAD='' VORDAPY_TEST_PROGRESS="$progress" PYTHONPATH="$module" timeout --kill-after=30 "$limit" \
    env LD_PRELOAD="$preload" python3 -m pytest -q -p no:cacheprovider "$@" "$src/tests/python"
  status=$?
  if [ $status = 124 ] || [ $status = 137 ]; then
    printf '\nThe Python tests did not end within %s s and were ended; the test running then: %s\n' \
      "$limit" "$(LD_PRELOAD='' cat "$progress")"
  fi
  LD_PRELOAD='' rm -f "$progress"
  return $status
}

# Sanitizer reports name functions and lines only with llvm-symbolizer
# (the toolchain's llvm package); without it they are bare addresses.
use_symbolizer() {
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer) ||
    { echo "llvm-symbolizer is missing: sanitizer reports would not be symbolized"; return 1; }
  export ASAN_SYMBOLIZER_PATH
}
