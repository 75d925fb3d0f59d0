/* The shapes library's exports, one entry each, in export-ordinal order
 * (Windows): the library's functions, quellot_shapes.h's declarations, the
 * reference host's calls and the list reader's fields all come from here.
 * Include it with the entry macros defined; those left undefined take no
 * part. An argument list names kinds (see quellot_shapes.h):
 *   f float, d double, i8 i16 i32 i64 u8 integers, p pointer, s... structs.
 *
 * QUELLOT_SHAPE(name, (kinds))
 *     void name(arguments): prints its arguments' bits.
 * QUELLOT_SHAPE_RETURN(name, kind, echo)
 *     kind name(the value's fields as bits): builds the value, prints it and
 *     returns it; a host hands what it got to the export `echo`.
 * QUELLOT_SHAPE_CALLBACK(name, kind, (kinds), echo)
 *     void name(kind (*callback)(kinds), the arguments' fields as bits):
 *     builds the arguments, calls the callback with them, then prints them
 *     and what the callback returned. The callback hands its arguments to
 *     the export `echo` and returns its last argument of type `kind`.
 * QUELLOT_SHAPE_VARIADIC(name)
 *     void name(const char *types, ...): prints the values that `types`
 *     names (see quellot_shapes.h).
 * QUELLOT_SHAPE_VARIADIC_TYPES(name, "types", (kinds))
 *     not an export: a set of variadic arguments the reference host can
 *     pass to `name` (a float among them is promoted to double).
 * Adding a shape is adding a line; a new export goes before the wider
 * formats, whose presence differs by target, so no ordinal moves. */
#ifndef QUELLOT_SHAPE
#define QUELLOT_SHAPE(name, kinds)
#endif
#ifndef QUELLOT_SHAPE_RETURN
#define QUELLOT_SHAPE_RETURN(name, kind, echo)
#endif
#ifndef QUELLOT_SHAPE_CALLBACK
#define QUELLOT_SHAPE_CALLBACK(name, kind, kinds, echo)
#endif
#ifndef QUELLOT_SHAPE_VARIADIC
#define QUELLOT_SHAPE_VARIADIC(name)
#endif
#ifndef QUELLOT_SHAPE_VARIADIC_TYPES
#define QUELLOT_SHAPE_VARIADIC_TYPES(name, types, kinds)
#endif

/* Single values: what returns and callbacks hand back to be printed. */
QUELLOT_SHAPE(one_float, (f))
QUELLOT_SHAPE(one_double, (d))

/* Many arguments: past the floating-point registers, onto the stack. */
QUELLOT_SHAPE(floats_10, (f, f, f, f, f, f, f, f, f, f))
QUELLOT_SHAPE(floats_17, (f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f))
QUELLOT_SHAPE(doubles_17, (d, d, d, d, d, d, d, d, d, d, d, d, d, d, d, d, d))
QUELLOT_SHAPE(floats_doubles_17, (f, d, f, d, f, d, f, d, f, d, f, d, f, d, f, d, f))
QUELLOT_SHAPE(doubles_8_floats_3, (d, d, d, d, d, d, d, d, f, f, f))
QUELLOT_SHAPE(floats_17_int32_3_int64, (f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, i32, i32, i32, i64))

/* Mixed integer and floating-point positions. */
QUELLOT_SHAPE(int32_double_int32_float, (i32, d, i32, f))
QUELLOT_SHAPE(double_pointer_float_int32, (d, p, f, i32))
QUELLOT_SHAPE(int8_int16_float_int64_double_uint8_float, (i8, i16, f, i64, d, u8, f))
QUELLOT_SHAPE(int32_4_float_double, (i32, i32, i32, i32, f, d))
QUELLOT_SHAPE(int64_8_float_double, (i64, i64, i64, i64, i64, i64, i64, i64, f, d))
QUELLOT_SHAPE(int32_float_9, (i32, f, i32, f, i32, f, i32, f, i32, f, i32, f, i32, f, i32, f, i32, f))

/* Structs by value. */
QUELLOT_SHAPE(struct_float, (sf))
QUELLOT_SHAPE(struct_double, (sd))
QUELLOT_SHAPE(struct_float_2, (sff))
QUELLOT_SHAPE(struct_float_3, (sfff))
QUELLOT_SHAPE(struct_float_4, (sffff))
QUELLOT_SHAPE(struct_double_2, (sdd))
QUELLOT_SHAPE(struct_double_3, (sddd))
QUELLOT_SHAPE(struct_double_4, (sdddd))
QUELLOT_SHAPE(struct_float_int32, (sfi))
QUELLOT_SHAPE(struct_int32_float, (sif))
QUELLOT_SHAPE(struct_float_double, (sfd))
QUELLOT_SHAPE(struct_float_struct_float_2, (sfsff))
QUELLOT_SHAPE(struct_float_3_twice, (sfff, sfff))
QUELLOT_SHAPE(doubles_8_struct_float_4, (d, d, d, d, d, d, d, d, sffff))

/* Returned values. */
QUELLOT_SHAPE_RETURN(return_float, f, one_float)
QUELLOT_SHAPE_RETURN(return_double, d, one_double)
QUELLOT_SHAPE_RETURN(return_struct_float, sf, struct_float)
QUELLOT_SHAPE_RETURN(return_struct_double, sd, struct_double)
QUELLOT_SHAPE_RETURN(return_struct_float_2, sff, struct_float_2)
QUELLOT_SHAPE_RETURN(return_struct_float_3, sfff, struct_float_3)
QUELLOT_SHAPE_RETURN(return_struct_float_4, sffff, struct_float_4)
QUELLOT_SHAPE_RETURN(return_struct_double_2, sdd, struct_double_2)
QUELLOT_SHAPE_RETURN(return_struct_double_3, sddd, struct_double_3)
QUELLOT_SHAPE_RETURN(return_struct_double_4, sdddd, struct_double_4)
QUELLOT_SHAPE_RETURN(return_struct_float_int32, sfi, struct_float_int32)
QUELLOT_SHAPE_RETURN(return_struct_int32_float, sif, struct_int32_float)
QUELLOT_SHAPE_RETURN(return_struct_float_double, sfd, struct_float_double)
QUELLOT_SHAPE_RETURN(return_struct_float_struct_float_2, sfsff, struct_float_struct_float_2)

/* Variadic calls. */
QUELLOT_SHAPE_VARIADIC(variadic)
QUELLOT_SHAPE_VARIADIC_TYPES(variadic, "d", (d))
QUELLOT_SHAPE_VARIADIC_TYPES(variadic, "f", (f))
QUELLOT_SHAPE_VARIADIC_TYPES(variadic, "ffff", (f, f, f, f))
QUELLOT_SHAPE_VARIADIC_TYPES(variadic, "idlp", (i32, d, i64, p))
QUELLOT_SHAPE_VARIADIC_TYPES(variadic, "ddddilpidddd", (d, d, d, d, i32, i64, p, i32, d, d, d, d))
QUELLOT_SHAPE_VARIADIC_TYPES(variadic, "dddddddddddd", (d, d, d, d, d, d, d, d, d, d, d, d))
QUELLOT_SHAPE_VARIADIC_TYPES(variadic, "ididididfifi", (i32, d, i32, d, i32, d, i32, d, f, i32, f, i32))

/* Callbacks: the library calls the client. */
QUELLOT_SHAPE_CALLBACK(callback_float, f, (f), one_float)
QUELLOT_SHAPE_CALLBACK(callback_double, d, (d), one_double)
QUELLOT_SHAPE_CALLBACK(callback_int32_double_int32_float, d, (i32, d, i32, f), int32_double_int32_float)
QUELLOT_SHAPE_CALLBACK(callback_floats_10, f, (f, f, f, f, f, f, f, f, f, f), floats_10)
QUELLOT_SHAPE_CALLBACK(callback_struct_float_2, sff, (sff), struct_float_2)

/* Wider formats, where the target's compilers have them and they mean
 * the same to every compiler of the platform (see quellot_shapes.h). */
#if QUELLOT_SHAPES_LONG_DOUBLE
QUELLOT_SHAPE(long_double, (ld))
#endif
#if QUELLOT_SHAPES_COMPLEX
QUELLOT_SHAPE(complex_float, (cf))
QUELLOT_SHAPE(complex_double, (cd))
#endif
#if QUELLOT_SHAPES_FLOAT16
QUELLOT_SHAPE(float16, (f16))
#endif
#if QUELLOT_SHAPES_FLOAT128
QUELLOT_SHAPE(float128, (f128))
#endif

#undef QUELLOT_SHAPE
#undef QUELLOT_SHAPE_RETURN
#undef QUELLOT_SHAPE_CALLBACK
#undef QUELLOT_SHAPE_VARIADIC
#undef QUELLOT_SHAPE_VARIADIC_TYPES
