// The runtime strings made for the str objects of one data block, so that
// a label met again (the elements of a set, then the keys of every array
// indexed by it) is handed over as the runtime string made for it the first
// time: no new string in the model's heap for each key, and the runtime
// finds the set's own string by comparing pointers.
//
// Kept for one driver call only: the runtime collects its heap at safe
// points of the model, never during a driver call, so the strings stay.
// Each str is held while it is in the memo, so that its address cannot be
// taken by another object in the meantime.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vordapy {

class string_memo {
public:
    string_memo() = default;
    ~string_memo() {
        for (const slot &s : slots_) Py_XDECREF(s.object);
    }
    string_memo(const string_memo &) = delete;
    string_memo &operator=(const string_memo &) = delete;

    // The runtime string made for `object` before, or null.
    const char *find(PyObject *object) const {
        if (slots_.empty()) return nullptr;
        for (size_t at = place(object);; at = (at + 1) & (slots_.size() - 1)) {
            const slot &s = slots_[at];
            if (s.object == object) return s.text;
            if (!s.object) return nullptr;
        }
    }

    // Remembers the runtime string made for `object` (not in the memo),
    // while the memo holds fewer than kMaxEntries.
    void add(PyObject *object, const char *text) {
        if (used_ >= kMaxEntries) return;
        if ((used_ + 1) * 4 > slots_.size() * 3) grow();
        slots_[free_slot(object)] = slot{Py_NewRef(object), text};
        ++used_;
    }

private:
    // About 64 MB of slots at most: past that, labels are made anew.
    static constexpr size_t kMaxEntries = size_t(1) << 21;

    struct slot {
        PyObject *object = nullptr;
        const char *text = nullptr;
    };

    size_t place(PyObject *object) const {
        // Objects are 16-byte aligned: the low bits carry nothing.
        uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(object)) >> 4) * 0x9E3779B97F4A7C15ull;
        return size_t(h >> 32) & (slots_.size() - 1);
    }

    // The free slot where `object`, not in the memo, goes.
    size_t free_slot(PyObject *object) const {
        size_t at = place(object);
        while (slots_[at].object) at = (at + 1) & (slots_.size() - 1);
        return at;
    }

    // Twice the slots (64 at first); the entries keep their references.
    void grow() {
        std::vector<slot> previous = std::exchange(slots_, std::vector<slot>(slots_.empty() ? 64 : slots_.size() * 2));
        for (const slot &s : previous)
            if (s.object) slots_[free_slot(s.object)] = s;
    }

    std::vector<slot> slots_;
    size_t used_ = 0;
};

}  // namespace vordapy
