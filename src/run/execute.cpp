// execute_model: compile into memory, load, run once, return the model and
// the run's output.
#include "run/run_api.h"

#include "base/py_text.h"
#include "kval.h"

#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace nb = nanobind;

namespace vordapy {

namespace {

// The memory block the compiler writes the model into, released on every
// way out of execute_model. The record comes from the runtime, which
// accepts in "mem:&0x..." names only the records it handed out.
class memory_block {
public:
    memory_block() : record_(KVALnewmemblk()) {
        if (!record_) throw std::bad_alloc();
        std::snprintf(name_, sizeof name_, "mem:&%#llx",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record_)));
    }
    ~memory_block() { KVALfreememblk(record_); }
    memory_block(const memory_block &) = delete;
    memory_block &operator=(const memory_block &) = delete;
    const char *name() const { return name_; }

private:
    KVALmemblk *record_;
    char name_[80] = {};
};

}  // namespace

nb::tuple execute_model(nb::handle src_file, nb::handle options, nb::handle exec_params, nb::handle input_data) {
    memory_block block;
    std::optional<std::string> options_text = py_str(options.ptr());
    std::optional<std::string> source = py_str(src_file.ptr());
    if (!source) throw std::runtime_error("execute_model: src_file must not be None");
    check_compile_result(
        KVALcompmod(options_text ? options_text->c_str() : nullptr, source->c_str(), block.name(), nullptr));
    KVALmodel handle = KVALloadmod(block.name(), "*");
    if (!handle) throw std::runtime_error("Failed to load compiled model from memory");
    Model loaded(handle);  // released by its destructor if anything below fails
    nb::dict output = run_model(loaded, input_data, exec_params);
    nb::object model = nb::cast(std::move(loaded), nb::rv_policy::move);
    return nb::make_tuple(model, output);
}

}  // namespace vordapy
