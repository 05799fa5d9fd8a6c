/*
 * Turns one fuzz input into another, either by changing fields of the decoded program or by
 * changing raw bytes. mutate_bim picks the way from the seed: it decodes the payload, has
 * FieldMutator make one to three changes and encodes the result, or hands the bytes to libFuzzer
 * and seals the header afterwards. A payload that does not decode, or an encoded result too large
 * for the buffer, takes the byte path instead. FieldMutator draws from a generator started with
 * the same seed, so equal input and seed give equal field changes.
 */
#include "fuzz/bim_mutator.h"

#include "bim/bim.h"
#include "bim/format.h"
#include "fuzz/bounded_run.h"

#include <algorithm>
#include <cstring>
#include <random>

// libFuzzer's own byte mutation.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace kval::fuzz {

namespace {

// Indices are often drawn with below(n + 1), which can give n itself, one past the end of a table
// of n entries: with 5 types the draw is 0 to 5, and 5 names no type. Such values are wanted here,
// so they must not be clamped.
class FieldMutator {
public:
    explicit FieldMutator(unsigned seed) : rng_(seed) {}

    // One change to a decoded program.
    void mutate(Program &p) {
        switch (below(8)) {
        case 0:
        case 1:
        case 2: return instruction(p);
        case 3: return code_layout(p);
        case 4: return routine(p);
        case 5: return type(p);
        case 6: return global(p);
        default: return tables(p);
        }
    }

private:
    // An empty range gives 0 without drawing a number, which avoids a division by zero.
    uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }

    // A value near the old one, at an edge, or anywhere.
    uint32_t nearby(uint32_t v, uint32_t limit) {
        // With v = 0 and limit = 8 the cases give 1, 0xFFFFFFFF, a single bit among the low 16, 8,
        // a value from 0 to 9, and 0xFFFF or 0. A caller that stores 16 bits cuts the second to
        // 0xFFFF.
        switch (below(6)) {
        case 0: return v + 1;
        case 1: return v - 1;
        case 2: return v ^ (1u << below(16));
        case 3: return limit;
        case 4: return below(limit + 2);
        default: return below(2) ? 0xFFFFu : 0;
        }
    }

    Routine *some_routine(Program &p) { return p.routines.empty() ? nullptr : &p.routines[below(uint32_t(p.routines.size()))]; }

    void instruction(Program &p) {
        Routine *r = some_routine(p);
        if (!r || r->code.empty()) return;
        size_t pc = below(uint32_t(r->code.size()));
        Insn &in = r->code[pc];
        switch (below(5)) {
        // Seven draws in eight stay below Op::Count_; the eighth may be any 16-bit number.
        case 0: in.op = uint16_t(below(below(8) ? uint32_t(Op::Count_) : 0x10000)); break;
        case 1: in.a = uint16_t(nearby(in.a, r->nregs)); break;
        case 2: in.b = uint16_t(nearby(in.b, r->nregs)); break;
        case 3: in.c = uint16_t(nearby(in.c, r->nregs)); break;
        default: {
            // A jump to anywhere near the routine.
            int64_t size = int64_t(r->code.size());
            // For 10 instructions the target runs from -2 to 11, two places beyond either end.
            // Jumps count from the instruction after pc, so at pc 4 the target -2 is stored as -7.
            int64_t to = int64_t(below(uint32_t(size + 4))) - 2;
            in.set_jump(int32_t(to - int64_t(pc) - 1));
            break;
        }
        }
    }

    void code_layout(Program &p) {
        Routine *r = some_routine(p);
        if (!r || r->code.empty()) return;
        size_t i = below(uint32_t(r->code.size())), j = below(uint32_t(r->code.size()));
        switch (below(3)) {
        case 0:
            // Jumps hold relative distances and are not corrected, so one that spans the gap now
            // lands on a different instruction.
            r->code.erase(r->code.begin() + long(i));
            break;
        case 1:
            // The copied element lies in the same vector; insert by const reference has to cope
            // with that even when it reallocates.
            r->code.insert(r->code.begin() + long(i), r->code[j]);
            break;
        default:
            std::swap(r->code[i], r->code[j]);
            break;
        }
        // Keep the position table in step, or drop it.
        if (r->pos.size() != r->code.size()) r->pos.assign(below(2) ? r->code.size() : 0, SrcPos{});
    }

    void routine(Program &p) {
        Routine *r = some_routine(p);
        if (!r) return;
        uint32_t ntypes = uint32_t(p.types.size());
        switch (below(5)) {
        // One draw in four is a single bit, up to 2^31, to try very large register counts.
        case 0: r->nregs = below(4) ? nearby(r->nregs, 64) : (1u << below(32)); break;
        case 1: r->params.push_back(below(ntypes + 1)); break;
        case 2:
            if (!r->params.empty()) r->params[below(uint32_t(r->params.size()))] = below(ntypes + 1);
            break;
        case 3: r->result = below(2) ? kNoIndex : below(ntypes + 1); break;
        default: r->kind = RoutineKind(below(3)); break;
        }
    }

    void type(Program &p) {
        if (p.types.empty()) return;
        TypeDesc &t = p.types[below(uint32_t(p.types.size()))];
        switch (below(4)) {
        case 0: t.code ^= int32_t(1u << below(19)); break;
        case 1: t.elem = below(2) ? kNoIndex : below(uint32_t(p.types.size()) + 1); break;
        case 2: t.refs.push_back(below(uint32_t(std::max(p.types.size(), p.globals.size())) + 1)); break;
        default: t.sparse = !t.sparse; break;
        }
    }

    void global(Program &p) {
        if (p.globals.empty()) return;
        Global &g = p.globals[below(uint32_t(p.globals.size()))];
        switch (below(3)) {
        case 0: g.type = below(uint32_t(p.types.size()) + 1); break;
        case 1: g.flags ^= uint8_t(1u << below(4)); break;
        default: g.init = nearby(g.init, 8); break;
        }
    }

    void tables(Program &p) {
        switch (below(4)) {
        case 0:
            if (!p.ints.empty()) p.ints.pop_back();
            else p.ints.push_back(int32_t(rng_()));
            break;
        case 1:
            if (!p.strings.empty()) p.strings[below(uint32_t(p.strings.size()))].clear();
            break;
        case 2:
            if (!p.blocks.empty() && !p.blocks[0].labels.empty()) p.blocks[0].labels[0].global = below(uint32_t(p.globals.size()) + 1);
            break;
        default:
            // Routine 0 is never erased: with 4 routines below(3) gives 0 to 2, which picks 1 to
            // 3. The routines after the erased one move down by one index.
            if (p.routines.size() > 1) p.routines.erase(p.routines.begin() + 1 + long(below(uint32_t(p.routines.size()) - 1)));
            break;
        }
    }

    std::minstd_rand rng_;
};

}  // namespace

size_t mutate_bim(uint8_t *data, size_t size, size_t max_size, unsigned seed) {
    const size_t header = bim::kHeaderSize;
    // Without room for a header and one payload byte there is nothing to seal, so the bytes are
    // mutated as they are.
    if (max_size < header + 1) return LLVMFuzzerMutate(data, size, max_size);
    if (size < header) {
        // Too short to mutate as a file: start from a header of our own.
        std::memset(data + size, 0, header - size);
        std::memcpy(data, bim::kMagic, sizeof bim::kMagic);
        data[8] = uint8_t(bim::kFormatMajor);
        size = header;
    }
    // Now and then the header too, unsealed, for the header checks.
    if (seed % 8 == 1) return LLVMFuzzerMutate(data, size, max_size);
    Program p;
    // Odd seeds go straight to the byte path. Seed 6 makes one field change and seed 8 makes
    // three.
    if (seed % 2 == 0 && bim::decode_fields(data + header, size - header, p).empty()) {
        FieldMutator fields(seed);
        for (unsigned n = 1 + seed % 3; n > 0; --n) fields.mutate(p);
        std::vector<uint8_t> image = bim::encode(p);
        // The buffer is still untouched here, so an image that does not fit is dropped and the
        // byte path starts from the original input.
        if (image.size() <= max_size) {
            std::copy(image.begin(), image.end(), data);
            return image.size();
        }
    }
    // libFuzzer sees the payload alone, with its limit lowered by the header size, so the magic
    // and version stay as they were.
    size = header + LLVMFuzzerMutate(data + header, size - header, max_size - header);
    seal(data, size);
    return size;
}

}  // namespace kval::fuzz
