/* See shape_loops.c. */
#ifndef QUELLOT_BENCH_SHAPE_LOOPS_H
#define QUELLOT_BENCH_SHAPE_LOOPS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The measured shape of each family, by index: floats_17, int32_4_float_double,
 * struct_float_4, return_struct_float_2, variadic with "ddddilpidddd",
 * callback_float. */
enum { SHAPE_FAMILIES = 6 };
extern const char *const shape_families[SHAPE_FAMILIES];
extern const char *const shape_exports[SHAPE_FAMILIES];

/* n calls of family `which`'s export `function` (the library's, through a
 * pointer, as a host makes them), or n of the same line's printf made
 * directly when `function` is null. */
void shape_loop(int which, void (*function)(void), long n);

#ifdef __cplusplus
}
#endif

#endif
