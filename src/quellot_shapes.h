/* quellot shapes: exports that print the exact bits of every argument they
 * receive, in the call shapes where FFIs lose floating-point values: many
 * arguments, integers and floats mixed, structs by value, returned values,
 * variadic calls, callbacks and the wider formats. The library is
 * libquellot_shapes.so.1 on Linux, quellot_shapes_x64.dll and
 * quellot_shapes_x86.dll on Windows.
 *
 * Every export writes exactly one line to standard output with a single
 * printf of the runtime library the module links against, never flushes,
 * keeps no state and may be called from any number of threads at once. A
 * line is the export's name, " =>", and one field per value, each a space
 * and lower-case hexadecimal digits: a value's own bits, never converted,
 * struct fields in order, as many digits as the value has bits:
 *   float 8, double 16, int8_t and uint8_t 2, int16_t 4, int32_t 8,
 *   int64_t 16, a pointer 16 (its address as an unsigned number).
 *   long double: 16 where it is a double; 20 for the x87 and m68k 80-bit
 *   formats (sign and exponent, then the 64-bit significand); 32 for IEEE
 *   binary128 and for IBM double-double (the high double, then the low).
 *   _Float16 4, __float128 32, a complex value its real then imaginary part
 *   as two fields.
 * struct_float_2((struct quellot_float2){1.0f, 2.0f}) prints
 *   "struct_float_2 => 3f800000 40000000"
 *
 * The exports, generated from quellot_shapes_table.h (which names each
 * argument's kind, below), are of four sorts:
 *   void name(arguments)          prints its arguments.
 *   T return_name(bits)           takes each field of the value it returns
 *       as an integer of the field's size (uint32_t for a float, uint64_t for
 *       a double, int32_t for an int32_t), builds the value from those bits,
 *       prints it and returns it. A host hands the value it receives to the
 *       export that takes one T (the table names it), so that the library
 *       stays the only writer and the value received shows on the next line.
 *   void callback_name(T (*callback)(arguments), bits)
 *       builds the arguments from their bits (as a return_ export does),
 *       calls the callback with them once, then prints the arguments and,
 *       after " =>", what the callback returned. A callback hands what it
 *       received to the export of the same arguments (the table names it),
 *       and returns its last argument of type T.
 *   void variadic(const char *types, ...)
 *       `types` holds one letter per value after it, at most 12: d a
 *       double, f a float (which C promotes to double), i an int32_t, l an
 *       int64_t, p a pointer. The line shows `types`, then each value (d and
 *       f as the double that arrived, 16 digits). A longer string or another
 *       letter prints "?" for the rest, which is not read.
 *
 * No export converts a value: a signalling NaN, a NaN payload, a subnormal
 * and the last bit of a double show as they arrived. Where the ABI itself
 * moves a value through a unit that changes it (a float or double returned
 * on 32-bit x86 passes through the x87 stack, which quiets a signalling
 * NaN), the line shows what that ABI delivers.
 *
 * On 32-bit Windows every export is __cdecl, and a struct of one float or
 * one double is returned in EAX (EDX:EAX), as the platform's compiler
 * returns it (GCC there returns it on the x87 stack: see
 * QUELLOT_SHAPES_RETURN_TYPE_sf below). The Windows libraries export no
 * wider formats: MinGW's 80-bit long double, _Float16, __float128 and C99
 * complex values are not part of the platform's ABI as its system compiler
 * defines it.
 */
#ifndef QUELLOT_SHAPES_H
#define QUELLOT_SHAPES_H

#if !defined(QUELLOT_SHAPES_MACROS_ONLY)
#include <stdint.h>
#endif

#if defined(_WIN32)
#  if defined(QUELLOT_BUILD)
#    define QUELLOT_SHAPES_API __declspec(dllexport)
#  else
#    define QUELLOT_SHAPES_API __declspec(dllimport)
#  endif
#  define QUELLOT_SHAPES_CALL __cdecl
#else
#  define QUELLOT_SHAPES_API __attribute__((visibility("default")))
#  define QUELLOT_SHAPES_CALL
#endif

/* The wider formats this target's library exports (1) or not (0). _Float16
 * only on x86-64, the one Linux target whose C and C++ compilers both have
 * it. */
#if !defined(_WIN32) && defined(__GNUC__)
#  define QUELLOT_SHAPES_LONG_DOUBLE 1
#  define QUELLOT_SHAPES_COMPLEX 1
#else
#  define QUELLOT_SHAPES_LONG_DOUBLE 0
#  define QUELLOT_SHAPES_COMPLEX 0
#endif
#if QUELLOT_SHAPES_COMPLEX && defined(__x86_64__) && defined(__FLT16_MANT_DIG__)
#  define QUELLOT_SHAPES_FLOAT16 1
#else
#  define QUELLOT_SHAPES_FLOAT16 0
#endif
#if QUELLOT_SHAPES_COMPLEX && defined(__SIZEOF_FLOAT128__)
#  define QUELLOT_SHAPES_FLOAT128 1
#else
#  define QUELLOT_SHAPES_FLOAT128 0
#endif

/* QUELLOT_SHAPES_MACROS_ONLY: the macros alone, no types or declarations
 * (for the build's list of exports). */
#if !defined(QUELLOT_SHAPES_MACROS_ONLY)
#ifdef __cplusplus
extern "C" {
#endif

struct quellot_float1 { float a; };
struct quellot_double1 { double a; };
struct quellot_float2 { float a, b; };
struct quellot_float3 { float a, b, c; };
struct quellot_float4 { float a, b, c, d; };
struct quellot_double2 { double a, b; };
struct quellot_double3 { double a, b, c; };
struct quellot_double4 { double a, b, c, d; };
struct quellot_float_int32 { float a; int32_t b; };
struct quellot_int32_float { int32_t a; float b; };
struct quellot_float_double { float a; double b; };
struct quellot_float_float2 { float a; struct quellot_float2 b; };

#if QUELLOT_SHAPES_COMPLEX
__extension__ typedef __complex__ float quellot_complex_float;
__extension__ typedef __complex__ double quellot_complex_double;
#endif
#if QUELLOT_SHAPES_FLOAT16
__extension__ typedef _Float16 quellot_float16;
#endif
#if QUELLOT_SHAPES_FLOAT128
__extension__ typedef __float128 quellot_float128;
#endif
#endif

/* The kinds of argument the table names: QUELLOT_SHAPES_TYPE_k is the C
 * type, QUELLOT_SHAPES_FIELDS_k(X, v) applies X(scalar kind, v, member, n)
 * to each printed field of a value v, in order (n counts from 0), and
 * QUELLOT_SHAPES_BITS_TYPE_k is the integer that carries a scalar's bits. */
#define QUELLOT_SHAPES_TYPE_f float
#define QUELLOT_SHAPES_TYPE_d double
#define QUELLOT_SHAPES_TYPE_i8 int8_t
#define QUELLOT_SHAPES_TYPE_i16 int16_t
#define QUELLOT_SHAPES_TYPE_i32 int32_t
#define QUELLOT_SHAPES_TYPE_i64 int64_t
#define QUELLOT_SHAPES_TYPE_u8 uint8_t
#define QUELLOT_SHAPES_TYPE_p const void *
#define QUELLOT_SHAPES_TYPE_ld long double
#define QUELLOT_SHAPES_TYPE_cf quellot_complex_float
#define QUELLOT_SHAPES_TYPE_cd quellot_complex_double
#define QUELLOT_SHAPES_TYPE_f16 quellot_float16
#define QUELLOT_SHAPES_TYPE_f128 quellot_float128
#define QUELLOT_SHAPES_TYPE_sf struct quellot_float1
#define QUELLOT_SHAPES_TYPE_sd struct quellot_double1
#define QUELLOT_SHAPES_TYPE_sff struct quellot_float2
#define QUELLOT_SHAPES_TYPE_sfff struct quellot_float3
#define QUELLOT_SHAPES_TYPE_sffff struct quellot_float4
#define QUELLOT_SHAPES_TYPE_sdd struct quellot_double2
#define QUELLOT_SHAPES_TYPE_sddd struct quellot_double3
#define QUELLOT_SHAPES_TYPE_sdddd struct quellot_double4
#define QUELLOT_SHAPES_TYPE_sfi struct quellot_float_int32
#define QUELLOT_SHAPES_TYPE_sif struct quellot_int32_float
#define QUELLOT_SHAPES_TYPE_sfd struct quellot_float_double
#define QUELLOT_SHAPES_TYPE_sfsff struct quellot_float_float2

#define QUELLOT_SHAPES_FIELDS_f(X, v) X(f, v, , 0)
#define QUELLOT_SHAPES_FIELDS_d(X, v) X(d, v, , 0)
#define QUELLOT_SHAPES_FIELDS_i8(X, v) X(i8, v, , 0)
#define QUELLOT_SHAPES_FIELDS_i16(X, v) X(i16, v, , 0)
#define QUELLOT_SHAPES_FIELDS_i32(X, v) X(i32, v, , 0)
#define QUELLOT_SHAPES_FIELDS_i64(X, v) X(i64, v, , 0)
#define QUELLOT_SHAPES_FIELDS_u8(X, v) X(u8, v, , 0)
#define QUELLOT_SHAPES_FIELDS_p(X, v) X(p, v, , 0)
#define QUELLOT_SHAPES_FIELDS_ld(X, v) X(ld, v, , 0)
#define QUELLOT_SHAPES_FIELDS_cf(X, v) X(cf, v, , 0)
#define QUELLOT_SHAPES_FIELDS_cd(X, v) X(cd, v, , 0)
#define QUELLOT_SHAPES_FIELDS_f16(X, v) X(f16, v, , 0)
#define QUELLOT_SHAPES_FIELDS_f128(X, v) X(f128, v, , 0)
#define QUELLOT_SHAPES_FIELDS_sf(X, v) X(f, v, .a, 0)
#define QUELLOT_SHAPES_FIELDS_sd(X, v) X(d, v, .a, 0)
#define QUELLOT_SHAPES_FIELDS_sff(X, v) X(f, v, .a, 0) X(f, v, .b, 1)
#define QUELLOT_SHAPES_FIELDS_sfff(X, v) X(f, v, .a, 0) X(f, v, .b, 1) X(f, v, .c, 2)
#define QUELLOT_SHAPES_FIELDS_sffff(X, v) X(f, v, .a, 0) X(f, v, .b, 1) X(f, v, .c, 2) X(f, v, .d, 3)
#define QUELLOT_SHAPES_FIELDS_sdd(X, v) X(d, v, .a, 0) X(d, v, .b, 1)
#define QUELLOT_SHAPES_FIELDS_sddd(X, v) X(d, v, .a, 0) X(d, v, .b, 1) X(d, v, .c, 2)
#define QUELLOT_SHAPES_FIELDS_sdddd(X, v) X(d, v, .a, 0) X(d, v, .b, 1) X(d, v, .c, 2) X(d, v, .d, 3)
#define QUELLOT_SHAPES_FIELDS_sfi(X, v) X(f, v, .a, 0) X(i32, v, .b, 1)
#define QUELLOT_SHAPES_FIELDS_sif(X, v) X(i32, v, .a, 0) X(f, v, .b, 1)
#define QUELLOT_SHAPES_FIELDS_sfd(X, v) X(f, v, .a, 0) X(d, v, .b, 1)
#define QUELLOT_SHAPES_FIELDS_sfsff(X, v) X(f, v, .a, 0) X(f, v, .b.a, 1) X(f, v, .b.b, 2)

/* What a return_ export's C function returns: the value's own type, but on
 * 32-bit Windows under GCC the integer of a struct of one float or one
 * double. The platform's compiler returns such a struct in EAX (EDX:EAX),
 * GCC on the x87 stack; the library returns it as the platform does, and a
 * GCC host there reads it as that integer, whose bytes are the struct's. */
#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
#define QUELLOT_SHAPES_RETURN_TYPE_sf uint32_t
#define QUELLOT_SHAPES_RETURN_TYPE_sd uint64_t
#else
#define QUELLOT_SHAPES_RETURN_TYPE_sf struct quellot_float1
#define QUELLOT_SHAPES_RETURN_TYPE_sd struct quellot_double1
#endif
#define QUELLOT_SHAPES_RETURN_TYPE_f float
#define QUELLOT_SHAPES_RETURN_TYPE_d double
#define QUELLOT_SHAPES_RETURN_TYPE_sff struct quellot_float2
#define QUELLOT_SHAPES_RETURN_TYPE_sfff struct quellot_float3
#define QUELLOT_SHAPES_RETURN_TYPE_sffff struct quellot_float4
#define QUELLOT_SHAPES_RETURN_TYPE_sdd struct quellot_double2
#define QUELLOT_SHAPES_RETURN_TYPE_sddd struct quellot_double3
#define QUELLOT_SHAPES_RETURN_TYPE_sdddd struct quellot_double4
#define QUELLOT_SHAPES_RETURN_TYPE_sfi struct quellot_float_int32
#define QUELLOT_SHAPES_RETURN_TYPE_sif struct quellot_int32_float
#define QUELLOT_SHAPES_RETURN_TYPE_sfd struct quellot_float_double
#define QUELLOT_SHAPES_RETURN_TYPE_sfsff struct quellot_float_float2

#define QUELLOT_SHAPES_BITS_TYPE_f uint32_t
#define QUELLOT_SHAPES_BITS_TYPE_d uint64_t
#define QUELLOT_SHAPES_BITS_TYPE_i32 int32_t

/* QUELLOT_SHAPES_EACH(m, s, kinds...): m(kind, n) for each kind, n its
 * position from 0, with s() between them. */
#define QUELLOT_SHAPES_CAT(a, b) QUELLOT_SHAPES_CAT_(a, b)
#define QUELLOT_SHAPES_CAT_(a, b) a##b
#define QUELLOT_SHAPES_COUNT(...) QUELLOT_SHAPES_COUNT_(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, \
    14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define QUELLOT_SHAPES_COUNT_(x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, x17, \
    x18, x19, x20, x21, x22, x23, x24, n, ...) n
#define QUELLOT_SHAPES_EACH(m, s, ...) \
    QUELLOT_SHAPES_CAT(QUELLOT_SHAPES_EACH_, QUELLOT_SHAPES_COUNT(__VA_ARGS__))(m, s, __VA_ARGS__)
#define QUELLOT_SHAPES_EACH_1(m, s, x0) m(x0, 0)
#define QUELLOT_SHAPES_EACH_2(m, s, x0, x1) QUELLOT_SHAPES_EACH_1(m, s, x0) s() m(x1, 1)
#define QUELLOT_SHAPES_EACH_3(m, s, x0, x1, x2) QUELLOT_SHAPES_EACH_2(m, s, x0, x1) s() m(x2, 2)
#define QUELLOT_SHAPES_EACH_4(m, s, x0, x1, x2, x3) QUELLOT_SHAPES_EACH_3(m, s, x0, x1, x2) s() m(x3, 3)
#define QUELLOT_SHAPES_EACH_5(m, s, x0, x1, x2, x3, x4) QUELLOT_SHAPES_EACH_4(m, s, x0, x1, x2, x3) s() m(x4, 4)
#define QUELLOT_SHAPES_EACH_6(m, s, x0, x1, x2, x3, x4, x5) \
    QUELLOT_SHAPES_EACH_5(m, s, x0, x1, x2, x3, x4) s() m(x5, 5)
#define QUELLOT_SHAPES_EACH_7(m, s, x0, x1, x2, x3, x4, x5, x6) \
    QUELLOT_SHAPES_EACH_6(m, s, x0, x1, x2, x3, x4, x5) s() m(x6, 6)
#define QUELLOT_SHAPES_EACH_8(m, s, x0, x1, x2, x3, x4, x5, x6, x7) \
    QUELLOT_SHAPES_EACH_7(m, s, x0, x1, x2, x3, x4, x5, x6) s() m(x7, 7)
#define QUELLOT_SHAPES_EACH_9(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8) \
    QUELLOT_SHAPES_EACH_8(m, s, x0, x1, x2, x3, x4, x5, x6, x7) s() m(x8, 8)
#define QUELLOT_SHAPES_EACH_10(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9) \
    QUELLOT_SHAPES_EACH_9(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8) s() m(x9, 9)
#define QUELLOT_SHAPES_EACH_11(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10) \
    QUELLOT_SHAPES_EACH_10(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9) s() m(x10, 10)
#define QUELLOT_SHAPES_EACH_12(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11) \
    QUELLOT_SHAPES_EACH_11(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10) s() m(x11, 11)
#define QUELLOT_SHAPES_EACH_13(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12) \
    QUELLOT_SHAPES_EACH_12(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11) s() m(x12, 12)
#define QUELLOT_SHAPES_EACH_14(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13) \
    QUELLOT_SHAPES_EACH_13(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12) s() m(x13, 13)
#define QUELLOT_SHAPES_EACH_15(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14) \
    QUELLOT_SHAPES_EACH_14(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13) s() m(x14, 14)
#define QUELLOT_SHAPES_EACH_16(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15) \
    QUELLOT_SHAPES_EACH_15(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14) s() m(x15, 15)
#define QUELLOT_SHAPES_EACH_17(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16) \
    QUELLOT_SHAPES_EACH_16(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15) s() \
    m(x16, 16)
#define QUELLOT_SHAPES_EACH_18(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17) \
    QUELLOT_SHAPES_EACH_17(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16) \
    s() m(x17, 17)
#define QUELLOT_SHAPES_EACH_19(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18) \
    QUELLOT_SHAPES_EACH_18(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17) s() m(x18, 18)
#define QUELLOT_SHAPES_EACH_20(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18, x19) \
    QUELLOT_SHAPES_EACH_19(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18) s() m(x19, 19)
#define QUELLOT_SHAPES_EACH_21(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18, x19, x20) \
    QUELLOT_SHAPES_EACH_20(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18, x19) s() m(x20, 20)
#define QUELLOT_SHAPES_EACH_22(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18, x19, x20, x21) \
    QUELLOT_SHAPES_EACH_21(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18, x19, x20) s() m(x21, 21)
#define QUELLOT_SHAPES_EACH_23(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18, x19, x20, x21, x22) \
    QUELLOT_SHAPES_EACH_22(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18, x19, x20, x21) s() m(x22, 22)
#define QUELLOT_SHAPES_EACH_24(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18, x19, x20, x21, x22, x23) \
    QUELLOT_SHAPES_EACH_23(m, s, x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15, x16, \
    x17, x18, x19, x20, x21, x22) s() m(x23, 23)
#define QUELLOT_SHAPES_COMMA() ,
#define QUELLOT_SHAPES_NOTHING()

/* Argument lists drawn from a table entry's kinds: the types alone; typed
 * and named a0, a1, ...; and the bits of their fields, a0_0, a0_1, ...,
 * each after a comma (a callback export's, after the callback). */
#define QUELLOT_SHAPES_TYPE_OF(k, n) QUELLOT_SHAPES_TYPE_##k
#define QUELLOT_SHAPES_TYPES(...) QUELLOT_SHAPES_EACH(QUELLOT_SHAPES_TYPE_OF, QUELLOT_SHAPES_COMMA, __VA_ARGS__)
#define QUELLOT_SHAPES_PARAM_OF(k, n) QUELLOT_SHAPES_TYPE_##k a##n
#define QUELLOT_SHAPES_PARAMS(...) QUELLOT_SHAPES_EACH(QUELLOT_SHAPES_PARAM_OF, QUELLOT_SHAPES_COMMA, __VA_ARGS__)
#define QUELLOT_SHAPES_FIELD_BITS(s, v, member, n) , QUELLOT_SHAPES_BITS_TYPE_##s a##v##_##n
#define QUELLOT_SHAPES_BITS_OF(k, n) QUELLOT_SHAPES_FIELDS_##k(QUELLOT_SHAPES_FIELD_BITS, n)
#define QUELLOT_SHAPES_BITS(...) QUELLOT_SHAPES_EACH(QUELLOT_SHAPES_BITS_OF, QUELLOT_SHAPES_NOTHING, __VA_ARGS__)
/* A return_ export's parameters: b0, b1, ... */
#define QUELLOT_SHAPES_SEPARATOR_0
#define QUELLOT_SHAPES_SEPARATOR_1 ,
#define QUELLOT_SHAPES_SEPARATOR_2 ,
#define QUELLOT_SHAPES_SEPARATOR_3 ,
#define QUELLOT_SHAPES_RETURN_BIT(s, v, member, n) QUELLOT_SHAPES_SEPARATOR_##n QUELLOT_SHAPES_BITS_TYPE_##s b##n
#define QUELLOT_SHAPES_RETURN_BITS(k) QUELLOT_SHAPES_FIELDS_##k(QUELLOT_SHAPES_RETURN_BIT, ~)

#if !defined(QUELLOT_SHAPES_MACROS_ONLY)
#define QUELLOT_SHAPE(name, kinds) \
    QUELLOT_SHAPES_API void QUELLOT_SHAPES_CALL name(QUELLOT_SHAPES_PARAMS kinds);
#define QUELLOT_SHAPE_RETURN(name, kind, echo) \
    QUELLOT_SHAPES_API QUELLOT_SHAPES_RETURN_TYPE_##kind QUELLOT_SHAPES_CALL name(QUELLOT_SHAPES_RETURN_BITS(kind));
#define QUELLOT_SHAPE_CALLBACK(name, kind, kinds, echo) \
    QUELLOT_SHAPES_API void QUELLOT_SHAPES_CALL name(QUELLOT_SHAPES_TYPE_##kind (*callback)(QUELLOT_SHAPES_TYPES kinds) \
        QUELLOT_SHAPES_BITS kinds);
#define QUELLOT_SHAPE_VARIADIC(name) \
    QUELLOT_SHAPES_API void QUELLOT_SHAPES_CALL name(const char *types, ...);
#include "quellot_shapes_table.h"

#ifdef __cplusplus
}
#endif
#endif

#endif
