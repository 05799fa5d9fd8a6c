// The heap of a model's data: every string, text, container, union and
// stream value, reclaimed by a mark-and-sweep collector. Objects are known
// by the address the model uses for them (a string's characters, a text's
// body, the object otherwise), so that any cell, typed or not, can be
// tested for being a reference. Collection runs only at the interpreter's
// safe points, never inside an operation or a driver call.
#pragma once

#include "exec/exec_objects.h"

#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kval::exec {

class Heap {
public:
    Heap() = default;
    ~Heap();
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;

    template <class T, class... A>
    T *make(A &&...args) {
        auto owned = std::make_unique<T>(std::forward<A>(args)...);
        T *o = owned.get();
        objects_.emplace(o->address(), o);
        owned.release();
        allocated_ += o->bytes();
        return o;
    }
    // Strings longer than kMaxStringBytes are refused with the run's error.
    const char *string(std::string_view v) {
        check_string_length(v.size());
        return make<StrObj>(std::string(v))->text.c_str();
    }
    const char *string(std::string &&v) {
        check_string_length(v.size());
        return make<StrObj>(std::move(v))->text.c_str();
    }
    const char *string(const char *v) { return string(std::string_view(v)); }
    // `v` as a string of this heap: itself where it is one already (the
    // heap's strings never change, and whoever keeps it marks it), else a
    // copy; null is the empty string.
    const char *shared_string(const char *v) {
        if (v && find_as<StrObj>(v, Kind::String)) return v;
        return string(v ? v : "");
    }
    TextObj *text(std::string_view v) { return make<TextObj>(v); }

    // The object known by that address, or null.
    Obj *find(const void *address) const {
        auto it = objects_.find(address);
        return it == objects_.end() ? nullptr : it->second;
    }
    template <class T>
    T *find_as(const void *address, Kind k) const {
        Obj *o = find(address);
        return o && o->kind == k ? static_cast<T *>(o) : nullptr;
    }

    // Marks what a cell refers to, if it is a reference at all.
    void mark(const void *address) {
        if (!address) return;
        Obj *o = find(address);
        if (o && !o->marked) {
            o->marked = true;
            work_.push_back(o);
        }
    }
    void mark_cells(const Cell *cells, size_t n) {
        for (size_t i = 0; i < n; ++i) mark(cells[i].p);
    }

    bool due() const { return allocated_ > threshold_; }
    // Frees every object that `roots` (which marks the roots) does not
    // reach.
    void collect(const std::function<void(Heap &)> &roots);
    size_t live_objects() const { return objects_.size(); }

    // Values handed to an extension (NativeInterface 79) stay alive until
    // it releases them.
    void pin(Obj *o) { pinned_.push_back(o); }
    bool unpin(Obj *o);

private:
    std::unordered_map<const void *, Obj *> objects_;
    std::vector<Obj *> work_;
    std::vector<Obj *> pinned_;
    size_t allocated_ = 0;
    size_t threshold_ = size_t(8) << 20;
};

}  // namespace kval::exec
