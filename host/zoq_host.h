/*
 * zoq_host.h - what a loadable ZOQ module may ask of its host.
 *
 * This is the whole contract between the ZOQ interpreter and a module such as
 * zoq_gif: the records the two share and the services the host exports. The
 * module includes this file and nothing else of the host; the stand-in host
 * in zoqhost/ implements every service declared here. Usable from C and C++.
 *
 * Entries are only ever appended. Layout choices the host leaves open are
 * made here, plainly:
 *   - an array descriptor carries up to ZOQ_MAX_DIMS dimensions, the first
 *     dimension in dims[0];
 *   - a message block handle is an opaque pointer, null meaning "none";
 *   - a host error abandons the running routine by unwinding the stack back
 *     to the host's call site. Modules must therefore hold nothing that needs
 *     cleaning up across a host call (no destructors, no locks).
 */
#ifndef ZOQ_HOST_H
#define ZOQ_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Type codes of host variables. */
#define ZOQ_TYP_UNDEF 0
#define ZOQ_TYP_BYTE 1   /* unsigned 8-bit */
#define ZOQ_TYP_INT 2    /* signed 16-bit */
#define ZOQ_TYP_LONG 3   /* signed 32-bit */
#define ZOQ_TYP_FLOAT 4  /* 32-bit IEEE */
#define ZOQ_TYP_DOUBLE 5 /* 64-bit IEEE */

/* Flag bits of host variables. Any bit of ZOQ_V_NOTSCALAR means "not a
 * scalar": an array, a file variable or a structure. */
#define ZOQ_V_TEMP 0x02   /* a temporary owned by the running call */
#define ZOQ_V_ARR 0x04    /* value.arr refers to an array descriptor */
#define ZOQ_V_FILE 0x08   /* an associated (file-mapped) variable */
#define ZOQ_V_STRUCT 0x20 /* a structure */
#define ZOQ_V_NOTSCALAR (ZOQ_V_ARR | ZOQ_V_FILE | ZOQ_V_STRUCT) /* 0x2C */

#define ZOQ_MAX_DIMS 8

/* Message actions. */
#define ZOQ_MSG_INFO 0  /* record and show the message, then return */
#define ZOQ_MSG_ERROR 2 /* record it as an error and abandon the routine */

/* Modes of ZOQ_unform_io. */
#define ZOQ_IO_READ_BYTE 0  /* read into a one-byte scalar */
#define ZOQ_IO_WRITE 1      /* write all bytes of a scalar or array */
#define ZOQ_IO_READ_ARRAY 2 /* read into a byte array */

/* Array descriptor. The lengths are 32-bit signed: the host refuses arrays
 * whose byte length would not fit. */
typedef struct ZOQ_Array {
  int32_t elt_size; /* bytes per element */
  int32_t byte_len; /* total bytes: n_elts * elt_size */
  int32_t n_elts;   /* element count: product of dims */
  int32_t n_dims;   /* 1 to ZOQ_MAX_DIMS */
  int32_t dims[ZOQ_MAX_DIMS]; /* dims[0] is the first dimension */
  unsigned char *data;
} ZOQ_Array;

typedef union ZOQ_Value {
  unsigned char c; /* ZOQ_TYP_BYTE scalar */
  int16_t i;       /* ZOQ_TYP_INT scalar */
  int32_t l;       /* ZOQ_TYP_LONG scalar */
  float f;         /* ZOQ_TYP_FLOAT scalar */
  double d;        /* ZOQ_TYP_DOUBLE scalar */
  ZOQ_Array *arr;  /* when flags has ZOQ_V_ARR */
} ZOQ_Value;

/* A host variable. A module may build a zero-filled one of its own as a
 * byte scalar (type ZOQ_TYP_BYTE, flags 0) for single-byte transfers. */
typedef struct ZOQ_Variable {
  unsigned char type;
  unsigned char flags;
  ZOQ_Value value;
} ZOQ_Variable;

typedef ZOQ_Variable *ZOQ_VPTR;

/* A routine entry: argument count, then that many argument variables. */
typedef void (*ZOQ_RoutineEntry)(int argc, ZOQ_VPTR *argv);

/* One entry of a routine table handed to ZOQ_SysRtnAdd. */
typedef struct ZOQ_RoutineDef {
  ZOQ_RoutineEntry entry;
  const char *name; /* upper case, NUL-terminated */
  int16_t min_args;
  int16_t max_args;
  int32_t flags; /* ZOQ_RTN_* attributes */
  void *extra;   /* reserved: null */
} ZOQ_RoutineDef;

#define ZOQ_RTN_PLAIN 0 /* no special attributes */

/* One entry of a message table: name and format. A format may begin with
 * "%N", which the host shows as the running routine's name and ": ". */
typedef struct ZOQ_MessageDef {
  const char *name;
  const char *format;
} ZOQ_MessageDef;

/* Handle on a defined message block; null means none. */
typedef struct ZOQ_MsgBlockRec *ZOQ_MsgBlock;

/* Called by the host when it frees an imported array's memory; not used by
 * modules that keep ownership of that memory. */
typedef void (*ZOQ_FreeCallback)(unsigned char *data);

/* --- Services ------------------------------------------------------------ */

/* Unformatted transfer on the unit argv[0] (a scalar holding the unit
 * number) of all the bytes of argv[1], at the unit's current position.
 * mode ZOQ_IO_READ_BYTE reads into a one-byte scalar, ZOQ_IO_READ_ARRAY into
 * a byte array, ZOQ_IO_WRITE writes either. argc is 2, options null. A short
 * read, a bad unit or a failed write raises a host error. */
void ZOQ_unform_io(int mode, int argc, ZOQ_VPTR *argv, void *options);

/* Scratch memory of n_elts * elt_size bytes, owned by a temporary that is
 * stored in *owner. Never null; aligned to at least 2 bytes; contents
 * undefined. Release it by passing *owner to ZOQ_Deltmp. */
void *ZOQ_GetScratch(ZOQ_VPTR *owner, int32_t n_elts, int32_t elt_size);

/* A temporary array variable over memory the caller owns. free_cb, if
 * non-null, is called with data when the temporary is released; struct_def
 * must be null. Never returns null. */
ZOQ_VPTR ZOQ_ImportArray(int n_dims, const int32_t *dims, int type,
                         unsigned char *data, ZOQ_FreeCallback free_cb,
                         void *struct_def);

/* Releases a temporary and any memory it owns. */
void ZOQ_Deltmp(ZOQ_VPTR v);

/* Returns only when v is a simple variable (see the host's documentation);
 * otherwise raises the host's own error. */
void ZOQ_VarEnsureSimple(ZOQ_VPTR v);

/* Report that v is not a scalar / not an array, with the given action. */
void ZOQ_MessageVE_NOTSCALAR(ZOQ_VPTR v, int action);
void ZOQ_MessageVE_NOTARRAY(ZOQ_VPTR v, int action);

/* Defines a block of n messages; message i of defs has code -i. Returns
 * null when the host refuses. */
ZOQ_MsgBlock ZOQ_MessageDefineBlock(const char *block_name, int n,
                                    ZOQ_MessageDef *defs);

/* Issues message `code` of block. ZOQ_MSG_ERROR does not return. */
void ZOQ_MessageFromBlock(ZOQ_MsgBlock block, int code, int action);

/* Registers n routines (is_function 0: procedures). Returns non-zero on
 * success, 0 for a malformed table or a name already known. */
int ZOQ_SysRtnAdd(ZOQ_RoutineDef *defs, int is_function, int n);

/* The one symbol a module exports: returns 1 when ready, 0 otherwise. */
int ZOQ_Load(void);

#ifdef __cplusplus
}
#endif

#endif /* ZOQ_HOST_H */
