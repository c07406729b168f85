// Modules that break the host contract, one way each: every build of this
// file defines one MISUSE_* (see CMakeLists.txt) and registers the entry
// below as DECODE_GIF and ENCODE_GIF (unit, array), so that a caller of the
// real module (zoq-gif --module) can load any of them. Built as the real
// module is built.
//
// Some misuses span calls: `calls` counts them, and the first call sets up
// what a later one gets wrong.

#include <stdint.h>

#include "zoq_host.h"

#define EXPORT __attribute__((visibility("default")))

static int calls;

[[maybe_unused]] static void transfer(int mode, ZOQ_VPTR unit, ZOQ_VPTR data) {
  ZOQ_VPTR io[2] = {unit, data};
  ZOQ_unform_io(mode, 2, io, 0);
}

[[maybe_unused]] static ZOQ_VPTR import_n(unsigned char *data, int32_t n) {
  return ZOQ_ImportArray(1, &n, ZOQ_TYP_BYTE, data, 0, 0);
}

[[maybe_unused]] static unsigned char *scratch(ZOQ_VPTR *owner, int32_t n) {
  return (unsigned char *)ZOQ_GetScratch(owner, n, 1);
}

[[maybe_unused]] static void set_length(ZOQ_VPTR v, int32_t n) {
  v->value.arr->dims[0] = n;
  v->value.arr->byte_len = n;
  v->value.arr->n_elts = n;
}

static void misuse(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  ++calls;
  ZOQ_VPTR unit = argv[0], array = argv[1], owner;
  unsigned char *p;
  (void)unit;
  (void)array;
  (void)owner;
  (void)p;
#if defined(MISUSE_IMPORT_PAST_SCRATCH)
  // 268 bytes declared over 16: a 268-byte read would run off the heap.
  p = scratch(&owner, 16);
  ZOQ_VPTR v = import_n(p, 268);
  transfer(ZOQ_IO_READ_ARRAY, unit, v);
  ZOQ_Deltmp(v);
  ZOQ_Deltmp(owner);
#elif defined(MISUSE_IMPORT_STRADDLING_SCRATCH)
  // Starts well before its 16 bytes of scratch and ends inside them.
  p = scratch(&owner, 16);
  ZOQ_VPTR v = import_n(p - 64, 72);
  transfer(ZOQ_IO_READ_ARRAY, unit, v);
  ZOQ_Deltmp(v);
  ZOQ_Deltmp(owner);
#elif defined(MISUSE_IMPORT_PAST_ARGUMENT)
  // Over the caller's 4-byte array: all of it is fine, one byte more is not.
  unsigned char *data = array->value.arr->data;
  ZOQ_Deltmp(import_n(data, 4));
  ZOQ_VPTR v = import_n(data, 5);
  transfer(ZOQ_IO_READ_ARRAY, unit, v);
  ZOQ_Deltmp(v);
#elif defined(MISUSE_IMPORT_OVER_RELEASED)
  p = scratch(&owner, 16);
  ZOQ_Deltmp(owner);
  ZOQ_VPTR v = import_n(p, 16);
  transfer(ZOQ_IO_READ_ARRAY, unit, v);
  ZOQ_Deltmp(v);
#elif defined(MISUSE_TRANSFER_OVER_RELEASED)
  // Imported while the scratch was live; the transfer comes after its
  // release.
  p = scratch(&owner, 300);
  ZOQ_VPTR v = import_n(p, 268);
  ZOQ_Deltmp(owner);
  set_length(v, 1);
  transfer(ZOQ_IO_READ_ARRAY, unit, v);
  ZOQ_Deltmp(v);
#elif defined(MISUSE_MOVED_DATA)
  // Imported well, then the descriptor is pointed 100 bytes further on.
  p = scratch(&owner, 300);
  ZOQ_VPTR v = import_n(p, 268);
  v->value.arr->data += 100;
  set_length(v, 250);
  transfer(ZOQ_IO_READ_ARRAY, unit, v);
  ZOQ_Deltmp(v);
  ZOQ_Deltmp(owner);
#elif defined(MISUSE_GROW_ARGUMENT)
  // The caller's array made one element longer, and left so.
  set_length(array, array->value.arr->byte_len + 1);
#elif defined(MISUSE_GROW_ARGUMENT_AND_READ)
  set_length(array, array->value.arr->byte_len + 1);
  transfer(ZOQ_IO_READ_ARRAY, unit, array);
#elif defined(MISUSE_RELEASED_EARLIER)
  // Call 1 releases its import and keeps the address; call 2 reads through
  // it, as a module would that forgot to import afresh; call 3 releases it
  // again.
  static ZOQ_VPTR kept;
  if (calls == 1) {
    p = scratch(&owner, 300);
    kept = import_n(p, 268);
    ZOQ_Deltmp(kept);
    ZOQ_Deltmp(owner);
  } else if (calls == 2) {
    set_length(kept, 1);
    transfer(ZOQ_IO_READ_ARRAY, unit, kept);
  } else {
    ZOQ_Deltmp(kept);
  }
#elif defined(MISUSE_STALE_IMPORT)
  // Call 1 releases its scratch but leaks the import over it; later calls
  // do everything right.
  p = scratch(&owner, 300);
  ZOQ_VPTR v = import_n(p, 268);
  if (calls > 1) ZOQ_Deltmp(v);
  ZOQ_Deltmp(owner);
#elif defined(MISUSE_WRITE_PAST_END)
  p = scratch(&owner, 16);
  p[16] = 0;
  ZOQ_Deltmp(owner);
#elif defined(MISUSE_WRITE_BEFORE_START)
  p = scratch(&owner, 16);
  p[-1] = 0;
  ZOQ_Deltmp(owner);
#elif defined(MISUSE_WRITE_PAST_END_THEN_FAIL)
  // The call then ends in a host error, so the host finds the damage when
  // it reclaims the scratch.
  p = scratch(&owner, 16);
  p[17] = 0;
  ZOQ_MessageVE_NOTSCALAR(array, ZOQ_MSG_ERROR);
  ZOQ_Deltmp(owner);
#elif defined(MISUSE_WRITE_AFTER_RELEASE)
  p = scratch(&owner, 64);
  ZOQ_Deltmp(owner);
  p[0] = 1;
#elif defined(MISUSE_READ_PAST_END)
  // Writes the byte after its 16 bytes of scratch to the unit.
  static ZOQ_Variable byte = {ZOQ_TYP_BYTE, 0, {0}};
  p = scratch(&owner, 16);
  byte.value.c = p[16];
  transfer(ZOQ_IO_WRITE, unit, &byte);
  ZOQ_Deltmp(owner);
#elif !defined(MISUSE_AT_LOAD)
#error "define one MISUSE_*"
#endif
}

static ZOQ_RoutineDef routines[] = {
    {misuse, "DECODE_GIF", 2, 2, ZOQ_RTN_PLAIN, 0},
    {misuse, "ENCODE_GIF", 2, 2, ZOQ_RTN_PLAIN, 0},
};

extern "C" EXPORT int ZOQ_Load(void) {
#if defined(MISUSE_AT_LOAD)
  // Scratch belongs to a running routine; ZOQ_Load is none.
  ZOQ_VPTR owner;
  ZOQ_GetScratch(&owner, 16, 1);
  ZOQ_Deltmp(owner);
#endif
  return ZOQ_SysRtnAdd(routines, 0, 2) != 0;
}
