// The instruction set of compiled Vorda programs: a typed register machine.
//
// Every instruction is eight bytes: an opcode and three 16-bit operands a,
// b, c. Jump instructions keep a signed 32-bit offset, relative to the
// instruction after the jump, in b (low half) and c (high half); the fused
// compare-and-branch instructions keep a signed 16-bit one in c. Operations
// are typed by the compiler (ADDI adds integers, ADDR reals...), so the
// interpreter never inspects a value's type. Every operand is checked
// against its kind once, when a program is loaded (program/verify.cpp).
#pragma once

#include <cstdint>

namespace kval {

// What an operand designates; the verifier checks each against its table.
enum class Opnd : uint8_t {
    None,     // unused, must be 0
    Reg,      // a register of the current frame
    Global,   // an entity of the model
    Int,      // integer constant pool
    Real,     // real constant pool
    Str,      // string constant pool
    Routine,  // routine table
    Builtin,  // builtin function (Builtin enum)
    Type,     // type table
    Block,    // data-initialisation block table
    Imm,      // an immediate unsigned value
    Jump,     // signed offset in b and c (only as operand b)
    Near      // signed 16-bit offset in c (only as operand c)
};

// X(name, a, b, c)
#define KVAL_OPCODES(X)                                                        \
    X(NOP, None, None, None)                                                   \
    X(MOVE, Reg, Reg, None)       /* a := b */                                 \
    X(KINT, Reg, Int, None)       /* a := ints[b] */                           \
    X(KREAL, Reg, Real, None)     /* a := reals[b] */                          \
    X(KSTR, Reg, Str, None)       /* a := strings[b] */                        \
    X(KBOOL, Reg, Imm, None)      /* a := b != 0 */                            \
    X(GGET, Reg, Global, None)    /* a := global b (value or reference) */     \
    X(GSET, Reg, Global, None)    /* global b := a */                          \
    X(ADDI, Reg, Reg, Reg)        /* a := b + c, integers */                   \
    X(SUBI, Reg, Reg, Reg)                                                     \
    X(MULI, Reg, Reg, Reg)                                                     \
    X(DIVI, Reg, Reg, Reg)        /* integer division, error on 0 */           \
    X(MODI, Reg, Reg, Reg)                                                     \
    X(ADDR, Reg, Reg, Reg)        /* reals */                                  \
    X(SUBR, Reg, Reg, Reg)                                                     \
    X(MULR, Reg, Reg, Reg)                                                     \
    X(DIVR, Reg, Reg, Reg)                                                     \
    X(NEGI, Reg, Reg, None)                                                    \
    X(NEGR, Reg, Reg, None)                                                    \
    X(I2R, Reg, Reg, None)        /* a := real(b) */                           \
    X(CONCAT, Reg, Reg, Reg)      /* strings */                                \
    X(STRI, Reg, Reg, None)       /* a := text of integer b */                 \
    X(STRR, Reg, Reg, None)                                                    \
    X(STRB, Reg, Reg, None)                                                    \
    X(EQI, Reg, Reg, Reg)         /* a := b = c */                             \
    X(NEI, Reg, Reg, Reg)                                                      \
    X(LTI, Reg, Reg, Reg)                                                      \
    X(LEI, Reg, Reg, Reg)                                                      \
    X(EQR, Reg, Reg, Reg)                                                      \
    X(NER, Reg, Reg, Reg)                                                      \
    X(LTR, Reg, Reg, Reg)                                                      \
    X(LER, Reg, Reg, Reg)                                                      \
    X(EQS, Reg, Reg, Reg)                                                      \
    X(NES, Reg, Reg, Reg)                                                      \
    X(LTS, Reg, Reg, Reg)                                                      \
    X(LES, Reg, Reg, Reg)                                                      \
    X(EQB, Reg, Reg, Reg)                                                      \
    X(NEB, Reg, Reg, Reg)                                                      \
    X(NOT, Reg, Reg, None)                                                     \
    X(JMP, None, Jump, None)                                                   \
    X(JMPF, Reg, Jump, None)      /* jump when a is false */                   \
    X(JMPT, Reg, Jump, None)      /* jump when a is true */                    \
    X(CALL, Reg, Routine, Imm)    /* a.. hold c arguments; result into a */    \
    X(RET, Reg, None, None)       /* return a */                               \
    X(RET0, None, None, None)     /* return from a procedure */                \
    X(BUILTIN, Reg, Builtin, Imm) /* a.. hold c arguments; result into a */    \
    X(EXIT, Reg, None, None)      /* end the run with exit code a */           \
    X(NEWSET, Reg, Type, None)    /* a := new empty set of type b */           \
    X(NEWLIST, Reg, Type, None)   /* a := new empty list of type b */          \
    X(RANGE, Reg, Reg, Reg)       /* a := range b..c */                        \
    X(ARRINIT, None, Global, None) /* (re)create array b over its index sets */\
    X(ARRGET, Reg, Reg, Reg)      /* a := array b [c, c+1, ...] */             \
    X(ARRSET, Reg, Reg, Reg)      /* array b [c, ...] := a */                  \
    X(INSET, Reg, Reg, Reg)       /* a := b in set c */                        \
    X(SETADD, Reg, Reg, None)     /* add b to set a */                         \
    X(LISTADD, Reg, Reg, None)    /* append b to list a */                     \
    X(ASSIGN, Reg, Reg, None)     /* copy the content of container b into a */ \
    X(SIZE, Reg, Reg, None)       /* a := number of elements of b */           \
    X(ITER, Reg, Reg, None)       /* iterator a, a+1 := start over b */        \
    X(NEXT, Reg, Reg, None)       /* if iterator a has a further element: b :=  \
                                     it and skip the next instruction (the     \
                                     jump out of the loop) */                  \
    X(FORPREP, Reg, Jump, None)   /* a counter, a+1 limit: jump if a > a+1 */  \
    X(FORLOOP, Reg, Jump, None)   /* a += 1; jump back while a <= a+1 */       \
    X(TOTEXT, Reg, Reg, None)     /* a := text value of string b */            \
    X(TEXTSTR, Reg, Reg, None)    /* a := string of text b */                  \
    X(TOUNION, Reg, Reg, Type)    /* a := union holding b of member type c */  \
    X(STDSTREAM, Reg, Imm, None)  /* a := default stream b: 0 in, 1 out, 2 err */ \
    X(OPEN, Reg, Reg, Reg)        /* a := open name b with mode text c */      \
    X(CLOSE, Reg, None, None)                                                  \
    X(WRITE, Reg, Reg, Type)      /* write b (of type c) to stream a */        \
    X(WRITENL, Reg, None, None)   /* end of line on stream a */                \
    X(READ, Reg, Reg, Type)       /* read b (of type c) from stream a */       \
    X(READNL, Reg, None, None)    /* skip the rest of the line of stream a */  \
    X(INITB, Reg, Block, None)    /* run init block b on stream name a */    \
    X(STRLEN, Reg, Reg, None)     /* a := bytes of string b */                 \
    X(POWI, Reg, Reg, Reg)        /* a := b ^ c, integers (c >= 0) */          \
    X(POWR, Reg, Reg, Reg)        /* a := b ^ c, reals */                      \
    X(MINI, Reg, Reg, Reg)        /* a := the smaller of b and c, integers */  \
    X(MAXI, Reg, Reg, Reg)                                                     \
    X(MINR, Reg, Reg, Reg)        /* reals; nan if either is nan */            \
    X(MAXR, Reg, Reg, Reg)                                                     \
    X(NOVALUES, Reg, Imm, None)   /* fail when a is false: an aggregate b     \
                                     (0 min, 1 max) over no values */          \
    X(SETUNION, Reg, Reg, Reg)    /* a := new set, b's elements then c's */    \
    X(SETINTER, Reg, Reg, Reg)    /* a := new set, b's elements in c */        \
    X(SETDIFF, Reg, Reg, Reg)     /* a := new set, b's elements not in c */    \
    X(FIXR, Reg, Reg, Reg)        /* a := real b with c digits after '.' */    \
    X(PAD, Reg, Reg, Reg)         /* a := string b padded to width c (right-   \
                                     aligned; a negative c aligns left) */     \
    /* Optimisation problems. Bounds, coefficients and settings are reals    \
       unless said otherwise; a linear expression is a reference (null: 0). */ \
    X(DVNEW, Reg, Global, Imm)    /* decision b := a new column of kind c (0   \
                                     continuous, 1 integer, 2 binary), bounds  \
                                     a and a+1 */                              \
    X(DVARRAY, Reg, Global, Imm)  /* decision array b: a column per entry (a   \
                                     dense array) and the kind and bounds of   \
                                     its entries, as DVNEW */                  \
    X(DVARGET, Reg, Reg, Reg)     /* a := variable of decision array b at      \
                                     [c, c+1, ...]; an entry without one gets  \
                                     its column */                             \
    X(DVATTR, Reg, Reg, Imm)      /* a := attribute c of variable b: 0         \
                                     solution, 1 reduced cost, 2 lower bound,  \
                                     3 upper bound, 4 start, 5 and 6 cost     \
                                     range (attributes.h) */                   \
    X(DVSETB, Reg, Reg, Imm)      /* bound c (2 lower, 3 upper) or start (4)   \
                                     of variable a := b */                     \
    X(LINNEW, Reg, None, None)    /* a := a new empty linear expression */     \
    X(LINTERM, Reg, Reg, Reg)     /* linear a += c * variable b */             \
    X(LINCONST, Reg, Reg, None)   /* linear a += b */                          \
    X(LINADD, Reg, Reg, Reg)      /* linear a += c * linear b */               \
    X(LINMUL, Reg, Reg, Reg)      /* a := linear b * linear c; one of them     \
                                     must hold no variable */                  \
    X(LINDIV, Reg, Reg, Reg)      /* a := linear b / linear c, which must hold \
                                     no variable */                            \
    X(LINVAL, Reg, Reg, None)     /* a := linear b at the solution */          \
    X(CONSETG, Reg, Global, None) /* constraint b := a <= linear a+2 <= a+1 */ \
    X(CONSETA, Reg, Reg, None)    /* constraint array b [b+1, ...] := a <=     \
                                     linear a+2 <= a+1 */                      \
    X(CONATTR, Reg, Reg, Imm)     /* a := attribute c of constraint b: 0 dual, \
                                     1 slack, 2 activity, 3 and 4 bound range  \
                                     */                                        \
    X(SOLVE, Reg, Imm, None)      /* minimise (b = 0) or maximise (b = 1)      \
                                     linear a */                               \
    X(PROBATTR, Reg, Imm, None)   /* a := problem attribute b (attributes.h):  \
                                     0 status word, 4 nodes, 5 iterations      \
                                     (integers), 7 outcome, 8 the IIS of the   \
                                     last solve (strings), the others reals */ \
    X(PROBSET, Reg, Imm, None)    /* solver setting b := a: 0 time limit, 1    \
                                     relative MIP gap, 2 threads (integer), 3  \
                                     presolve, 4 log, 5 solve, 6 outcome       \
                                     handled, 7 warm start (booleans), 8 node  \
                                     limit (integer) */                        \
    /* Constant operands: c indexes the constant pool of the operation's     \
       type, so that no register is loaded with it first. A constant        \
       divisor is never 0 (nor -1 for integers: the verifier refuses it). */ \
    X(ADDIK, Reg, Reg, Int)       /* a := b + ints[c] */                       \
    X(SUBIK, Reg, Reg, Int)                                                    \
    X(MULIK, Reg, Reg, Int)                                                    \
    X(DIVIK, Reg, Reg, Int)                                                    \
    X(MODIK, Reg, Reg, Int)                                                    \
    X(ADDRK, Reg, Reg, Real)      /* a := b + reals[c] */                      \
    X(SUBRK, Reg, Reg, Real)                                                   \
    X(MULRK, Reg, Reg, Real)                                                   \
    X(DIVRK, Reg, Reg, Real)                                                   \
    /* Fused compare-and-branch: jump by the offset in c when the relation   \
       of a and b holds. */                                                  \
    X(JEQI, Reg, Reg, Near)       /* integers a = b */                         \
    X(JNEI, Reg, Reg, Near)                                                    \
    X(JLTI, Reg, Reg, Near)                                                    \
    X(JLEI, Reg, Reg, Near)                                                    \
    X(JEQIK, Reg, Int, Near)      /* integer a = ints[b] */                    \
    X(JNEIK, Reg, Int, Near)                                                   \
    X(JLTIK, Reg, Int, Near)                                                   \
    X(JLEIK, Reg, Int, Near)                                                   \
    X(JGTIK, Reg, Int, Near)                                                   \
    X(JGEIK, Reg, Int, Near)                                                   \
    X(JEQR, Reg, Reg, Near)       /* reals a = b */                            \
    X(JNER, Reg, Reg, Near)                                                    \
    X(JLTR, Reg, Reg, Near)                                                    \
    X(JLER, Reg, Reg, Near)                                                    \
    X(JNLTR, Reg, Reg, Near)      /* not a < b (also when either is nan) */    \
    X(JNLER, Reg, Reg, Near)                                                   \
    /* Entities updated in place, without a copy through a register. */      \
    X(GADDI, Global, Reg, None)   /* global a := global a + b, integers */     \
    X(GSUBI, Global, Reg, None)                                                \
    X(GADDR, Global, Reg, None)   /* reals */                                  \
    X(GSUBR, Global, Reg, None)                                                \
    X(GADDIK, Global, Int, None)  /* global a := global a + ints[b] */         \
    X(GADDRK, Global, Real, None) /* global a := global a + reals[b] */      \
    /* Appended last, so that the numbers of the opcodes above, which BIM   \
       files written before hold, stay as they were. */                     \
    X(ATTRGET, Global, Global, Imm) /* entity a := attribute c of the        \
                                     variables or constraints of entity b: a \
                                     real, or an array of reals over b's     \
                                     index sets, an entry per entry of b */   \
    /* Compound sets (sets of tuples) and the entries of arrays. */          \
    X(TSETADD, Reg, Reg, None)    /* add the member of the values b.. to     \
                                     compound set a */                         \
    X(TINSET, Reg, Reg, Reg)      /* a := the values b.. are a member of     \
                                     compound set c */                         \
    X(TITER, Reg, Reg, None)      /* iterator a, a+1 := start over the       \
                                     members of compound set b, or over the    \
                                     index values of the entries of array b */ \
    X(TSLICE, Reg, Reg, Imm)      /* iterator a, a+1 := start over the       \
                                     members of compound set b whose          \
                                     positions in mask c hold the values a+2..; \
                                     elements: the other positions' values */  \
    X(NEXTN, Reg, Reg, Imm)       /* as NEXT, the c values of the element    \
                                     into b.. */                               \
    X(EXISTS, Reg, Reg, Reg)      /* a := array b has an entry at the index  \
                                     values c.. */                             \
    /* Quadratic objectives. */                                              \
    X(QUADMUL, Reg, Reg, Reg)     /* a := linear b * linear c, with quadratic \
                                     terms (only an objective holds them) */  \
    X(ATTRSET, Global, Global, Imm) /* assignable attribute c of the         \
                                     variables of entity a := the reals of   \
                                     entity b (of a's shape, as ATTRGET      \
                                     makes it); an entry of a sparse a gets  \
                                     its variable */                          \
    /* Entries found by the member a loop over a compound set is at. */      \
    X(ARRGETM, Reg, Reg, Reg)     /* a := array b [b+1, ...] as ARRGET; the  \
                                     values are those of the member of a     \
                                     compound set that iterator c (TITER     \
                                     over the set, TSLICE) is at, whose      \
                                     entry is taken when b is indexed by     \
                                     that set alone */                       \
    X(DVARGETM, Reg, Reg, Reg)    /* a := variable of decision array b at    \
                                     [b+1, ...] as DVARGET, by the member    \
                                     iterator c is at, as ARRGETM */       \
    /* A term of a linear expression in one step. */                         \
    X(LINDVTERM, Reg, Reg, Reg)   /* linear a += c * the variable of         \
                                     decision array b at [b+1, ...] (DVARGET \
                                     and LINTERM in one) */                  \
    X(NEXTLOOP, Reg, Reg, Near)   /* if iterator a has a further element: b  \
                                     := it and jump by c (back to the body); \
                                     else go on (NEXT and the loop's jump    \
                                     back in one) */

enum class Op : uint16_t {
#define KVAL_OP_ENUM(name, a, b, c) name,
    KVAL_OPCODES(KVAL_OP_ENUM)
#undef KVAL_OP_ENUM
    Count_
};

struct OpInfo {
    const char *name;
    Opnd a, b, c;
};

// Name and operand kinds of an opcode; nullptr for an unknown value.
const OpInfo *op_info(uint16_t op);

// Builtin functions called with BUILTIN.
enum class Builtin : uint16_t {
    AbsI,    // integer abs(integer)
    AbsR,    // real abs(real)
    Sqrt,    // real sqrt(real)
    Floor,   // integer floor(real)
    Round,   // integer round(real)
    Sleep,   // sleep(integer milliseconds)
    Ceil,    // integer ceil(real)
    Exp,     // real exp(real)
    Log,     // real log(real), natural logarithm
    Count_
};

const char *builtin_name(uint16_t id);

struct Insn {
    uint16_t op = 0;
    uint16_t a = 0, b = 0, c = 0;

    int32_t jump() const { return static_cast<int32_t>(uint32_t(b) | (uint32_t(c) << 16)); }
    void set_jump(int32_t off) {
        b = static_cast<uint16_t>(uint32_t(off) & 0xFFFF);
        c = static_cast<uint16_t>(uint32_t(off) >> 16);
    }
    int32_t near_jump() const { return static_cast<int16_t>(c); }
    void set_near_jump(int16_t off) { c = static_cast<uint16_t>(off); }
};
static_assert(sizeof(Insn) == 8);

// The offset of a jumping instruction (either operand form) into `off`;
// false for an instruction that does not jump or an unknown opcode.
bool jump_offset(const Insn &in, int32_t &off);

}  // namespace kval
