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
    // The data is made again, as after loading, when it is next needed.
    // Default streams are settings, not data, and stay as they are.
    set_data(nullptr);
}

bool Model::begin_run() {
    std::lock_guard lock(mu_);
    if (running_.load()) return false;
    control_.interrupt.store(exec::kNone);
    runner_ = std::this_thread::get_id();
    running_.store(true, std::memory_order_release);
    return true;
}

void Model::end_run() {
    std::lock_guard lock(mu_);
    running_.store(false, std::memory_order_release);
    runner_ = std::thread::id();
    control_.interrupt.store(exec::kNone);
}

int Model::request(exec::Interrupt what) {
    std::lock_guard lock(mu_);
    if (!running_.load()) return KVAL_ERR_STATE;
    int now = control_.interrupt.load();
    if (what > now) control_.interrupt.store(what);
    {
        // Taking the sleep lock orders the request before a sleeper's wait.
        std::lock_guard wake_lock(control_.mu);
    }
    control_.wake.notify_all();
    return KVAL_OK;
}

bool Model::runs_here() const {
    std::lock_guard lock(mu_);
    return running_.load() && runner_ == std::this_thread::get_id();
}

std::shared_ptr<exec::ModelData> Model::data() {
    std::lock_guard lock(mu_);
    if (!data_) data_ = std::make_shared<exec::ModelData>(prog_);
    return data_;
}

void Model::set_data(std::shared_ptr<exec::ModelData> d) {
    std::shared_ptr<exec::ModelData> old;
    {
        std::lock_guard lock(mu_);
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
