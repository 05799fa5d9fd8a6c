// Data blocks as text, for streams whose driver does not take blocks
// itself (files, "mem:" blocks, drivers that leave the init bit set):
//   label: value
// one entry per line. Values: integers, reals and booleans as write()
// gives them; strings and texts in double quotes with backslash escapes;
// sets {v, w}; ranges lo..hi; lists [v, w]; arrays [(i, j) v, (k, l) w]
// with the index values of each true entry.
#pragma once

#include "exec/exec_run.h"

namespace kval::exec {

void write_block_text(Run &run, Stream &s, const InitBlock &block);
// Reads the entries of the block's labels; labels the text does not have
// keep their values. Malformed text or a value that does not fit its
// entity is an I/O error.
void read_block_text(Run &run, Stream &s, const InitBlock &block);

}  // namespace kval::exec
