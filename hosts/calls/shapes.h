// The shapes library as quellot-call knows it, drawn from its table
// (src/quellot_shapes_table.h): each export's list fields and a typed call
// that the compiler makes, and the shapes' call lists.
//
// A shapes list is a call list whose lines name shapes:
//   NAME <tab> FIELD <tab> FIELD ...
// one FIELD per printed value (struct fields in order), each exactly as many
// hexadecimal digits as the value has bits, either case, no 0x. A variadic
// call names the values' types first: variadic <tab> TYPES <tab> FIELD ...
// Line ends, blank lines and comments are as list_lines.h reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ShapeSort { plain, returned, callback, variadic };

struct Shape {
    const char *name;
    ShapeSort sort;
    // Each field's digits, a letter each: 2, 4, 8, g (16), p (16, a
    // pointer), w (20), q (32).
    const char *fields;
    // Each field's scalar, a letter each: f float, d double, b int8_t, h
    // int16_t, i int32_t, l int64_t, u uint8_t, p pointer; in upper case the
    // wider formats, whose meaning differs by target: L long double, F and D
    // a complex float's and double's parts, H _Float16, Q __float128.
    const char *scalars;
    // A return or callback: the export that prints its value.
    const char *echo;
    // A variadic call: its TYPES.
    const char *types;
    // Calls `function` (and `echo`) with the values of `fields`, whose
    // wider values take two (high, then low).
    void (*call)(void *function, void *echo, const uint64_t *fields);
};

// Every shape, in the table's order.
const std::vector<Shape> &shapes();

// The shape called `name` (with `types`, for a variadic call), or null.
const Shape *shape_named(std::string_view name, std::string_view types = {});

// How many hexadecimal digits a field letter stands for.
size_t field_digits(char letter);

struct ShapeCall {
    const Shape *shape;
    size_t line;
    std::vector<uint64_t> fields;
};

// Whether the call list `file` is a shapes list: a regular file whose first
// call names a shape; only the lines up to that call are read. A list that
// cannot be read is not (reading it then says why), nor is a pipe, which is
// read once, as a call list.
bool is_shape_list(const std::string &file);

// Reads and checks every line of a shapes list; refuses (exit 2) a list
// that cannot be read or holds a malformed line, naming the file and line.
std::vector<ShapeCall> read_shape_list(const std::string &file);

// Loads the shapes library at `path`, resolves every export the calls need
// (exit 3 when one is missing) and only then makes the calls, in order.
void call_shapes(const std::string &path, const std::vector<ShapeCall> &calls);
