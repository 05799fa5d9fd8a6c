#include "compiler/options.h"

namespace kval::mc {

namespace {

// Splits the text into blank-separated words; quotes ("..." or '...', with
// backslash escapes) keep blanks inside a word and stay part of it.
class Words {
public:
    explicit Words(const char *text) : t_(text) {}
    bool next(std::string &w) {
        w.clear();
        while (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n') ++i_;
        if (!t_[i_]) return false;
        char quote = 0;
        for (; t_[i_]; ++i_) {
            char c = t_[i_];
            if (!quote && (c == ' ' || c == '\t' || c == '\n')) break;
            if (quote && c == '\\' && t_[i_ + 1]) {
                w += c;
                c = t_[++i_];
            } else if (c == quote) {
                quote = 0;
            } else if (!quote && (c == '"' || c == '\'')) {
                quote = c;
            }
            w += c;
        }
        return true;
    }

private:
    const char *t_;
    size_t i_ = 0;
};

// A word without the quotes around it ("a b" or 'a b', backslash escapes
// inside), or the word itself when it is not quoted.
std::string unquoted(const std::string &w) {
    if (w.size() < 2 || (w.front() != '"' && w.front() != '\'') || w.back() != w.front()) return w;
    std::string out;
    for (size_t i = 1; i + 1 < w.size(); ++i) {
        if (w[i] == '\\' && i + 2 < w.size()) ++i;
        out += w[i];
    }
    return out;
}

}  // namespace

std::string parse_options(const char *text, Options &out) {
    out = Options{};
    if (!text) return "";
    Words in(text);
    std::string word;
    while (in.next(word)) {
        if (word == "-s") {
            out.strip = true;
        } else if (word.rfind("-D", 0) == 0) {
            std::string def = word.substr(2);
            if (def.empty() && !in.next(def)) return "option -D needs NAME=VALUE";
            std::vector<ParamValue> vals;
            std::string err = parse_param_text(def, vals);
            if (!err.empty()) return "option -D " + def + ": " + err;
            if (vals.size() != 1) return "option -D takes one NAME=VALUE";
            out.defines.push_back(std::move(vals[0]));
        } else if (word == "-n") {
            std::string name;
            if (!in.next(name)) return "option -n needs a NAME";
            out.source_name = unquoted(name);
            if (out.source_name.empty()) return "option -n needs a NAME";
        } else if (word[0] == '-') {
            return "unknown compiler option '" + word + "'";
        } else {
            // Not quoted: it may be a key or password given in the wrong place.
            return "unknown compiler option (a word that does not begin with '-', not quoted)";
        }
    }
    return "";
}

}  // namespace kval::mc
