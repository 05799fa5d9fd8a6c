// vordac: compiles Vorda sources into BIM files and reports errors.
//
//   vordac [-o OUTPUT] [-c COMMENT] [-s] [-D NAME=VALUE]... [-k SECRET_KEY_FILE]
//          [-w PASSWORD_FILE] [-r PUBLIC_KEYS_FILE] [-P PASSPHRASE_FILE] [-l] SOURCE...
//   vordac --help | help
//   vordac --version
//   vordac keygen | fingerprint | sign | verify ... (tools/vordac_keys.cpp)
//
// -o names the output (one source only; "mem:" names are not accepted
// here), -c sets the user comment, -s and -D are compiler options (see
// docs/language.md), -k signs, -w encrypts for a password, -r for the
// public keys of a file (docs/security.md), -P names the passphrase file of
// a protected secret key (else it is asked on the terminal), -l lists the
// compiled code instead of writing it.
// Exit status: 0 when every source compiled, else the first failing
// compiler code (1 syntax or unreadable, 2 semantic, 3 output); 64 for a
// command line that cannot be used, which prints the usage on stderr
// (--help prints it on stdout, status 0).
#include "compiler/compile.h"
#include "kval.h"
#include "program/program.h"
#include "runtime/fileio.h"
#include "tools/vordac_keys.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] = "usage: vordac [-o OUTPUT] [-c COMMENT] [-s] [-D NAME=VALUE]... [-k KEY] [-w PASSWORD_FILE] "
                          "[-r PUBLIC_KEYS_FILE] [-P PASSPHRASE_FILE] [-l] SOURCE...\n";

// A command line the tool cannot use: the usage on stderr, status 64.
int usage() {
    std::fputs(kUsage, stderr);
    return 64;
}

// --help: the usage and the options on stdout, status 0.
int help() {
    std::fputs(kUsage, stdout);
    std::fputs("Compiles Vorda sources into BIM files.\n"
               "  -o OUTPUT       the output file (one source only)\n"
               "  -c COMMENT      the user comment recorded in the BIM file\n"
               "  -s              leave source positions out of the BIM file\n"
               "  -D NAME=VALUE   compile with VALUE as the default of parameter NAME\n"
               "  -k KEY          sign with the secret key in the file KEY\n"
               "  -w PASSWORD_FILE  encrypt for the password in the file\n"
               "  -r PUBLIC_KEYS_FILE  encrypt for each public key in the file\n"
               "  -P, --passphrase-file PASSPHRASE_FILE  the passphrase of a protected KEY\n"
               "                  (else it is asked on the terminal)\n"
               "  -l              list the entities and compiled code instead of writing a file\n"
               "  -h, --help      show this help (also: vordac help)\n"
               "  --version       print the runtime's version and BIM format\n"
               "Keys: vordac keygen|fingerprint|sign|verify ... (each alone prints its usage)\n"
               "Exit status: 0 when every source compiled, else the compiler's result code\n"
               "(1 syntax error or unreadable source, 2 semantic error, 3 output not written);\n"
               "64 for a command line that cannot be used.\n",
               stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// --version: the runtime's version and the BIM format it writes, status 0.
int version() {
    std::printf("vordac (%s, BIM format %d)\n", KVALgetversion(), KVALgetversions(KVAL_VERSION_BIM));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

void print_operand(kval::Opnd kind, uint16_t v) {
    switch (kind) {
    case kval::Opnd::None: break;
    case kval::Opnd::Reg: std::printf(" r%u", v); break;
    case kval::Opnd::Global: std::printf(" g%u", v); break;
    case kval::Opnd::Int: std::printf(" i%u", v); break;
    case kval::Opnd::Real: std::printf(" f%u", v); break;
    case kval::Opnd::Str: std::printf(" s%u", v); break;
    case kval::Opnd::Routine: std::printf(" @%u", v); break;
    case kval::Opnd::Builtin: std::printf(" %s", kval::builtin_name(v)); break;
    case kval::Opnd::Type: std::printf(" t%u", v); break;
    case kval::Opnd::Block: std::printf(" b%u", v); break;
    case kval::Opnd::Imm: std::printf(" #%u", v); break;
    case kval::Opnd::Jump:
    case kval::Opnd::Near: break;
    }
}

// Prints the program's entities and code, one instruction per line.
void list_program(const kval::Program &p) {
    for (size_t i = 0; i < p.globals.size(); ++i)
        std::printf("g%zu %s type %d flags %u\n", i, p.globals[i].name.c_str(),
                    p.types[p.globals[i].type].code, p.globals[i].flags);
    for (const kval::Routine &r : p.routines) {
        std::printf("routine %s (%zu params, %u registers)\n", r.name.c_str(), r.params.size(), r.nregs);
        for (size_t pc = 0; pc < r.code.size(); ++pc) {
            const kval::Insn &in = r.code[pc];
            const kval::OpInfo *info = kval::op_info(in.op);
            std::printf("  %4zu  %-9s", pc, info->name);
            print_operand(info->a, in.a);
            if (info->b == kval::Opnd::Jump) {
                std::printf(" -> %lld", static_cast<long long>(pc) + 1 + in.jump());
            } else {
                print_operand(info->b, in.b);
                print_operand(info->c, in.c);
                if (info->c == kval::Opnd::Near)
                    std::printf(" -> %lld", static_cast<long long>(pc) + 1 + in.near_jump());
            }
            if (!r.pos.empty()) std::printf("    ; %u:%u", r.pos[pc].line, r.pos[pc].col);
            std::printf("\n");
        }
    }
}

int list_source(const char *src, const std::string &options) {
    std::string text, why;
    if (!kval::read_text_file(src, 64u << 20, text, why)) {
        std::fprintf(stderr, "%s: error: cannot read source: %s\n", src, why.c_str());
        return KVAL_COMP_SYNTAX;
    }
    kval::mc::Options opts;
    std::string err = kval::mc::parse_options(options.c_str(), opts);
    if (!err.empty()) {
        std::fprintf(stderr, "vordac: %s\n", err.c_str());
        return KVAL_COMP_SYNTAX;
    }
    kval::mc::CompileResult r = kval::mc::compile_source(text, src, opts);
    if (r.code) {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        return r.code;
    }
    list_program(r.program);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (int status = 0; vordac::run_key_command(argc, argv, &status)) return status;
    if (argc == 2 && std::strcmp(argv[1], "help") == 0) return help();
    std::string options;
    const char *key = nullptr, *password = nullptr, *recipients = nullptr;
    const char *output = nullptr;
    const char *comment = nullptr;
    bool list = false;
    std::vector<const char *> sources;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "-h" || a == "--help") {
            return help();
        } else if (a == "--version") {
            return version();
        } else if (a == "-o") {
            if (!(output = value())) return usage();
        } else if (a == "-c") {
            if (!(comment = value())) return usage();
        } else if (a == "-k") {
            if (!(key = value())) return usage();
        } else if (a == "-w") {
            if (!(password = value())) return usage();
        } else if (a == "-r") {
            if (!(recipients = value())) return usage();
        } else if (a == "-P" || a == "--passphrase-file") {
            const char *phrase = value();
            if (!phrase) return usage();
            KVALsetkeypassphrasefile(phrase);
        } else if (a == "-s") {
            options += " -s";
        } else if (a == "-D") {
            const char *d = value();
            if (!d) return usage();
            options += std::string(" -D") + d;
        } else if (a.rfind("-D", 0) == 0) {
            options += " " + a;
        } else if (a == "-l") {
            list = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else {
            sources.push_back(argv[i]);
        }
    }
    if (sources.empty() || (output && sources.size() > 1)) return usage();
    if (output && std::strncmp(output, "mem:", 4) == 0) return usage();
    for (const char *src : sources) {
        const char *opts = options.empty() ? nullptr : options.c_str();
        int rc = list                                ? list_source(src, options)
                 : key || password || recipients ? KVALcompmodsec(opts, src, output, comment, password, key, recipients)
                                                  : KVALcompmod(opts, src, output, comment);
        if (rc != 0) return rc;
    }
    return 0;
}
