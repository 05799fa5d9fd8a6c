// The BIM image reader behind KVALloadmod: files and memory blocks.
#include "runtime/loader.h"

#include "bim/bim.h"
#include "bim/format.h"
#include "runtime/fileio.h"
#include "runtime/memblk.h"
#include "runtime/settings.h"

namespace kval {

std::shared_ptr<LoadedProgram> load_program(const std::string &name, std::string &why) {
    std::vector<uint8_t> bytes;
    if (memblk::is_mem_name(name)) {
        KVALmemblk *rec = memblk::parse_record_name(name);
        if (!rec) {
            why = "malformed memory model name (expected mem:&0x<address>)";
            return nullptr;
        }
        if (!memblk::fetch(rec, bytes)) {
            why = "no compiled model in that memory block";
            return nullptr;
        }
    } else if (!read_file(settings::resolve_path(name), bim::kHeaderSize + bim::kMaxPayload, bytes, why)) {
        return nullptr;
    }
    auto lp = std::make_shared<LoadedProgram>();
    why = bim::decode(bytes.data(), bytes.size(), lp->program);
    if (!why.empty()) return nullptr;
    lp->size = bytes.size();
    return lp;
}

}  // namespace kval
