#include "compiler/options.h"

#include <sstream>

namespace kval::mc {

std::string parse_options(const char *text, Options &out) {
    out = Options{};
    if (!text) return "";
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "-s") {
            out.strip = true;
        } else if (word.rfind("-D", 0) == 0) {
            std::string def = word.substr(2);
            if (def.empty() && !(in >> def)) return "option -D needs NAME=VALUE";
            std::vector<ParamValue> vals;
            std::string err = parse_param_text(def, vals);
            if (!err.empty()) return "option -D " + def + ": " + err;
            if (vals.size() != 1) return "option -D takes one NAME=VALUE";
            out.defines.push_back(std::move(vals[0]));
        } else {
            return "unknown compiler option '" + word + "'";
        }
    }
    return "";
}

}  // namespace kval::mc
