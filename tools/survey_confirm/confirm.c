/* The confirmations' own library: each function shows the bits of what
   reached it, or returns a value built from bits, without converting a
   value, so that an FFI's program can tell what that FFI delivered. */
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

struct confirm_float1 { float a; };
struct confirm_double1 { double a; };
struct confirm_float_double { float a; double b; };

uint32_t float_bits(float x) { uint32_t b; memcpy(&b, &x, sizeof b); return b; }
uint64_t double_bits(double x) { uint64_t b; memcpy(&b, &x, sizeof b); return b; }
float float_of(uint32_t b) { float x; memcpy(&x, &b, sizeof x); return x; }
double double_of(uint64_t b) { double x; memcpy(&x, &b, sizeof x); return x; }
struct confirm_float1 struct_float_of(uint32_t b) { struct confirm_float1 s; memcpy(&s.a, &b, sizeof b); return s; }
struct confirm_double1 struct_double_of(uint64_t b) { struct confirm_double1 s; memcpy(&s.a, &b, sizeof b); return s; }

/* The bits of the last argument, and of a struct's double after a float:
   where the calling convention aligns a double, an FFI that does not puts
   it, and what follows, 4 bytes off. */
uint32_t float_after_float_double(float a, double b, float c) { (void)a; (void)b; return float_bits(c); }
uint64_t struct_float_double_b(struct confirm_float_double s) { return double_bits(s.b); }

/* The bits of a struct's one float: where the calling convention passes
   such a struct as its float (s390x: in a floating-point register), an FFI
   that passes it as a struct's bytes leaves that register unset. */
uint32_t struct_float_a(struct confirm_float1 s) { return float_bits(s.a); }

/* Calls the callback once with the value of bits b and returns the bits of
   what the callback returned. */
uint32_t float_callback(float (*callback)(float), uint32_t b) { return float_bits(callback(float_of(b))); }
uint64_t double_callback(double (*callback)(double), uint64_t b) { return double_bits(callback(double_of(b))); }

/* Calls the callback with 1 and the value of bits b, and returns the bits of
   what it returned (its second argument, when it returns that). */
uint32_t second_float_callback(float (*callback)(float, float), uint32_t b)
{
    return float_bits(callback(1.0f, float_of(b)));
}

/* The bits of the one double after `count` (which is 1). */
uint64_t variadic_double(int count, ...)
{
    va_list list;
    va_start(list, count);
    double x = va_arg(list, double);
    va_end(list);
    return count == 1 ? double_bits(x) : 0;
}
