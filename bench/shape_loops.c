/* The measured loops of the shapes library: n calls of one export of each
 * family through a pointer, and n of a printf made directly that writes the
 * same line from the same values' bits, with the formats the library uses
 * (" %08x" a 32-bit field, " %08x%08x" a 64-bit one). Both are compiled
 * alike, in C, so that the loops themselves cost the same. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quellot_shapes.h"
#include "shape_loops.h"

/* The two tables run parallel by index, the same index that shape_loop switches on: shape_cost
   matches a FAMILY argument against shape_families and resolves the export named at that position
   in shape_exports, so reordering one without the other, or without the switch, pairs a name with
   the wrong signature. */
const char *const shape_families[SHAPE_FAMILIES] = {"many", "mixed", "structs", "returns", "variadic", "callbacks"};
const char *const shape_exports[SHAPE_FAMILIES] = {"floats_17", "int32_4_float_double", "struct_float_4",
                                                   "return_struct_float_2", "variadic", "callback_float"};

/* Each typedef is the signature shape_loop casts the untyped export pointer back to before calling
   it, with the QUELLOT_SHAPES_CALL convention from quellot_shapes.h. */
typedef void (QUELLOT_SHAPES_CALL *floats_17_export)(float, float, float, float, float, float, float, float, float,
                                                     float, float, float, float, float, float, float, float);
typedef void (QUELLOT_SHAPES_CALL *int32_4_float_double_export)(int32_t, int32_t, int32_t, int32_t, float, double);
typedef void (QUELLOT_SHAPES_CALL *struct_float_4_export)(struct quellot_float4);
typedef struct quellot_float2 (QUELLOT_SHAPES_CALL *return_struct_float_2_export)(uint32_t, uint32_t);
typedef void (QUELLOT_SHAPES_CALL *variadic_export)(const char *, ...);
/* No QUELLOT_SHAPES_CALL here: this is the type of same_float, the benchmark's own function handed
   to the export. */
typedef float (*float_callback)(float);
typedef void (QUELLOT_SHAPES_CALL *callback_float_export)(float_callback, uint32_t);

/* The values: ordinary ones, whose bits fill every digit. */
static const float floats[17] = {1234.5678f, -2.5e-3f, 3.75e10f, -4.125f, 5.0e-30f, -6.6e6f, 7.77f, -8.0e-8f,
                                 9.5e20f, -10.25f, 11.0e-11f, -12.12e12f, 13.5f, -14.0e-14f, 15.15e15f,
                                 -16.5f, 17.0e-17f};
/* The mixed loop passes only doubles[0]; the variadic loop passes all eight. */
static const double doubles[8] = {1234.5678, -2.5e-300, 3.75e100, -4.125, 5.0e-30, -6.6e66, 7.77, -8.0e-8};
/* Printed through a cast to unsigned, so a negative value shows its two's-complement bits: -2
   prints as fffffffe. */
static const int32_t int32s[4] = {-123456789, 2147483647, -2, 19088743};
static const int64_t int64_value = -1234567890123456789;

/* Copies the bytes rather than converting the value, so %08x prints the IEEE bits: 1.0f gives
   3f800000. */
static unsigned float_bits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/* " %08x%08x" writes a 64-bit field as its high word then its low one, and %08x takes an unsigned,
   so each 64-bit pattern is split in two. */
static unsigned high(uint64_t bits)
{
    return (unsigned)(bits >> 32);
}

static unsigned low(uint64_t bits)
{
    return (unsigned)(bits & 0xffffffffu);
}

static uint64_t double_bits(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/* The callback hands back what it received and prints nothing: what is
 * measured is the export's own line. */
static float same_float(float value)
{
    return value;
}

/* In each loop a non-null f takes the export path and returns at once; the direct path turns
   values into bits before its loop, so each iteration costs one printf. */
static void many_loop(floats_17_export f, long n)
{
    const float *v = floats;
    if (f) {
        for (long i = 0; i < n; ++i)
            f(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15],
              v[16]);
        return;
    }
    unsigned b[17];
    for (int k = 0; k < 17; ++k) b[k] = float_bits(v[k]);
    for (long i = 0; i < n; ++i)
        printf("floats_17 => %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x %08x\n",
               b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15],
               b[16]);
}

static void mixed_loop(int32_4_float_double_export f, long n)
{
    const int32_t *k = int32s;
    if (f) {
        for (long i = 0; i < n; ++i) f(k[0], k[1], k[2], k[3], floats[0], doubles[0]);
        return;
    }
    const unsigned b = float_bits(floats[0]);
    const uint64_t d = double_bits(doubles[0]);
    for (long i = 0; i < n; ++i)
        printf("int32_4_float_double => %08x %08x %08x %08x %08x %08x%08x\n", (unsigned)k[0], (unsigned)k[1],
               (unsigned)k[2], (unsigned)k[3], b, high(d), low(d));
}

static void structs_loop(struct_float_4_export f, long n)
{
    /* The struct is built once and passed by value on every call. */
    const struct quellot_float4 value = {floats[0], floats[1], floats[2], floats[3]};
    if (f) {
        for (long i = 0; i < n; ++i) f(value);
        return;
    }
    const unsigned b[4] = {float_bits(value.a), float_bits(value.b), float_bits(value.c), float_bits(value.d)};
    for (long i = 0; i < n; ++i) printf("struct_float_4 => %08x %08x %08x %08x\n", b[0], b[1], b[2], b[3]);
}

static void returns_loop(return_struct_float_2_export f, long n)
{
    /* The export takes the two floats as their bits; what it returns is dropped, and the direct
       line prints the same two words. */
    const uint32_t b[2] = {float_bits(floats[0]), float_bits(floats[1])};
    if (f) {
        for (long i = 0; i < n; ++i) f(b[0], b[1]);
        return;
    }
    for (long i = 0; i < n; ++i) printf("return_struct_float_2 => %08x %08x\n", (unsigned)b[0], (unsigned)b[1]);
}

static void variadic_loop(variadic_export f, long n)
{
    /* One letter per following argument, in order: four d doubles, an i int32, the l int64, the p
       pointer, another i, four more d. */
    const char *types = "ddddilpidddd";
    const double *d = doubles;
    const int32_t *k = int32s;
    /* Never dereferenced: a fixed address, the same in every run. */
    const void *p = (const void *)(uintptr_t)0x5eedf00du;
    if (f) {
        for (long i = 0; i < n; ++i)
            f(types, d[0], d[1], d[2], d[3], k[0], int64_value, p, k[1], d[4], d[5], d[6], d[7]);
        return;
    }
    uint64_t b[8];
    for (int j = 0; j < 8; ++j) b[j] = double_bits(d[j]);
    /* The int64 and the pointer are printed as 64-bit fields like the doubles, the pointer widened
       through uintptr_t first. */
    const uint64_t l = (uint64_t)int64_value, a = (uint64_t)(uintptr_t)p;
    for (long i = 0; i < n; ++i)
        printf("variadic => %s %08x%08x %08x%08x %08x%08x %08x%08x %08x %08x%08x %08x%08x %08x %08x%08x %08x%08x"
               " %08x%08x %08x%08x\n",
               types, high(b[0]), low(b[0]), high(b[1]), low(b[1]), high(b[2]), low(b[2]), high(b[3]), low(b[3]),
               (unsigned)k[0], high(l), low(l), high(a), low(a), (unsigned)k[1], high(b[4]), low(b[4]), high(b[5]),
               low(b[5]), high(b[6]), low(b[6]), high(b[7]), low(b[7]));
}

static void callbacks_loop(callback_float_export f, long n)
{
    /* same_float returns its argument unchanged, so the direct line prints the same bits for what
       goes into the callback and what comes back. */
    const uint32_t b = float_bits(floats[0]);
    if (f) {
        for (long i = 0; i < n; ++i) f(same_float, b);
        return;
    }
    for (long i = 0; i < n; ++i) printf("callback_float => %08x => %08x\n", (unsigned)b, (unsigned)b);
}

/* Any index other than 0 to 4, negative ones included, falls to the callbacks family; a null
   function reaches the printf path of whichever loop is chosen. */
void shape_loop(int which, void (*function)(void), long n)
{
    switch (which) {
    case 0: many_loop((floats_17_export)function, n); break;
    case 1: mixed_loop((int32_4_float_double_export)function, n); break;
    case 2: structs_loop((struct_float_4_export)function, n); break;
    case 3: returns_loop((return_struct_float_2_export)function, n); break;
    case 4: variadic_loop((variadic_export)function, n); break;
    default: callbacks_loop((callback_float_export)function, n);
    }
}
