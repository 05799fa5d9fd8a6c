#include "capi/store.h"

namespace kval {

void ModelInstance::reset() {
    // The data is made again, as after loading, when it is next needed.
    // Default streams are settings, not data, and stay as they are.
    set_data(nullptr);
}

std::shared_ptr<exec::ModelData> ModelInstance::data() {
    std::lock_guard lock(data_mu_);
    if (!data_) data_ = std::make_shared<exec::ModelData>(prog_);
    return data_;
}

void ModelInstance::set_data(std::shared_ptr<exec::ModelData> d) {
    std::shared_ptr<exec::ModelData> old;
    {
        std::lock_guard lock(data_mu_);
        old = std::move(data_);
        data_ = std::move(d);
    }
}

// Never destroyed: the process-exit hook of an extension may finish the
// runtime after static destructors have run (a program that calls exit()
// without finalising its interpreter), and must still find the store.
ModelStore &ModelStore::the() {
    static ModelStore *s = new ModelStore;
    return *s;
}

std::shared_ptr<ModelInstance> ModelStore::add(std::shared_ptr<const LoadedProgram> prog, std::string intname) {
    std::lock_guard lock(mu_);
    if (next_number_ == INT32_MAX) return nullptr;
    auto m = std::make_shared<ModelInstance>(std::move(prog), next_number_++, std::move(intname));
    by_handle_[m.get()] = m;
    by_number_[m->number()] = m.get();
    return m;
}

std::shared_ptr<ModelInstance> ModelStore::find(KVALmodel handle) const {
    if (!handle) return nullptr;
    std::lock_guard lock(mu_);
    auto it = by_handle_.find(handle);
    return it == by_handle_.end() ? nullptr : it->second;
}

std::shared_ptr<ModelInstance> ModelStore::find_number(int32_t number) const {
    std::lock_guard lock(mu_);
    auto it = by_number_.find(number);
    if (it == by_number_.end()) return nullptr;
    return by_handle_.at(it->second);
}

int ModelStore::remove(KVALmodel handle) {
    std::shared_ptr<ModelInstance> gone;  // released after the lock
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
    std::unordered_map<const void *, std::shared_ptr<ModelInstance>> gone;
    {
        std::lock_guard lock(mu_);
        gone.swap(by_handle_);
        by_number_.clear();
    }
    // A model still running on a thread nobody waited for (a daemon thread
    // at process exit) is terminated: it ends at its next safe point
    // instead of running on in a finished runtime whose drivers are gone.
    for (auto &entry : gone)
        if (entry.second->running()) entry.second->control().request(kTerminate);
}

size_t ModelStore::count() const {
    std::lock_guard lock(mu_);
    return by_handle_.size();
}

}  // namespace kval
