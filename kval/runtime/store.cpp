#include "runtime/store.h"

namespace kval {

void Model::set_default_stream(settings::StreamKind kind, settings::DefaultStream s) {
    std::lock_guard lock(mu_);
    streams_[static_cast<int>(kind)] = std::move(s);
}

settings::DefaultStream Model::default_stream(settings::StreamKind kind) const {
    {
        std::lock_guard lock(mu_);
        const auto &own = streams_[static_cast<int>(kind)];
        if (own && own->name) return *own;
    }
    return settings::package_stream(kind);
}

void Model::reset() {
    // A model holds no data besides its program until it runs, so the state
    // after loading is the only one to return to. Default streams are
    // settings, not data, and stay as they are.
}

ModelStore &ModelStore::the() {
    static ModelStore s;
    return s;
}

std::shared_ptr<Model> ModelStore::add(std::shared_ptr<const LoadedProgram> prog, std::string intname) {
    std::lock_guard lock(mu_);
    if (next_number_ == INT32_MAX) return nullptr;
    auto m = std::make_shared<Model>(std::move(prog), next_number_++, std::move(intname));
    by_handle_[m.get()] = m;
    by_number_[m->number()] = m.get();
    return m;
}

std::shared_ptr<Model> ModelStore::find(KVALmodel handle) const {
    if (!handle) return nullptr;
    std::lock_guard lock(mu_);
    auto it = by_handle_.find(handle);
    return it == by_handle_.end() ? nullptr : it->second;
}

std::shared_ptr<Model> ModelStore::find_number(int32_t number) const {
    std::lock_guard lock(mu_);
    auto it = by_number_.find(number);
    if (it == by_number_.end()) return nullptr;
    return by_handle_.at(it->second);
}

int ModelStore::remove(KVALmodel handle) {
    std::shared_ptr<Model> gone;  // released after the lock
    std::lock_guard lock(mu_);
    auto it = by_handle_.find(handle);
    if (it == by_handle_.end()) return KVAL_ERR_ARG;
    if (it->second->running()) return KVAL_ERR_STATE;
    gone = std::move(it->second);
    by_number_.erase(gone->number());
    by_handle_.erase(it);
    return KVAL_OK;
}

void ModelStore::clear() {
    std::unordered_map<const void *, std::shared_ptr<Model>> gone;
    std::lock_guard lock(mu_);
    gone.swap(by_handle_);
    by_number_.clear();
}

size_t ModelStore::count() const {
    std::lock_guard lock(mu_);
    return by_handle_.size();
}

}  // namespace kval
