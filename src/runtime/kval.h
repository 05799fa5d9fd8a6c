/*
 * kval.h: the C interface of the Vorda model runtime (kval_rt) and model
 * compiler (kval_mc).
 *
 * The module includes this header to call the libraries, and the libraries
 * are built against it, so caller and implementation cannot drift apart.
 *
 * Conventions:
 *  - A status of 0 (KVAL_OK) means success; any other value is a code.
 *  - Texts are NUL-terminated UTF-8; a null text stands for "absent".
 *  - Texts returned by the libraries belong to them. Texts of a model stay
 *    valid while the model is loaded; texts of the settings getters stay
 *    valid until the same getter is called again on the same thread.
 *  - Model handles and set, list and array references are opaque pointers.
 *  - No function lets a C++ exception escape; every one is thread-safe.
 *
 * Every section but the last is the interface the module is
 * written against. What our runtime offers beyond it (its own calls and
 * type codes) is gathered in the last section, "Additions of this runtime".
 */
#ifndef VORDA_KVAL_H
#define VORDA_KVAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KVAL_API __attribute__((visibility("default")))
#else
#define KVAL_API
#endif

/* ---------------------------------------------------------------------- */
/* Opaque handles and shared records                                       */
/* ---------------------------------------------------------------------- */

typedef struct KVALmodel_s *KVALmodel;   /* a loaded model instance        */
typedef struct KVALset_s *KVALset;       /* a set entity                   */
typedef struct KVALlist_s *KVALlist;     /* a list entity                  */
typedef struct KVALlistelt_s *KVALlistelt; /* one element of a list        */
typedef struct KVALarray_s *KVALarray;   /* an array entity                */

/* The eight-byte cell in which one value crosses the interface:
 * integer and boolean in the low four bytes (i), real in all eight (r),
 * string as a pointer to a NUL-terminated text (null = empty text) (s),
 * arrays, sets, lists and values of base type 10 and above as a
 * reference (ref). */
typedef union KVALvalue {
    int32_t i;
    double r;
    const char *s;
    void *ref;
    uint64_t u;
} KVALvalue;

/* Memory-block record behind model names "mem:&0x<record address>": three
 * 64-bit words. KVALnewmemblk hands one out; the compiler fills it when it
 * writes a model into memory; KVALfreememblk releases the block and the
 * record. Only the addresses of records handed out and not yet freed are
 * accepted in "mem:&0x..." names ("no memory block at 0x..." otherwise);
 * callers never touch the words themselves. */
typedef struct KVALmemblk {
    uint64_t data;   /* address of the block (owned by the runtime) */
    uint64_t size;   /* bytes in the block */
    uint64_t tag;    /* the runtime's check word for this record */
} KVALmemblk;

/* The runtime's execution context of a running model, as every driver
 * entry receives it. Only the sixth word is meant for extensions: the user
 * pointer given as the fifth argument of KVALdbg_runmod (null when the
 * model was started another way). */
typedef struct KVALexecctx {
    void *reserved[5];
    void *user;         /* byte offset 40 */
} KVALexecctx;

/* ---------------------------------------------------------------------- */
/* Codes                                                                   */
/* ---------------------------------------------------------------------- */

/* Constants are plain macros so that C and C++ callers can combine them
 * freely (type codes are bitwise ORs of base type and structure). */

/* General status codes of the functions that return a status. */
#define KVAL_OK 0
#define KVAL_ERR_ARG 1               /* null or unknown handle, invalid argument  */
#define KVAL_ERR_STATE 2             /* not possible now (e.g. model is running)  */
#define KVAL_ERR_IO 3                /* a file could not be read or written       */
#define KVAL_ERR_UNSUPPORTED 4       /* the model has no such thing (e.g. no problem) */
#define KVAL_ERR_NOMEM 5             /* out of memory                             */
#define KVAL_ERR_INTERNAL 6          /* unexpected internal failure               */

/* Results of KVALcompmod and KVALcompmodsec. */
#define KVAL_COMP_OK 0
#define KVAL_COMP_SYNTAX 1           /* syntax error, unreadable source, bad options */
#define KVAL_COMP_SEMANTIC 2         /* undeclared name, type mismatch, duplicate... */
#define KVAL_COMP_OUTPUT 3           /* the output could not be written             */

/* Run result codes of KVALdbg_runmod. */
#define KVAL_RT_OK 0
#define KVAL_RT_MATHERR 3            /* arithmetic fault, e.g. division by zero   */
#define KVAL_RT_ERROR 11             /* other run-time error                      */
#define KVAL_RT_IOERR 13             /* an I/O operation failed                   */
#define KVAL_RT_BREAK 14
#define KVAL_RT_NIFCT 15             /* failure inside an extension function      */
#define KVAL_RT_NULLREF 16           /* use of an undefined value or entity       */
#define KVAL_RT_STOP 128             /* stopped on request                        */

/* Stream type flags of KVALsetdefstream (combinable). */
#define KVAL_STREAM_INPUT 0
#define KVAL_STREAM_OUTPUT 2
#define KVAL_STREAM_APPEND 4
#define KVAL_STREAM_ERROR 8
#define KVAL_STREAM_LINBUF 16

/* Type codes: base type in bits 0-11, structure in bits 12-16, and for the
 * type code of a set the range flag in bit 18 (set: general set; clear:
 * range of consecutive integers). */
#define KVAL_TYPE_BASE_MASK 0xFFF
#define KVAL_TYPE_STRUCT_MASK 0x1F000
#define KVAL_TYPE_RANGE_FLAG 0x40000

#define KVAL_BASE_NONE 0
#define KVAL_BASE_INTEGER 1
#define KVAL_BASE_REAL 2
#define KVAL_BASE_STRING 3
#define KVAL_BASE_BOOLEAN 4
/* Limits: the basic types are integer to boolean, held in the value cell
 * itself; 0 and 5 to 9 are other types. Base types from
 * KVAL_BASE_FIRST_BY_REFERENCE on are the types of runtime modules (text,
 * handle...): their values cross the interface by reference. The runtime's
 * own codes are in "Additions of this runtime". */
#define KVAL_BASE_LAST_BASIC KVAL_BASE_BOOLEAN
#define KVAL_BASE_FIRST_BY_REFERENCE 10

#define KVAL_STRUCT_SCALAR 0x0000    /* a variable                            */
#define KVAL_STRUCT_CONST 0x1000     /* a named constant                      */
#define KVAL_STRUCT_ARRAY 0x2000
#define KVAL_STRUCT_SET 0x3000
#define KVAL_STRUCT_LIST 0x4000
#define KVAL_STRUCT_UNION 0x6000
#define KVAL_STRUCT_PARAM 0xD000     /* a model parameter                     */

/* Property codes of KVALgetmodprop; the eight-byte cell receives: */
#define KVAL_PROP_NAME 0             /* const char *, null when the model has none */
#define KVAL_PROP_NUMBER 1           /* int32_t, unique in the process            */
#define KVAL_PROP_VERSION 2          /* int32_t                                    */
#define KVAL_PROP_SYSCOMMENT 3       /* const char *, made by the compiler         */
#define KVAL_PROP_USERCOMMENT 4      /* const char *, null when none was given     */
#define KVAL_PROP_SIZE 5             /* uint64_t, bytes of the loaded model        */
#define KVAL_PROP_SECSTATUS 11       /* int32_t: 0x01 encrypted, 0x02 signed,
                                        0x04 verified, 0x08 verification failed */
#define KVAL_PROP_FINGERPRINT 12     /* const char *, signing key fingerprint     */
/* Of the model's problem after its last solve (texts copied per thread, valid
 * until the next call of KVALgetmodprop on the same thread; "" when none): */
#define KVAL_PROP_PROBIIS 13         /* const char *, the irreducible infeasible
                                        subset, one row or bound a line        */
#define KVAL_PROP_PROBEXPLAIN 14     /* const char *, what made the problem not
                                        valid (the entry with a NaN), or where
                                        the subset came from                   */
#define KVAL_PROP_PROBHANDLED 15     /* int32_t, 1 when the model said it reads
                                        the outcome of its solves itself        */

/* Bits of the security status word (KVAL_PROP_SECSTATUS). */
#define KVAL_SECSTAT_ENCRYPTED 0x01
#define KVAL_SECSTAT_SIGNED 0x02
#define KVAL_SECSTAT_VERIFIED 0x04        /* the signature was verified successfully */
#define KVAL_SECSTAT_VERIFY_FAILED 0x08   /* the signature was verified without success */
#define KVAL_SECSTAT_CHECK_MASK 0x0C      /* the outcome of the verification, if any */

/* The problem status word of KVALgetprobstat: KVAL_PROBSTAT_NONE, or bits. */
#define KVAL_PROBSTAT_NONE (-1)           /* no status available                    */
#define KVAL_PROBSTAT_SOLUTION 0x01       /* a solution is available                */
#define KVAL_PROBSTAT_RESULT_MASK 0x0E    /* the result code, one of:               */
#define KVAL_PROBSTAT_OPTIMAL 0x02
#define KVAL_PROBSTAT_UNFINISHED 0x04
#define KVAL_PROBSTAT_INFEASIBLE 0x06
#define KVAL_PROBSTAT_UNBOUNDED 0x08
#define KVAL_PROBSTAT_FAILED 0x0A
#define KVAL_PROBSTAT_INVALID 0x10        /* the problem matrix is not valid        */

/* Selectors of KVALgetversions. */
#define KVAL_VERSION_LANGUAGE 0      /* language version, major*10000+minor*100+patch */
#define KVAL_VERSION_BIM 1           /* BIM format version written by the compiler */
#define KVAL_VERSION_NATIVE 2        /* extension interface version (5017)       */
#define KVAL_VERSION_SOLVER 3        /* optimisation interface version (0: none) */

/* Property codes of KVALgettypeprop. */
#define KVAL_TYPEPROP_READAS 2       /* type code that values of the type are read as; 0 none.
                                        A text is read as a string: a text value's first
                                        eight bytes point to its NUL-terminated content. */

/* ---------------------------------------------------------------------- */
/* Process (kval_rt)                                                       */
/* ---------------------------------------------------------------------- */

/* Extension initialisation function given to KVALregstatdso: receives the
 * runtime's NativeInterface, and stores the interface version (5017), its
 * library version and the address of its interface record (KVALextiface).
 * Returns 0 on success. Called by the runtime before the extension is first
 * needed. */
typedef void (*KVALnifn)(void);
typedef int (*KVALextinit)(const KVALnifn *native_interface, int *interface_version,
                           int *library_version, const void **interface_record);

/* Starts the runtime: 0 on success. Further calls do nothing and return 0. */
KVAL_API int KVALinit(void);
/* Finishes the runtime: unloads every model still loaded, forgets the
 * registered extensions. 0 on success. */
KVAL_API int KVALfinish(void);
/* Records a static extension by name. 0 when new, 1 when an extension of
 * that name was already registered (its init function is replaced),
 * 2 for a null or empty name, a name longer than 63 bytes or a null
 * function. */
KVAL_API int KVALregstatdso(const char *name, KVALextinit init);
#define KVAL_REGSTAT_NEW 0
#define KVAL_REGSTAT_REPLACED 1
#define KVAL_REGSTAT_REFUSED 2
/* Version text of the runtime, e.g. "Vorda runtime 1.0.0". */
KVAL_API const char *KVALgetversion(void);
/* One of the version integers (KVAL_VERSION_...); -1 for another selector. */
KVAL_API int KVALgetversions(int selector);
/* The folder the runtime library was loaded from, or null if unknown. */
KVAL_API const char *KVALgetlibpath(void);
/* Removes the temporary directory and its content (0 also when none exists). */
KVAL_API int KVALremovetmpdir(void);

/* ---------------------------------------------------------------------- */
/* Settings (kval_rt)                                                      */
/* ---------------------------------------------------------------------- */

/* Folders searched for packages, separated by ':' (null when unset). */
KVAL_API const char *KVALgetbimprefix(void);
KVAL_API int KVALsetbimprefix(const char *prefix);   /* null clears */
/* Default working directory: relative paths resolve against it; null when
 * unset, meaning the process's current directory. */
KVAL_API const char *KVALgetdefworkdir(void);
KVAL_API int KVALsetdefworkdir(const char *path);    /* must be an existing directory */
/* Directory of translated messages (null when unset). */
KVAL_API const char *KVALgetlocaledir(void);
KVAL_API int KVALsetlocaledir(const char *path);     /* null clears */
/* Maximum number of call frames in run-time error messages (0 or more;
 * 10 at start). */
KVAL_API int KVALgetsdmax(void);
KVAL_API int KVALsetsdmax(int depth);
/* Default stream of one kind (KVAL_STREAM_INPUT, _OUTPUT or _ERROR, with
 * _APPEND and _LINBUF added as wanted) for the model given, or for all
 * models without their own default when the model is null. A null name
 * makes the model follow the package default again, or (package level)
 * restores the process's standard stream. KVAL_ERR_ARG for an unknown
 * model or a word with unknown bits, both OUTPUT and ERROR, or flags on
 * INPUT. */
KVAL_API int KVALsetdefstream(KVALmodel model, int wdm, const char *name);

/* ---------------------------------------------------------------------- */
/* Compiler (kval_mc)                                                      */
/* ---------------------------------------------------------------------- */

/* Compiles the source file into a BIM file: to the destination given, next
 * to the source with the extension ".bim" when the destination is null, or
 * into memory for "mem:&0x<KVALmemblk address>". Options text: see
 * docs/language.md. Returns a KVAL_COMP_... code; messages (file:line:column)
 * go to the process's standard error. */
KVAL_API int KVALcompmod(const char *options, const char *srcfile, const char *destfile,
                         const char *user_comment);
/* As KVALcompmod; the last three arguments ask for signing and encryption
 * (docs/security.md): private_key, a secret key file's name or its text,
 * signs; a password file and a public keys file (the recipients) encrypt.
 * A key that cannot be used fails with result 3. */
KVAL_API int KVALcompmodsec(const char *options, const char *srcfile, const char *destfile,
                            const char *user_comment, const char *password_file,
                            const char *private_key, const char *public_keys_file);

/* ---------------------------------------------------------------------- */
/* Models (kval_rt)                                                        */
/* ---------------------------------------------------------------------- */

/* Loads a BIM file or "mem:&0x..." block; the internal name "*" (or null)
 * keeps the model's own name. Null when loading failed (see
 * KVALgetlasterror). */
KVAL_API KVALmodel KVALloadmod(const char *bimfile, const char *intname);
/* As KVALloadmod with flags and security files. Flags "!CLONE!" make a
 * further instance of the loaded model whose number (decimal text) is given
 * in place of the file name; otherwise flags are words ("require-signature",
 * "require-encryption", docs/security.md). The password file or the private
 * key file decrypt; signatures are verified against the public keys file and
 * the trusted keys (KVALsettrustedkeys). */
KVAL_API KVALmodel KVALloadmodsec(const char *bimfile, const char *intname, const char *flags,
                                  const char *password_file, const char *private_key_file,
                                  const char *public_keys_file);
/* Unloads a model (refused with KVAL_ERR_STATE while it runs). */
KVAL_API int KVALunloadmod(KVALmodel model);
/* Puts the model's data back into its state right after loading. */
KVAL_API int KVALresetmod(KVALmodel model);
/* Releases the block that the compiler allocated for a "mem:&0x..." name
 * and the record KVALnewmemblk (below) handed out. Records the runtime does not
 * know are left alone. */
KVAL_API void KVALfreememblk(KVALmemblk *record);
/* Model properties: writes the eight-byte cell (see KVAL_PROP_...). */
KVAL_API int KVALgetmodprop(KVALmodel model, int property, KVALvalue *cell);
/* Annotations of the model (ident null) or of one of its entities, whose
 * names begin with prefix (null: all). With a null array (or size 0)
 * returns the number of text pointers the answer needs (two per
 * annotation: name, value); otherwise fills at most size pointers and
 * returns the number filled. Negative on failure (unknown model). */
KVAL_API int KVALgetannotations(KVALmodel model, const char *ident, const char *prefix,
                                const char **texts, int size);

/* Debugging callback of KVALdbg_runmod; reserved, pass null. */
typedef int (*KVALdbgfn)(KVALexecctx *ctx, void *user, int event);
/* Runs the model on the calling thread with the parameter text
 * ("N=10,NAME=\"a b\",X=''"), writes its exit code, returns a run result
 * code (KVAL_RT_...). The user pointer reaches every driver entry in the
 * execution context. */
KVAL_API int KVALdbg_runmod(KVALmodel model, int *exit_code, const char *params,
                            KVALdbgfn debug, void *user);
/* Non-zero while the model runs. */
KVAL_API int KVALisrunmod(KVALmodel model);
/* Asks a running model to stop soon (its run ends with KVAL_RT_STOP). */
KVAL_API int KVALstoprunmod(KVALmodel model);
/* Ends a running model at once. */
KVAL_API int KVALtermrunmod(KVALmodel model);
/* Problem status word of the model's optimisation problem; KVAL_PROBSTAT_NONE
 * when none (also while the model runs in another thread, whose data it is;
 * KVALgetobjval then gives 0). */
KVAL_API int KVALgetprobstat(KVALmodel model);
/* Objective value of the last optimisation (0 when none); of the best
 * solution found when the solve did not finish. */
KVAL_API double KVALgetobjval(KVALmodel model);
/* Exports the active optimisation problem; the fourth argument is reserved
 * (null). The format is "lp" or "mps" when the options text holds that word,
 * else the file's extension decides (".lp" LP, anything else MPS). Results:
 * KVAL_ERR_UNSUPPORTED (4) when the model has no problem, KVAL_ERR_IO (3)
 * when the file cannot be written, KVAL_ERR_ARG (1) for no file name or
 * options that name no format, KVAL_ERR_STATE (2) while the model runs in
 * another thread. */
KVAL_API int KVALexportprob(KVALmodel model, const char *options, const char *filename,
                            void *reserved);

/* ---------------------------------------------------------------------- */
/* Entities (kval_rt)                                                      */
/* ---------------------------------------------------------------------- */

/* Type code of the public entity of that name, its value in the cell
 * (scalar value, or the reference of an array, set or list); 0 when the
 * model has no such public entity. */
KVAL_API int KVALfindident(KVALmodel model, const char *name, KVALvalue *value);
/* Type code of a named type of the model ("text", ...); KVAL_TYPE_NONE when none. */
KVAL_API int KVALfindtypecode(KVALmodel model, const char *type_name);
#define KVAL_TYPE_NONE (-1)
/* Property of a base type (KVAL_TYPEPROP_...) into *value; 0 on success. */
KVAL_API int KVALgettypeprop(KVALmodel model, int base_type, int property, int *value);

KVAL_API int KVALgetsettype(KVALset set);          /* base type and range flag */
KVAL_API int KVALgetfirstsetndx(KVALset set);      /* first position (range: lowest value) */
KVAL_API int KVALgetlastsetndx(KVALset set);       /* last position (range: highest value) */
KVAL_API int KVALgetelsetval(KVALset set, int position, KVALvalue *value); /* 0 on success */

/* Next element after prev (null: the first), its type code and value;
 * null after the last element. */
KVAL_API KVALlistelt KVALgetnextlistelt(KVALlist list, KVALlistelt prev, int *type,
                                        KVALvalue *value);

KVAL_API int KVALgetarrdim(KVALarray array);                  /* number of dimensions */
KVAL_API int KVALgetarrsets(KVALarray array, KVALset *sets);  /* one per dimension; 0 on success */
KVAL_API int KVALgetarrtype(KVALarray array);                 /* type code of the elements */
KVAL_API unsigned int KVALgetarrsize(KVALarray array);        /* number of true entries */
/* Positions (one per dimension) of the first true entry: 0 on success. */
KVAL_API int KVALgetfirstarrtruentry(KVALarray array, int *positions);
/* Positions of the next true entry: 0 while there is one, non-zero after the last. */
KVAL_API int KVALgetnextarrtruentry(KVALarray array, int *positions);
/* Value of the entry at the positions: 0 on success. */
KVAL_API int KVALgetarrval(KVALarray array, const int *positions, KVALvalue *value);

/* ---------------------------------------------------------------------- */
/* Extensions: interface record, services, drivers                         */
/* ---------------------------------------------------------------------- */

/* Interface version an extension must report. */
#define KVAL_NATIVE_INTERFACE_VERSION 5017

/* One (code, pointer) entry of a services table, ended by code 0. */
typedef struct KVALservice {
    uint64_t code;
    const void *ptr;
} KVALservice;

/* Service code whose pointer is the extension's driver list. */
#define KVAL_SERVICE_DRIVERS 8

/* An extension's interface record: three count/table pairs reserved for
 * further kinds of definitions (left empty: 0, null), then the services. */
typedef struct KVALextiface {
    uint64_t reserved_count1;
    const void *reserved_table1;
    uint64_t reserved_count2;
    const void *reserved_table2;
    uint64_t reserved_count3;
    const void *reserved_table3;
    uint64_t service_count;
    const KVALservice *services;
} KVALextiface;

/* One entry of a driver list (name, table), ended by two nulls. */
typedef struct KVALdriverop {
    uint64_t code;      /* KVAL_DRV_... ; 0 ends the table */
    const void *ptr;    /* the entry (a function), or the description text */
} KVALdriverop;

typedef struct KVALdriver {
    const char *name;
    const KVALdriverop *table;
} KVALdriver;

/* Driver operation codes and the entries they name. */
#define KVAL_DRV_OPEN 1
#define KVAL_DRV_CLOSE 2
#define KVAL_DRV_READ 3
#define KVAL_DRV_WRITE 4
#define KVAL_DRV_INITFROM 5
#define KVAL_DRV_INITTO 6
#define KVAL_DRV_DESC 7              /* pointer to a description text, not a function */

/* Open mode word bits (no bit: reading). */
#define KVAL_OPEN_READ 0x00
#define KVAL_OPEN_WRITE 0x02
#define KVAL_OPEN_APPEND 0x04         /* with KVAL_OPEN_WRITE */
#define KVAL_OPEN_INIT 0x20

typedef void *(*KVALdrv_open)(KVALexecctx *ctx, int *mode, const char *name);
typedef int (*KVALdrv_close)(KVALexecctx *ctx, void *handle);
typedef int (*KVALdrv_read)(KVALexecctx *ctx, void *handle, void *dst, unsigned int max);
typedef int (*KVALdrv_write)(KVALexecctx *ctx, void *handle, const void *src, unsigned int len);
/* Returns the number of labels not transferred; *count receives the
 * number initialised. */
typedef int (*KVALdrv_initfrom)(KVALexecctx *ctx, void *handle, int n, const char *const *labels,
                                const int *types, void *const *refs, int *count);
typedef int (*KVALdrv_initto)(KVALexecctx *ctx, void *handle, int n, const char *const *labels,
                              const int *types, void *const *refs);

/* ---------------------------------------------------------------------- */
/* NativeInterface: the runtime's table of operations for extensions,      */
/* addressed by position. Positions not listed fail safely.                */
/* ---------------------------------------------------------------------- */

#define KVAL_NI_SIZE 128

#define KVAL_NI_SETADD 11            /* add to a set being initialised / find in an index set */
#define KVAL_NI_ARRSET 24            /* store an array entry                        */
#define KVAL_NI_NEWSTRING 57         /* make a string value                         */
#define KVAL_NI_FINDMODULE 61        /* find a runtime module by name               */
#define KVAL_NI_MODSERVICES 63       /* a module's services table and run context   */
#define KVAL_NI_NEWVALUE 79          /* make a value of a type                      */
#define KVAL_NI_DELVALUE 80          /* release a value from KVAL_NI_NEWVALUE       */
#define KVAL_NI_LISTADD 86           /* append to a list                            */
#define KVAL_NI_ARRBEGIN 104         /* begin an array's initialisation             */
#define KVAL_NI_ARREND 105           /* end it (flag 1: left because of a failure)  */
#define KVAL_NI_MESSAGE 110          /* message to the model's error output         */

/* 0 on success with the value's position written; non-zero when the value
 * cannot be added or (index set) is not in the set. */
typedef int (*KVALni_setadd)(KVALexecctx *ctx, KVALset set, KVALvalue *value, int *position);
/* KVAL_ARRSET_STORED when stored; for element base types from
 * KVAL_BASE_FIRST_BY_REFERENCE on: KVAL_ARRSET_STORAGE, after creating the
 * entry's storage and writing its reference into the cell. */
typedef int (*KVALni_arrset)(KVALexecctx *ctx, KVALarray array, const int *positions,
                             KVALvalue *value);
#define KVAL_ARRSET_STORED 0
#define KVAL_ARRSET_STORAGE 2
/* The runtime's string value for the text. */
typedef const char *(*KVALni_newstring)(KVALexecctx *ctx, const char *text);
/* Module handle, or null. */
typedef void *(*KVALni_findmodule)(const char *name);
/* Fills *services with the module's services table and returns the address
 * of a cell holding the module's context for this run (either may be null). */
typedef void **(*KVALni_modservices)(KVALexecctx *ctx, void *module, void **services);
/* A new value of the type, or null. */
typedef void *(*KVALni_newvalue)(KVALexecctx *ctx, int base_type, int flags);
typedef int (*KVALni_delvalue)(KVALexecctx *ctx, int base_type, void *value);
typedef int (*KVALni_listadd)(KVALexecctx *ctx, KVALlist list, int base_type, KVALvalue *value);
/* 0 when the array is ready to receive entries. */
typedef int (*KVALni_arrbegin)(KVALexecctx *ctx, KVALarray array, int base_type);
typedef int (*KVALni_arrend)(KVALexecctx *ctx, KVALarray array, int failed);
#define KVAL_ARREND_COMPLETE 0
#define KVAL_ARREND_FAILED 1
typedef int (*KVALni_message)(KVALexecctx *ctx, const char *text, int kind);
#define KVAL_MESSAGE_ERROR 1         /* kind of an error message                    */

/* Services of the system module "vdsystem", addressed by position. */
#define KVAL_SYS_SIZE 32
#define KVAL_SYS_TEXTALLOC 5         /* give a text value a buffer of a length      */
#define KVAL_SYS_TEXTCSTR 13         /* a text's content as a NUL-terminated string */
typedef char *(*KVALsys_textalloc)(KVALexecctx *ctx, void *sysctx, void *text, int length);
typedef const char *(*KVALsys_textcstr)(KVALexecctx *ctx, void *sysctx, void *text);


/* ---------------------------------------------------------------------- */
/* Additions of this runtime                                               */
/* ---------------------------------------------------------------------- */

/* Calls and codes our runtime offers beyond the interface above, which the
 * extension module keeps to. The calls serve the pure-Python package
 * (python/vordapy/_runtime.py reaches them through ctypes): its trusted keys
 * and key passphrase settings, the names of an array's index sets (its pandas index names) and
 * the message of a failed call; the source index and the language's tables
 * serve the language server; the temporary folder serves tools and
 * benchmarks; memory-block records handed out by the runtime keep
 * "mem:&0x..." names from being taken as raw pointers. The codes name the runtime's own types: streams, the text and
 * handle of "vdsystem", the entities of optimisation models, and the
 * doubtful result of a solve. */

/* The runtime's own base type codes (see "Codes" for the layout), within
 * the ranges the interface leaves open: 5 to 9 are converted to None, 10
 * and above by reference. */
#define KVAL_BASE_STREAM 5           /* an open stream of the model (not converted) */
#define KVAL_BASE_TEXT 10            /* "text" of the system module "vdsystem"    */
#define KVAL_BASE_HANDLE 11          /* "handle" of "vdsystem": opaque, not converted */
/* Optimisation models. A decision variable's or a constraint's value (the
 * cell of the entity or array entry) points to a double: the variable's
 * solution value, the constraint's activity (0 before a solve), so that
 * they are read as reals (KVAL_TYPEPROP_READAS). A linear expression is
 * opaque; a quadratic one is a type of the compiler's, which no entity has. */
#define KVAL_BASE_DECISION 12        /* a decision variable (a column)            */
#define KVAL_BASE_CONSTRAINT 13      /* a constraint (a row)                      */
#define KVAL_BASE_LINEAR 14          /* a linear expression: not converted        */
#define KVAL_BASE_QUADRATIC 16       /* a quadratic expression (of an objective)  */
/* Structure of a procedure or function (not converted). */
#define KVAL_STRUCT_ROUTINE 0x5000
/* Compound sets ("set of (string, integer)"): sets whose members are tuples
 * of basic values. Their set type code has the base KVAL_BASE_TUPLE and the
 * range flag set; KVALgetfirstsetndx and KVALgetlastsetndx give 1 and the
 * number of members, and a member is read with KVALgetsetmember (not with
 * KVALgetelsetval, which fails). Each tuple position has a set of its own
 * holding the values met there (its "part", a general set of a basic type,
 * in the order of first appearance); a member is one position in each
 * part. An array over a compound set has a dimension per tuple position:
 * KVALgetarrdim counts them, KVALgetarrsets gives the parts, and its true
 * entries are members only. */
#define KVAL_BASE_TUPLE 15           /* the members of a compound set            */
/* A result code of the problem status word beyond those above: the point
 * the solver returned (as optimal, or as the best of a solve not finished)
 * failed the runtime's own check against the problem; bit 0x01 stays set,
 * since its values are kept to be read. */
#define KVAL_PROBSTAT_DOUBTFUL 0x0C

/* Compound sets (kval_rt). */
/* The number of tuple positions of a set's members: 2 to 8 for a compound
 * set, 0 for a set of basic values or a range (and a null set). */
KVAL_API int KVALgetsetarity(KVALset set);
/* The part of each tuple position into parts (room for the arity); 0 on
 * success, KVAL_ERR_ARG for a set that is not compound. */
KVAL_API int KVALgetsetparts(KVALset set, KVALset *parts);
/* The positions in the parts of the member at `position` (1 to the number
 * of members) into positions (room for the arity); 0 on success,
 * KVAL_ERR_ARG otherwise. */
KVAL_API int KVALgetsetmember(KVALset set, int32_t position, int32_t *positions);
/* Adds the member whose values are in values[0 .. arity - 1] (each of its
 * position's basic type; texts are copied) to a compound set, while an
 * init-from block of the model fills it (or outside runs); a member that
 * is there already is not added twice. 0 on success, KVAL_ERR_ARG for a
 * set that is not compound. */
KVAL_API int KVALaddsetmember(KVALset set, const KVALvalue *values);
/* The members of `count` tuples of values, the arity values of each one
 * after the other (values[k * arity + d] is position d of tuple k), added
 * as KVALaddsetmember would add them one after the other; 0 on success,
 * KVAL_ERR_ARG for a set that is not compound. */
KVAL_API int KVALaddsetmembers(KVALset set, size_t count, const KVALvalue *values);

/* Process (kval_rt). */
/* The runtime's temporary directory, made on first use; null on failure. */
KVAL_API const char *KVALgettmpdir(void);
/* The message of the last failure of a KVAL call on this thread ("" none). */
KVAL_API const char *KVALgetlasterror(void);

/* Settings (kval_rt). */
/* Trusted public keys: the text of a public keys list (lines
 * "vorda-public-key-1 <64 hex digits> [name]", docs/security.md) that every
 * load verifies signatures against, besides the public keys file it is
 * given. Null or "" clears; KVAL_ERR_ARG for a text that is not such a list. */
KVAL_API const char *KVALgettrustedkeys(void);
KVAL_API int KVALsettrustedkeys(const char *keys);
/* The file that holds the passphrase of passphrase-protected secret key
 * files (docs/security.md), read, like a password file, each time such a
 * key is read. Null or "" clears. */
KVAL_API const char *KVALgetkeypassphrasefile(void);
KVAL_API int KVALsetkeypassphrasefile(const char *path);
/* Where the passphrase of a protected secret key comes from when no key
 * passphrase file is set: the prompt writes the passphrase (without a line
 * end) into buffer, at most size bytes, and returns its length, or -1 when
 * it has none. The runtime wipes the buffer after use. Null removes it. */
typedef int (*KVALpassphraseprompt)(char *buffer, int size);
KVAL_API int KVALsetkeypassphraseprompt(KVALpassphraseprompt prompt);

/* Models (kval_rt). */
/* A new memory-block record for a "mem:&0x<address>" name; null without
 * memory. Only records handed out here (and not yet freed) are accepted as
 * "mem:&0x..." names: an address is looked up, never used as a pointer. */
KVAL_API KVALmemblk *KVALnewmemblk(void);

/* Entities (kval_rt). */
/* Names of the index sets of the public array `ident`, one per dimension:
 * fills at most `size` text pointers (a null pointer for a dimension indexed
 * by a range written in the declaration, "1..N", which has no name) and
 * returns the number of dimensions; with a null array (or size 0) only
 * returns that number. Negative for an unknown model or when the model has
 * no public array of that name. The texts stay valid while the model is
 * loaded. */
KVAL_API int KVALgetarrsetnames(KVALmodel model, const char *ident, const char **names, int size);

/* Editors (kval_mc). */
/* The source index of a source text, compiled in memory as KVALcompmod
 * would compile it (options as there, "-n NAME" names the source; nothing
 * is written): a JSON text with
 *   "diagnostics": every message of the compiler, each with "line", "col",
 *     "end_line", "end_col" (1-based, columns in bytes, the end one past
 *     the token the message names), "severity" and "message";
 *   "declarations": every entity, parameter, constant, routine, routine
 *     argument, local and index name with its "id", "name", "role", place
 *     (as above, the declared name), "type", "index_sets", "element" (the
 *     kind whose attributes it has: decision, constraint, linear, or ""),
 *     "public", "comment", "container" (its routine) and where the name
 *     stops being known, "scope_end_line"/"scope_end_col": a routine's end
 *     for it and its parameters, the end of its block for a local, of its
 *     statement for an index (the place of what follows); none: the end of
 *     the source;
 *   "references": every use of a name, with its place and "decl" (the id
 *     it means), or "builtin" (a builtin routine or predefined name), or
 *     "attribute" and "of" (decision, constraint, linear, problem, setting).
 * After a syntax error there are no declarations and uses; after a
 * semantic error every declaration is there, and a use the check did not
 * reach means the innermost name of its spelling known there (a local, an
 * index, a routine's parameter), else the model's own. The text
 * stays valid until the next call on the same thread; null (with
 * KVALgetlasterror) for a null source of non-zero length or one above
 * 64 MiB. */
KVAL_API const char *KVALindexsource(const char *options, const char *source, size_t length);
/* The language's tables as JSON: "keywords", "builtins" and "predefined"
 * (each "name", "signature", "doc"), "attributes" ("name", "of", "doc"),
 * "settings" (the solver settings of problem.NAME: "name", "type",
 * "run_parameter" (also solver.NAME in a run's parameters), "doc"). The
 * text stays valid while the library is loaded. */
KVAL_API const char *KVALgetlanguagetables(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* VORDA_KVAL_H */
