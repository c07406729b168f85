// A small module for testing the stand-in host, built the way zoq_gif.so is
// (no exceptions, unwind tables, hidden symbols, no C++ runtime) and loaded
// through the same path. Some procedures use the services correctly; others
// misbehave on purpose so the tests can see the host catch them.
//
// Scalar arguments are LONG scalars made by the tests.

#include <stdint.h>
#include <string.h>

#include "zoq_host.h"

#define EXPORT __attribute__((visibility("default")))

static ZOQ_MsgBlock test_block;
static int32_t block_size = 268;

static ZOQ_MessageDef test_msgs[] = {
    {"ZOQ_M_TEST_FAIL", "%NTest failure requested."},
    {"ZOQ_M_TEST_INFO", "%NJust so you know."},
    {"ZOQ_M_TEST_PLAIN", "No routine name here."},
};

static int32_t arg_long(ZOQ_VPTR v) { return v->value.l; }

// One transfer of all of data's bytes, as a module makes it.
static void transfer(int mode, ZOQ_VPTR unit, ZOQ_VPTR data) {
  ZOQ_VPTR io[2] = {unit, data};
  ZOQ_unform_io(mode, 2, io, 0);
}

static int read_byte(ZOQ_VPTR unit) {
  static ZOQ_Variable byte_in_var = {ZOQ_TYP_BYTE, 0, {0}};
  transfer(ZOQ_IO_READ_BYTE, unit, &byte_in_var);
  return byte_in_var.value.c;
}

static void writechar(ZOQ_VPTR unit, int c) {
  static ZOQ_Variable byte_out_var = {ZOQ_TYP_BYTE, 0, {0}};
  byte_out_var.value.c = (unsigned char)c;
  transfer(ZOQ_IO_WRITE, unit, &byte_out_var);
}

static void change_array(int n, ZOQ_VPTR v) {
  v->value.arr->dims[0] = n;
  v->value.arr->byte_len = n;
  v->value.arr->n_elts = n;
}

static ZOQ_VPTR import_n(unsigned char *data, int32_t n) {
  return ZOQ_ImportArray(1, &n, ZOQ_TYP_BYTE, data, 0, 0);
}

static ZOQ_VPTR import_bytes(unsigned char *data) {
  return import_n(data, block_size);
}

// 300 bytes of scratch and a block_size byte array imported over them.
static ZOQ_VPTR block_over_scratch(ZOQ_VPTR *scratch_var) {
  return import_bytes((unsigned char *)ZOQ_GetScratch(scratch_var, 300, 1));
}

// COPY_BYTES(in, out): copies sub-blocks (a length byte, then that many
// bytes) from in to out until a zero length, the length byte and the data
// moving as the GIF codec moves them.
static void copy_bytes(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  ZOQ_VPTR scratch_var;
  ZOQ_VPTR v_block = block_over_scratch(&scratch_var);
  for (;;) {
    int n = read_byte(argv[0]);
    writechar(argv[1], n);
    if (n == 0) break;
    change_array(n, v_block);
    transfer(ZOQ_IO_READ_ARRAY, argv[0], v_block);
    transfer(ZOQ_IO_WRITE, argv[1], v_block);
  }
  ZOQ_Deltmp(v_block);
  ZOQ_Deltmp(scratch_var);
}

// XFER(mode, unit, data): one ZOQ_unform_io with the variables as given.
static void xfer(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  transfer(arg_long(argv[0]), argv[1], argv[2]);
}

// CHECK_ARGS(unit, array): the argument checks a codec entry makes.
static void check_args(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  if (argv[0]->flags & ZOQ_V_NOTSCALAR) ZOQ_MessageVE_NOTSCALAR(argv[0], 2);
  if (!(argv[1]->flags & ZOQ_V_ARR)) ZOQ_MessageVE_NOTARRAY(argv[1], 2);
  ZOQ_VarEnsureSimple(argv[1]);
  writechar(argv[0], 'K');
}

// MSG(unit, code, action): writes 'A', takes two temporaries, issues the
// message, releases them and writes 'B'. An error leaves only "A".
static void msg(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  writechar(argv[0], 'A');
  ZOQ_VPTR scratch_var;
  ZOQ_VPTR v_block = block_over_scratch(&scratch_var);
  ZOQ_MessageFromBlock(test_block, arg_long(argv[1]), arg_long(argv[2]));
  ZOQ_Deltmp(v_block);
  ZOQ_Deltmp(scratch_var);
  writechar(argv[0], 'B');
}

// SCRATCH(unit, n, dump): takes n bytes of scratch, writes its address mod 4
// as one byte and, when dump is non-zero, the first min(n, 16) bytes of it.
static void scratch(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  ZOQ_VPTR scratch_var;
  int32_t n = arg_long(argv[1]);
  unsigned char *p = (unsigned char *)ZOQ_GetScratch(&scratch_var, n, 1);
  writechar(argv[0], (int)((uintptr_t)p & 3));
  if (arg_long(argv[2]) && n > 0) {
    ZOQ_VPTR v = import_n(p, n < 16 ? n : 16);
    transfer(ZOQ_IO_WRITE, argv[0], v);
    ZOQ_Deltmp(v);
  }
  ZOQ_Deltmp(scratch_var);
}

// USE_AFTER_RELEASE(unit): fills scratch with 0x11, releases it, then writes
// its first 4 bytes. Only run with poisoned release, which keeps the memory
// until the call ends.
static void use_after_release(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  static unsigned char copy[4];
  ZOQ_VPTR scratch_var;
  unsigned char *p = (unsigned char *)ZOQ_GetScratch(&scratch_var, 64, 1);
  memset(p, 0x11, 64);
  ZOQ_Deltmp(scratch_var);
  memcpy(copy, p, 4);
  ZOQ_Array arr = {1, 4, 4, 1, {4}, copy};
  ZOQ_Variable v = {ZOQ_TYP_BYTE, ZOQ_V_ARR, {0}};
  v.value.arr = &arr;
  transfer(ZOQ_IO_WRITE, argv[0], &v);
}

static int freed_count;
static void count_free(unsigned char *data) {
  (void)data;
  ++freed_count;
}

// IMPORT_CB(unit): imports a static buffer with a free callback, releases
// it, and writes how often the callback ran.
static void import_cb(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  static unsigned char buf[8];
  int32_t dims[2] = {2, 4};
  freed_count = 0;
  ZOQ_VPTR v = ZOQ_ImportArray(2, dims, ZOQ_TYP_BYTE, buf, count_free, 0);
  ZOQ_Deltmp(v);
  writechar(argv[0], freed_count);
}

// Misbehaviours.
static void leak(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  (void)argv;
  ZOQ_VPTR scratch_var;
  ZOQ_GetScratch(&scratch_var, 10, 1);
}

static void double_release(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  (void)argv;
  ZOQ_VPTR scratch_var;
  ZOQ_GetScratch(&scratch_var, 10, 1);
  ZOQ_Deltmp(scratch_var);
  ZOQ_Deltmp(scratch_var);
}

static void release_arg(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  ZOQ_Deltmp(argv[0]);
}

static void release_static(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  (void)argv;
  static ZOQ_Variable mine = {ZOQ_TYP_BYTE, 0, {0}};
  ZOQ_Deltmp(&mine);
}

// Releases the scratch before the array imported over it.
static void wrong_order(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  (void)argv;
  ZOQ_VPTR scratch_var;
  ZOQ_VPTR v = block_over_scratch(&scratch_var);
  ZOQ_Deltmp(scratch_var);
  ZOQ_Deltmp(v);
}

// Reads one byte through a released import.
static void read_released(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  ZOQ_VPTR scratch_var;
  ZOQ_VPTR v = block_over_scratch(&scratch_var);
  ZOQ_Deltmp(v);
  transfer(ZOQ_IO_READ_ARRAY, argv[0], v);
  ZOQ_Deltmp(scratch_var);
}

// Grows v_block past what was imported, then reads through it.
static void overlong(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  ZOQ_VPTR scratch_var;
  ZOQ_VPTR v = block_over_scratch(&scratch_var);
  change_array(block_size + 1, v);
  transfer(ZOQ_IO_READ_ARRAY, argv[0], v);
  ZOQ_Deltmp(v);
  ZOQ_Deltmp(scratch_var);
}

// Reads a byte through an import over scratch, releases the import and
// imports the same memory again, as the next call of a codec would; then
// reads a byte through the new import and one through the released one.
static void reimport(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  ZOQ_VPTR scratch_var;
  unsigned char *p = (unsigned char *)ZOQ_GetScratch(&scratch_var, 300, 1);
  ZOQ_VPTR old = import_n(p, 1);
  transfer(ZOQ_IO_READ_ARRAY, argv[0], old);
  ZOQ_Deltmp(old);
  ZOQ_VPTR v = import_n(p, 1);
  transfer(ZOQ_IO_READ_ARRAY, argv[0], v);
  transfer(ZOQ_IO_READ_ARRAY, argv[0], old);
  ZOQ_Deltmp(v);
  ZOQ_Deltmp(scratch_var);
}

static void nothing(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  (void)argv;
}

static ZOQ_RoutineDef test_routines[] = {
    {copy_bytes, "COPY_BYTES", 2, 2, ZOQ_RTN_PLAIN, 0},
    {xfer, "XFER", 3, 3, ZOQ_RTN_PLAIN, 0},
    {check_args, "CHECK_ARGS", 2, 2, ZOQ_RTN_PLAIN, 0},
    {msg, "MSG", 3, 3, ZOQ_RTN_PLAIN, 0},
    {scratch, "SCRATCH", 3, 3, ZOQ_RTN_PLAIN, 0},
    {use_after_release, "USE_AFTER_RELEASE", 1, 1, ZOQ_RTN_PLAIN, 0},
    {import_cb, "IMPORT_CB", 1, 1, ZOQ_RTN_PLAIN, 0},
    {leak, "LEAK", 0, 0, ZOQ_RTN_PLAIN, 0},
    {double_release, "DOUBLE_RELEASE", 0, 0, ZOQ_RTN_PLAIN, 0},
    {release_arg, "RELEASE_ARG", 1, 1, ZOQ_RTN_PLAIN, 0},
    {release_static, "RELEASE_STATIC", 0, 0, ZOQ_RTN_PLAIN, 0},
    {wrong_order, "WRONG_ORDER", 0, 0, ZOQ_RTN_PLAIN, 0},
    {read_released, "READ_RELEASED", 1, 1, ZOQ_RTN_PLAIN, 0},
    {overlong, "OVERLONG", 1, 1, ZOQ_RTN_PLAIN, 0},
    {reimport, "REIMPORT", 1, 1, ZOQ_RTN_PLAIN, 0},
    {nothing, "ONE_TO_THREE", 1, 3, ZOQ_RTN_PLAIN, 0},
};

extern "C" EXPORT int ZOQ_Load(void) {
  test_block = ZOQ_MessageDefineBlock("ZOQ_MBLK_TEST", 3, test_msgs);
  if (!test_block) return 0;
  return ZOQ_SysRtnAdd(test_routines, 0,
                       sizeof test_routines / sizeof test_routines[0]) != 0;
}
