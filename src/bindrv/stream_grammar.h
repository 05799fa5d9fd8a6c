// The grammar of a stream above its tokens, stated once: the writer
// (py_writer.cpp) produces it and the reader (py_reader.cpp) accepts it, and
// each of their put and parse functions names the rule it implements. Token
// and control names as in bindrv.h; a scalar is any token that is not a
// control (INT, LONG, REAL, STRING, BOOL).
//
//   stream := entry*                         the end of input only between entries
//   entry  := LABEL STRING value
//   value  := scalar
//           | OPENLST list
//           | NONE                           (read only) None
//   list   := CLOSELST                       an empty list, read as an empty set
//           | scalar+ CLOSELST               a plain list, read as a set
//           | OPENNDX index group* CLOSELST  an indexed list, read as a dict
//   index  := scalar* CLOSENDX               one part is the key, any other number a tuple
//   group  := OPENNDX index                  sets the key of the next value
//           | scalar                         a value at the key, which moves to its successor
//           | NONE                           (read only) None as such a value
//           | SKIP                           (read only) any other control but CLOSELST: the key moves on
//
// Successor of a key: an integer plus 1; a tuple whose last part is an
// integer, with that part plus 1; any other key itself. Lists nest one level
// only, so the reader's recursion depth is bounded.
#pragma once

#include <cstdint>

namespace vordapy::binary {

// Positions in a sequence or an array count from 1 in the stream.
constexpr int64_t kFirstPosition = 1;

}  // namespace vordapy::binary
