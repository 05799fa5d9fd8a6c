// compile_model: the model compiler on a source file.
#include "run/run_api.h"

#include "base/py_ref.h"
#include "base/py_text.h"
#include "kval.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace nb = nanobind;

namespace vordapy {

// Only KVAL_COMP_OK returns normally; a code not listed here still throws, with the default
// message. execute_model passes its in-memory compilation through here too.
void check_compile_result(int result) {
    const char *message;
    switch (result) {
        case KVAL_COMP_OK:
            return;
        case KVAL_COMP_SYNTAX:
            message = "Parsing phase has failed (syntax error or file access error)";
            break;
        case KVAL_COMP_SEMANTIC:
            message = "Error in compilation phase (a semantic error has been detected)";
            break;
        case KVAL_COMP_OUTPUT:
            message = "Error writing the output file";
            break;
        default:
            message = "Unknown error during compilation.";
    }
    throw std::runtime_error(message);
}

void compile_model(nb::handle src_file, nb::handle dst_file, nb::handle options, nb::handle user_comment,
                   nb::handle password_file, nb::handle private_key, nb::handle public_keys_file) {
    std::optional<std::string> options_text = py_str(options.ptr());
    std::optional<std::string> source = py_str(src_file.ptr());
    std::optional<std::string> destination = py_str(dst_file.ptr());
    std::optional<std::string> comment = py_str(user_comment.ptr());
    SecretText password(py_str(password_file.ptr()));
    SecretText key(py_str(private_key.ptr()));
    SecretText public_keys(py_str(public_keys_file.ptr()));  // may be a secret key in the wrong place
    if (!source) throw std::runtime_error("compile_model: src_file must not be None");
    int result;
    if (password.text || key.text || public_keys.text) {
        result = KVALcompmodsec(c_text(options_text), source->c_str(), c_text(destination), c_text(comment),
                                c_text(password.text), c_text(key.text), c_text(public_keys.text));
    } else {
        result = KVALcompmod(c_text(options_text), source->c_str(), c_text(destination), c_text(comment));
    }
    check_compile_result(result);
}

}  // namespace vordapy
