// A small writer of JSON text, for what the compiler tells editors (the
// source index, the language's tables). Texts are the source's UTF-8, so
// only quotes, backslashes and control characters need escapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kval::mc {

class JsonText {
public:
    JsonText &begin_object() { return open('{'); }
    JsonText &end_object() { return close('}'); }
    JsonText &begin_array() { return open('['); }
    JsonText &end_array() { return close(']'); }
    // The key of the next value of an object.
    JsonText &key(std::string_view k) {
        separate();
        quote(k);
        out_ += ':';
        after_key_ = true;
        return *this;
    }
    JsonText &value(std::string_view v) { return item([&] { quote(v); }); }
    JsonText &value(const char *v) { return value(std::string_view(v ? v : "")); }
    JsonText &value(int64_t v) { return item([&] { out_ += std::to_string(v); }); }
    JsonText &value(uint32_t v) { return value(static_cast<int64_t>(v)); }
    JsonText &value(int32_t v) { return value(static_cast<int64_t>(v)); }
    JsonText &value(bool v) { return item([&] { out_ += v ? "true" : "false"; }); }
    template <class T>
    JsonText &field(std::string_view k, T v) { return key(k).value(v); }

    const std::string &text() const { return out_; }

private:
    template <class F>
    JsonText &item(F write) {
        separate();
        write();
        first_ = false;
        return *this;
    }
    JsonText &open(char c) {
        separate();
        out_ += c;
        first_ = true;
        return *this;
    }
    JsonText &close(char c) {
        out_ += c;
        first_ = false;
        return *this;
    }
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_) out_ += ',';
    }
    void quote(std::string_view v) {
        out_ += '"';
        for (char c : v) {
            auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out_ += '\\';
                out_ += c;
            } else if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out_ += "\\u00";
                out_ += hex[u >> 4];
                out_ += hex[u & 15];
            } else {
                out_ += c;
            }
        }
        out_ += '"';
    }

    std::string out_;
    bool first_ = true;
    bool after_key_ = false;
};

}  // namespace kval::mc
