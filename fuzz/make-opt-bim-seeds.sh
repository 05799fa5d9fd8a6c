#!/usr/bin/env bash
# Remakes the BIM seeds of the optimisation models from their sources in
# the source corpora, with the build's vordac (run inside the toolchain:
# `tools/dev run fuzz/make-opt-bim-seeds.sh build`). The reader fuzzer gets
# every model; the run fuzzer the ones that solve in a few milliseconds.
#   make-opt-bim-seeds.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
vordac=$1/kval/vordac
compile=fuzz/corpus/kval_fuzz_compile run=fuzz/corpus/kval_fuzz_run
reader=(opt_kinds opt_transport opt_lp opt_mip opt_status)
runs=(opt_kinds opt_transport opt_lp opt_mip opt_status opt_nullref)
source_of() { if [ -f "$compile/$1.vd" ]; then echo "$compile/$1.vd"; else echo "$run/$1.vd"; fi; }
for name in "${reader[@]}"; do "$vordac" -o "fuzz/corpus/kval_fuzz_bim/$name.bim" "$(source_of "$name")"; done
for name in "${runs[@]}"; do "$vordac" -o "fuzz/corpus/kval_fuzz_bim_run/$name.bim" "$(source_of "$name")"; done
