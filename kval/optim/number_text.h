// A number as the runtime's messages write it: the shortest text that
// reads back as the same double (1e+15, 0.5, -3).
#pragma once

#include <charconv>
#include <string>

namespace kval::optim {

inline std::string number_text(double v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, ec == std::errc() ? end : buf);
}

}  // namespace kval::optim
