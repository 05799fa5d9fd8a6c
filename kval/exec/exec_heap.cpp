/*
 * Marks from the pins and the caller's roots through a work list, then sweeps the object table,
 * deleting what stayed unmarked and clearing the marks of the rest.
 */
#include "exec/exec_heap.h"

#include <algorithm>

namespace kval::exec {

Heap::~Heap() {
    for (auto &[address, o] : objects_) delete o;
}

bool Heap::unpin(Obj *o) {
    auto it = std::find(pinned_.begin(), pinned_.end(), o);
    if (it == pinned_.end()) return false;
    // Drops one pin; an object pinned twice needs two calls.
    pinned_.erase(it);
    return true;
}

void Heap::collect(const std::function<void(Heap &)> &roots) {
    work_.clear();
    for (Obj *o : pinned_) mark(o->address());
    roots(*this);
    // The work list, not recursion, follows references: nested lists may
    // be deep.
    while (!work_.empty()) {
        Obj *o = work_.back();
        work_.pop_back();
        o->trace(*this);
    }
    size_t live = 0;
    for (auto it = objects_.begin(); it != objects_.end();) {
        Obj *o = it->second;
        if (o->marked) {
            o->marked = false;
            live += o->bytes();
            ++it;
        } else {
            it = objects_.erase(it);
            delete o;
        }
    }
    // Sizes are measured afresh, since objects grow after make(). 10 MiB live sets the next
    // threshold to 20 MiB, 3 MiB to the minimum of 8.
    allocated_ = live;
    threshold_ = std::max(size_t(8) << 20, live * 2);
}

}  // namespace kval::exec
