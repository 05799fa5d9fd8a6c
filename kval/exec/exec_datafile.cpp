#include "exec/exec_datafile.h"

#include "exec/exec_values.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace kval::exec {

namespace {

// ---- writing ------------------------------------------------------------------

std::string label_text(const std::string &label) {
    bool plain = !label.empty();
    for (char c : label) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.');
    return plain ? label : quoted_string(label);
}

class Writer {
public:
    Writer(Run &run) : p_(run.program()), h_(run.heap()), d_(run.data()) {}

    std::string value(uint32_t type, Cell v) {
        const TypeDesc &t = p_.types[type];
        switch (t.structure()) {
        case KVAL_STRUCT_SET: {
            auto *s = h_.find_as<SetObj>(v.p, Kind::Set);
            if (!s) return "{}";
            if (s->range) return std::to_string(s->lo) + ".." + std::to_string(s->hi);
            if (s->compound()) return members(*s);
            std::string out = "{";
            for (size_t i = 0; i < s->elems.size(); ++i) out += (i ? ", " : "") + scalar(s->base, s->elems[i]);
            return out + "}";
        }
        case KVAL_STRUCT_LIST: {
            auto *l = h_.find_as<ListObj>(v.p, Kind::List);
            std::string out = "[";
            for (size_t i = 0; l && i < l->items.size(); ++i) out += (i ? ", " : "") + value(t.elem, l->items[i]);
            return out + "]";
        }
        case KVAL_STRUCT_ARRAY: return array(h_.find_as<ArrayObj>(v.p, Kind::Array));
        case KVAL_STRUCT_UNION: {
            auto *u = h_.find_as<UnionObj>(v.p, Kind::Union);
            if (!u) fail_null("the union value is undefined");
            return scalar(u->base, u->value);
        }
        default: return scalar(t.base(), v);
        }
    }

private:
    std::string scalar(int32_t base, Cell v) {
        if (base == KVAL_BASE_STRING) return quoted_string(str_of(v));
        if (base == KVAL_BASE_TEXT) {
            auto *t = h_.find_as<TextObj>(v.p, Kind::Text);
            return quoted_string(t ? t->c_str() : "");
        }
        // A variable is written as its solution value, a constraint as its
        // activity: the reals they are read as.
        if (base == KVAL_BASE_DECISION || base == KVAL_BASE_CONSTRAINT)
            return format_real(*static_cast<const double *>(d_.exported(base, v).p));
        if (base > KVAL_BASE_LAST_BASIC) fail_io("a value of this type cannot be written as data");
        return value_text(base, v);
    }
    // A compound set as {(a, b), ...}, its members in order.
    std::string members(const SetObj &s) {
        std::string out = "{";
        for (int32_t m = 1; m <= s.members(); ++m) {
            out += m > 1 ? ", (" : "(";
            const int32_t *row = s.member(m);
            for (int32_t d = 0; d < s.arity; ++d) {
                Cell v;
                s.parts[size_t(d)]->at(row[d], v);
                out += (d ? ", " : "") + scalar(s.parts[size_t(d)]->base, v);
            }
            out += ")";
        }
        return out + "}";
    }
    std::string array(ArrayObj *a) {
        std::string out = "[";
        if (!a) return out + "]";
        std::vector<int32_t> pos(a->sets.size());
        bool first = true;
        for (bool more = a->first_entry(pos.data()); more; more = a->next_entry(pos.data())) {
            Cell *e = a->entry(pos.data(), false);
            if (!e) continue;
            out += first ? "(" : ", (";
            first = false;
            for (size_t d = 0; d < pos.size(); ++d) {
                Cell key;
                a->sets[d]->at(pos[d], key);
                out += (d ? ", " : "") + scalar(a->sets[d]->base, key);
            }
            out += ") " + scalar(a->base, *e);
        }
        return out + "]";
    }

    const Program &p_;
    Heap &h_;
    const ModelData &d_;
};

// ---- reading ------------------------------------------------------------------

// A parsed value: 'n' number, 's' string, 'w' word (true, false),
// '{' set, '[' list, 'r' range (items: lo, hi), 'e' array entry (key: the
// index values, items[0]: the value).
struct Node {
    // For 'n' the text stays as it was written and is converted when the target type is known, so
    // that 5 can fill an integer or a real.
    char kind = 'n';
    std::string text;
    std::vector<Node> items, key;
};

// Values nest at most this deep, as source expressions do: parsing (and
// later filling and freeing the nodes) recurses once per level, and a
// damaged or hostile block must not exhaust the stack.
constexpr int kMaxDataNesting = 200;

// Parses the block's text as it is read from the stream, so that input
// that never ends (a device, a stream that keeps giving data) is taken
// piece by piece: it fails as soon as it does not fit, ends at the string
// limit, or ends when the run is stopped, and is never gathered whole.
class Parser {
public:
    explicit Parser(Stream &s) : s_(s) {}

    bool at_end() {
        skip();
        return peek() < 0;
    }
    std::string label() {
        skip();
        std::string l = peek() == '"' ? string() : word();
        if (l.empty()) bad("a label expected");
        expect(':');
        return l;
    }
    Node value() {
        Nest nest(*this);
        skip();
        Node n;
        int c = peek();
        if (c == '"') {
            n.kind = 's';
            n.text = string();
        } else if (c == '{' || c == '[') {
            n.kind = char(c);
            take();
            char close = c == '{' ? '}' : ']';
            skip();
            if (peek() == close) {
                take();
                return n;
            }
            for (;;) {
                skip();
                n.items.push_back(peek() != '(' ? value() : c == '[' ? entry() : tuple());
                skip();
                if (peek() == close) break;
                expect(',');
            }
            take();
        } else {
            n.text = word();
            if (n.text.empty()) bad("a value expected");
            n.kind = n.text == "true" || n.text == "false" ? 'w' : 'n';
            skip();
            if (n.kind == 'n' && at_range_dots()) {
                take();
                take();
                Node lo = n;
                n = Node();
                n.kind = 'r';
                n.items.push_back(lo);
                n.items.push_back(value());
            }
        }
        return n;
    }
    [[noreturn]] void bad(const std::string &what) {
        fail_io("bad data in '" + s_.name() + "' (line " + std::to_string(line_) + "): " + what);
    }

private:
    // Counts one level of nesting while a value or an entry is parsed.
    class Nest {
    public:
        // Values and entries each count one level: in [(1) 5] the list is level 1, the entry 2,
        // and the 1 and the 5 are level 3 each. Level 200 is accepted, level 201 fails.
        explicit Nest(Parser &p) : p_(p) {
            if (++p_.depth_ > kMaxDataNesting) p_.bad("nesting too deep");
        }
        ~Nest() { --p_.depth_; }
        Nest(const Nest &) = delete;
        Nest &operator=(const Nest &) = delete;

    private:
        Parser &p_;
    };

    int peek() { return s_.peek(); }
    // The next byte, counted into the line number.
    int take() {
        int c = s_.get();
        if (c == '\n') ++line_;
        return c;
    }
    bool at_range_dots() { return peek() == '.' && s_.peek_at(1) == '.'; }
    void skip() {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) take();
    }
    void expect(char c) {
        skip();
        if (peek() != c) bad(std::string("'") + c + "' expected");
        take();
    }
    std::string word() {
        std::string w;
        for (int c = peek(); c >= 0 && (std::isalnum(c) || c == '_' || c == '-' || c == '+' ||
                                        (c == '.' && !at_range_dots()));
             c = peek()) {
            if (w.size() == kMaxStringBytes) bad("a word of more than 2^26 bytes");
            w += char(take());
        }
        return w;
    }
    std::string string() {
        take();  // the opening quote
        std::string out;
        for (;;) {
            // Plain bytes go in runs; quotes, escapes and line ends one by one.
            if (!s_.read_until_any("\"\\\n", kMaxStringBytes, out)) fail_error(kStringTooLong);
            int c = take();
            if (c < 0) bad("unterminated string");
            if (c == '"') return out;
            if (c == '\\') {
                c = take();
                if (c < 0) bad("unterminated string");
                c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            }
            check_string_length(out.size() + 1);
            out += char(c);
        }
    }
    // '(' value {',' value} ')': the index values of an array entry, or a
    // member of a compound set (kind 't').
    Node tuple() {
        Nest nest(*this);
        Node n;
        n.kind = 't';
        take();  // '('
        for (;;) {
            n.key.push_back(value());
            skip();
            if (peek() == ')') break;
            expect(',');
        }
        take();
        return n;
    }
    Node entry() {
        Node n = tuple();
        n.kind = 'e';
        n.items.push_back(value());
        return n;
    }

    Stream &s_;
    size_t line_ = 1;
    int depth_ = 0;
};

class Reader {
public:
    Reader(Run &run, Parser &parser, std::vector<SetObj *> growing)
        : d_(run.data()), p_(run.program()), h_(run.heap()), parser_(parser), growing_(std::move(growing)) {}

    // Fills the entity `g` from the node.
    void entity(uint32_t g, const Node &n) {
        uint32_t type = p_.globals[g].type;
        Cell &c = d_.globals()[g];
        if (p_.types[type].structure() == KVAL_STRUCT_SCALAR && p_.types[type].base() == KVAL_BASE_TEXT) {
            c = cell_ptr(h_.text(string_of(n))->address());
            return;
        }
        fill(type, c, n);
    }

private:
    void fill(uint32_t type, Cell &c, const Node &n) {
        const TypeDesc &t = p_.types[type];
        switch (t.structure()) {
        case KVAL_STRUCT_SET: {
            auto *s = static_cast<SetObj *>(c.p);
            if (s->range) {
                if (n.kind != 'r') parser_.bad("a range lo..hi expected");
                s->set_range(scalar(KVAL_BASE_INTEGER, n.items[0]).i, scalar(KVAL_BASE_INTEGER, n.items[1]).i);
                return;
            }
            if (n.kind != '{') parser_.bad("a set {...} expected");
            if (s->compound()) return add_members(*s, n);
            for (const Node &v : n.items) {
                if (v.kind == 't') parser_.bad("a value expected, not a tuple (the set is not compound)");
                s->add(h_, scalar(s->base, v));
            }
            return;
        }
        case KVAL_STRUCT_LIST: {
            auto *l = static_cast<ListObj *>(c.p);
            if (n.kind != '[') parser_.bad("a list [...] expected");
            for (const Node &v : n.items) {
                Cell item;
                if (p_.types[l->elem_type].structure() == KVAL_STRUCT_SCALAR) {
                    item = element(l->elem_type, v);
                } else {
                    item = d_.new_container(l->elem_type);
                    fill(l->elem_type, item, v);
                }
                l->items.push_back(item);
            }
            return;
        }
        case KVAL_STRUCT_ARRAY: {
            auto *a = static_cast<ArrayObj *>(c.p);
            if (n.kind != '[') parser_.bad("an array [(index) value, ...] expected");
            std::vector<int32_t> pos(a->sets.size());
            for (const Node &e : n.items) {
                if (e.kind != 'e' || e.key.size() != a->sets.size()) parser_.bad("an array entry (index) value expected");
                for (size_t k = 0; k < pos.size(); ++k) pos[k] = position(a->sets[k], e.key[k]);
                Cell *to = a->entry(pos.data(), true);
                if (!to) parser_.bad("an index outside the index sets");
                *to = a->base == KVAL_BASE_TEXT ? cell_ptr(h_.text(string_of(e.items[0]))->address())
                                                : scalar(a->base, e.items[0]);
                a->note_given(to);
            }
            return;
        }
        case KVAL_STRUCT_UNION: parser_.bad("a union cannot be read from data");
        default: c = element(type, n);
        }
    }

    void add_members(SetObj &s, const Node &n) {
        std::vector<Cell> values(static_cast<size_t>(s.arity));
        for (const Node &m : n.items) {
            if (m.kind != 't' || m.key.size() != size_t(s.arity))
                parser_.bad("a member (a, b, ...) of " + std::to_string(s.arity) + " values expected");
            for (int32_t d = 0; d < s.arity; ++d) values[size_t(d)] = scalar(s.parts[size_t(d)]->base, m.key[size_t(d)]);
            s.add_values(h_, values.data());
        }
    }

    // Texts are made here because scalar() refuses them; each one read becomes a new object.
    Cell element(uint32_t type, const Node &n) {
        int32_t base = p_.types[type].base();
        if (base == KVAL_BASE_TEXT) return cell_ptr(h_.text(string_of(n))->address());
        return scalar(base, n);
    }

    // With S and an array over S in the same block, the data may give the array before S: an index
    // value not yet in S is then added to it. For a set outside the block, or a range, an unknown
    // index value is an error.
    int32_t position(SetObj *s, const Node &n) {
        Cell v = scalar(s->base, n);
        int32_t pos = 0;
        if (s->find(v, pos)) return pos;
        bool grows = std::find(growing_.begin(), growing_.end(), s) != growing_.end();
        if (!grows || s->range) parser_.bad("index value " + value_text(s->base, v) + " is not in its index set");
        return s->add(h_, v);
    }

    std::string string_of(const Node &n) {
        if (n.kind != 's') parser_.bad("a string \"...\" expected");
        return n.text;
    }

    Cell scalar(int32_t base, const Node &n) {
        // strtoll() reports overflow through errno but does not clear it on success, so an old
        // ERANGE would otherwise reject a good number.
        errno = 0;
        char *end = nullptr;
        switch (base) {
        case KVAL_BASE_INTEGER: {
            long long v = n.kind == 'n' ? std::strtoll(n.text.c_str(), &end, 10) : 0;
            // The kind must be tested first, since end is still null when no conversion took
            // place. Testing *end refuses leftovers: 12a and 1.5 are no integers. 2147483648 fits
            // a long long but fails the 32-bit bounds.
            if (n.kind != 'n' || *end || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
                parser_.bad("an integer expected, not '" + n.text + "'");
            return cell_int(int32_t(v));
        }
        case KVAL_BASE_REAL: {
            double v = n.kind == 'n' ? std::strtod(n.text.c_str(), &end) : 0;
            // Whole numbers such as 5 are accepted as reals, although 5.0 is not accepted as an
            // integer.
            if (n.kind != 'n' || *end) parser_.bad("a real expected, not '" + n.text + "'");
            return cell_real(v);
        }
        case KVAL_BASE_BOOLEAN:
            // Numbers do not stand in for booleans: 1 and 0 are refused.
            if (n.kind != 'w') parser_.bad("true or false expected, not '" + n.text + "'");
            return cell_int(n.text == "true");
        case KVAL_BASE_STRING: return cell_ptr(h_.string(string_of(n)));
        default: parser_.bad("a value of this type cannot be read from data");
        }
    }

    ModelData &d_;
    const Program &p_;
    Heap &h_;
    Parser &parser_;
    std::vector<SetObj *> growing_;
};

}  // namespace

// Writes the labels in the block's order, one after another, so when a value cannot be written the
// lines before it have already gone to the stream.
void write_block_text(Run &run, Stream &s, const InitBlock &block) {
    Writer w(run);
    const Program &p = run.program();
    for (const InitLabel &l : block.labels)
        s.write(label_text(l.label) + ": " + w.value(p.globals[l.global].type, run.data().globals()[l.global]) + "\n");
}

// Labels missing from the data leave their entities as they are. A label that occurs twice in the
// data is applied twice, which for a list appends both values.
void read_block_text(Run &run, Stream &s, const InitBlock &block) {
    Parser parser(s);
    std::map<std::string, uint32_t> wanted;
    std::vector<SetObj *> growing;
    const Program &p = run.program();
    // The whole block is gathered before any data is read, because position() must know the
    // growing sets even when an array's data comes before that of its index set.
    for (const InitLabel &l : block.labels) {
        wanted[l.label] = l.global;
        if (p.types[p.globals[l.global].type].structure() == KVAL_STRUCT_SET)
            growing.push_back(static_cast<SetObj *>(run.data().globals()[l.global].p));
    }
    Reader reader(run, parser, growing);
    while (!parser.at_end()) {
        std::string label = parser.label();
        // The value is parsed completely before the label is looked up: an unwanted one has to be
        // passed over anyway, and a syntax error leaves the current entity untouched. Entities
        // filled earlier keep their new values.
        Node value = parser.value();
        auto it = wanted.find(label);
        if (it != wanted.end()) reader.entity(it->second, value);
    }
}

}  // namespace kval::exec
