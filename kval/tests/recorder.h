// A test extension with one driver, "rec", that records every call it
// receives (with the user pointer found at offset 40 of the execution
// context) and serves what a test prepares: input bytes per stream name,
// failures, and the values its init-from entry stores through the
// NativeInterface.
#pragma once

#include "kval.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kval::test {

struct DriverCall {
    std::string op;        // "open", "close", "read", "write", "initfrom", "initto"
    std::string name;      // stream name of the open (the part after "rec:")
    int mode = 0;          // open mode word as received
    std::string data;      // bytes written
    void *user = nullptr;  // the word at offset 40 of the context
    std::vector<std::string> labels;
    std::vector<int> types;
};

class Recorder {
public:
    static Recorder &the();
    // Registers the extension "rectest" (once per process) and forgets
    // every recorded call and prepared behaviour.
    static void install();
    void reset();

    std::vector<DriverCall> calls();
    // Everything written to streams opened with that name, in order.
    std::string written(const std::string &name);
    std::vector<DriverCall> calls_of(const std::string &op);

    // Prepared behaviour.
    void set_input(const std::string &name, const std::string &bytes, unsigned piece);
    void fail_open(const std::string &name);
    void fail_write(const std::string &name);
    bool take_blocks = true;  // clear the init bit on init-mode opens
    int block_result = 0;     // added to the result of the block entries
    // Called by the init-from entry for each label (with the reference and
    // the NativeInterface); returns false for a label not transferred.
    std::function<bool(KVALexecctx *, const KVALnifn *, const std::string &, int, void *)> fill;
    // Called by the init-to entry for each label.
    std::function<void(KVALexecctx *, const std::string &, int, void *)> take;

    // Entry points of the driver table.
    static void *open(KVALexecctx *ctx, int *mode, const char *name);
    static int close(KVALexecctx *ctx, void *handle);
    static int read(KVALexecctx *ctx, void *handle, void *dst, unsigned max);
    static int write(KVALexecctx *ctx, void *handle, const void *src, unsigned len);
    static int init_from(KVALexecctx *ctx, void *handle, int n, const char *const *labels, const int *types,
                         void *const *refs, int *count);
    static int init_to(KVALexecctx *ctx, void *handle, int n, const char *const *labels, const int *types,
                       void *const *refs);
    static const KVALnifn *native();

private:
    struct Handle {
        std::string name;
        bool init = false;
        size_t pos = 0;
    };
    void add(DriverCall c);
    std::mutex mu_;
    std::vector<DriverCall> calls_;
    std::map<std::string, std::pair<std::string, unsigned>> inputs_;
    std::set<std::string> fail_open_, fail_write_;
};

}  // namespace kval::test
