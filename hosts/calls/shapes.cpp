#include "shapes.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <type_traits>
#include <utility>

#include "failure.h"
#include "library.h"
#include "list_lines.h"
#include "quellot_shapes.h"
#include "system_text.h"

namespace {

// One value of each kind from its fields, `at` moved past them. The values
// are built from their bits and handed on as they are: no arithmetic
// touches them.
void fill(float &value, const uint64_t *&at)
{
    value = std::bit_cast<float>(static_cast<uint32_t>(*at++));
}

void fill(double &value, const uint64_t *&at)
{
    value = std::bit_cast<double>(*at++);
}

template <typename Integer>
    requires std::is_integral_v<Integer>
void fill(Integer &value, const uint64_t *&at)
{
    value = static_cast<Integer>(*at++);
}

void fill(const void *&value, const uint64_t *&at)
{
    value = reinterpret_cast<const void *>(static_cast<uintptr_t>(*at++));
}

// A value of the wider formats from its bytes in memory order, laid out from
// the fields as the library prints them (see quellot_shapes.h).
template <typename T>
void fill_bytes(T &value, const void *bytes)
{
    std::memcpy(&value, bytes, sizeof value);
}

#if QUELLOT_SHAPES_LONG_DOUBLE
void fill(long double &value, const uint64_t *&at)
{
    unsigned char bytes[sizeof value] = {};
#if __LDBL_MANT_DIG__ == 53
    std::memcpy(bytes, at++, 8);
#elif __LDBL_MANT_DIG__ == 64
    const auto exponent = static_cast<uint16_t>(at[0]);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::memcpy(bytes, &exponent, 2);
    std::memcpy(bytes + 4, &at[1], 8);
#else
    std::memcpy(bytes, &at[1], 8);
    std::memcpy(bytes + 8, &exponent, 2);
#endif
    at += 2;
#elif __LDBL_MANT_DIG__ == 106 || __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::memcpy(bytes, &at[0], 8);
    std::memcpy(bytes + 8, &at[1], 8);
    at += 2;
#else
    std::memcpy(bytes, &at[1], 8);
    std::memcpy(bytes + 8, &at[0], 8);
    at += 2;
#endif
    fill_bytes(value, bytes);
}
#endif

#if QUELLOT_SHAPES_COMPLEX
void fill(quellot_complex_float &value, const uint64_t *&at)
{
    const uint32_t parts[2] = {static_cast<uint32_t>(at[0]), static_cast<uint32_t>(at[1])};
    fill_bytes(value, parts);
    at += 2;
}

void fill(quellot_complex_double &value, const uint64_t *&at)
{
    fill_bytes(value, at);
    at += 2;
}
#endif

#if QUELLOT_SHAPES_FLOAT16
void fill(quellot_float16 &value, const uint64_t *&at)
{
    const auto bits = static_cast<uint16_t>(*at++);
    fill_bytes(value, &bits);
}
#endif

#if QUELLOT_SHAPES_FLOAT128
void fill(quellot_float128 &value, const uint64_t *&at)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint64_t words[2] = {at[0], at[1]};
#else
    const uint64_t words[2] = {at[1], at[0]};
#endif
    fill_bytes(value, words);
    at += 2;
}
#endif

// A returned value as its type: what a return_ export returned, or the
// integer that carried it (see QUELLOT_SHAPES_RETURN_TYPE_sf).
template <typename T, typename Returned>
T as_value(const Returned &returned)
{
    if constexpr (std::is_same_v<T, Returned>) {
        return returned;
    } else {
        static_assert(sizeof(T) == sizeof(Returned));
        T value;
        std::memcpy(&value, &returned, sizeof value);
        return value;
    }
}

// How a callback takes a float or double: on m68k as the integer of its
// size, which takes the same bytes of the stack. GCC there copies a float
// argument on to the echo through an FPU register, whose load quiets a
// signalling NaN; an integer goes by the data registers.
template <typename T>
struct CarriedAs {
    using type = T;
};
#if defined(__m68k__)
template <>
struct CarriedAs<float> {
    using type = uint32_t;
};
template <>
struct CarriedAs<double> {
    using type = uint64_t;
};
#endif
template <typename T>
using Carried = typename CarriedAs<T>::type;

// The last of `values` whose type is R: what a callback returns.
template <typename R, typename... Values>
R last_of(const Values &...values)
{
    R last{};
    ((std::is_same_v<R, Values> ? (void)std::memcpy(&last, &values, sizeof last) : (void)0), ...);
    return last;
}

// Each scalar's list field, as a letter of Shape::fields.
#define LETTER_f "8"
#define LETTER_d "g"
#define LETTER_i8 "2"
#define LETTER_i16 "4"
#define LETTER_i32 "8"
#define LETTER_i64 "g"
#define LETTER_u8 "2"
#define LETTER_p "p"
#if __LDBL_MANT_DIG__ == 53
#define LETTER_ld "g"
#elif __LDBL_MANT_DIG__ == 64
#define LETTER_ld "w"
#else
#define LETTER_ld "q"
#endif
#define LETTER_cf "88"
#define LETTER_cd "gg"
#define LETTER_f16 "4"
#define LETTER_f128 "q"
#define FIELD_LETTER(s, v, member, n) LETTER_##s
#define LETTERS(k) QUELLOT_SHAPES_FIELDS_##k(FIELD_LETTER, ~)
#define LETTERS_OF(k, n) LETTERS(k)
#define ALL_LETTERS(...) QUELLOT_SHAPES_EACH(LETTERS_OF, QUELLOT_SHAPES_NOTHING, __VA_ARGS__)

// Each scalar's letter of Shape::scalars.
#define SCALAR_f "f"
#define SCALAR_d "d"
#define SCALAR_i8 "b"
#define SCALAR_i16 "h"
#define SCALAR_i32 "i"
#define SCALAR_i64 "l"
#define SCALAR_u8 "u"
#define SCALAR_p "p"
#define SCALAR_ld "L"
#define SCALAR_cf "FF"
#define SCALAR_cd "DD"
#define SCALAR_f16 "H"
#define SCALAR_f128 "Q"
#define FIELD_SCALAR(s, v, member, n) SCALAR_##s
#define SCALARS(k) QUELLOT_SHAPES_FIELDS_##k(FIELD_SCALAR, ~)
#define SCALARS_OF(k, n) SCALARS(k)
#define ALL_SCALARS(...) QUELLOT_SHAPES_EACH(SCALARS_OF, QUELLOT_SHAPES_NOTHING, __VA_ARGS__)

// The arguments a0, a1, ... filled from the fields in order.
#define FILL(s, v, member, n) fill(v member, at);
#define VALUE(k, n) \
    QUELLOT_SHAPES_TYPE_##k a##n{}; \
    QUELLOT_SHAPES_FIELDS_##k(FILL, a##n)
#define VALUES(...) QUELLOT_SHAPES_EACH(VALUE, QUELLOT_SHAPES_NOTHING, __VA_ARGS__)
#define CARRIED_TYPE_OF(k, n) Carried<QUELLOT_SHAPES_TYPE_##k>
#define CARRIED_TYPES(...) QUELLOT_SHAPES_EACH(CARRIED_TYPE_OF, QUELLOT_SHAPES_COMMA, __VA_ARGS__)
#define CARRIED_PARAM_OF(k, n) Carried<QUELLOT_SHAPES_TYPE_##k> a##n
#define CARRIED_PARAMS(...) QUELLOT_SHAPES_EACH(CARRIED_PARAM_OF, QUELLOT_SHAPES_COMMA, __VA_ARGS__)
#define NAME(k, n) a##n
#define NAMES(...) QUELLOT_SHAPES_EACH(NAME, QUELLOT_SHAPES_COMMA, __VA_ARGS__)
// A return_ export's bits, b0, b1, ..., and a callback export's, a0_0, ...
#define RETURN_BIT(s, v, member, n) QUELLOT_SHAPES_SEPARATOR_##n static_cast<QUELLOT_SHAPES_BITS_TYPE_##s>(at[n])
#define CALLBACK_BIT(s, v, member, n) const auto a##v##_##n = static_cast<QUELLOT_SHAPES_BITS_TYPE_##s>(*at++);
#define CALLBACK_BITS_OF(k, n) QUELLOT_SHAPES_FIELDS_##k(CALLBACK_BIT, n)
#define CALLBACK_BITS(...) QUELLOT_SHAPES_EACH(CALLBACK_BITS_OF, QUELLOT_SHAPES_NOTHING, __VA_ARGS__)
#define CALLBACK_BIT_NAME(s, v, member, n) , a##v##_##n
#define CALLBACK_BIT_NAMES_OF(k, n) QUELLOT_SHAPES_FIELDS_##k(CALLBACK_BIT_NAME, n)
#define CALLBACK_BIT_NAMES(...) QUELLOT_SHAPES_EACH(CALLBACK_BIT_NAMES_OF, QUELLOT_SHAPES_NOTHING, __VA_ARGS__)

// The callbacks are C++ functions of the callback's type (a float or double
// taken as Carried): each hands its arguments to the echo export, which the
// call resolved, and returns its last argument of the return's type.
#define QUELLOT_SHAPE(name, kinds) \
    {#name, ShapeSort::plain, ALL_LETTERS kinds, ALL_SCALARS kinds, nullptr, nullptr, \
     [](void *function_, void *, const uint64_t *at) { \
         VALUES kinds \
         reinterpret_cast<decltype(&name)>(function_)(NAMES kinds); \
     }},
#define QUELLOT_SHAPE_RETURN(name, kind, echo) \
    {#name, ShapeSort::returned, LETTERS(kind), SCALARS(kind), #echo, nullptr, \
     [](void *function_, void *echo_, const uint64_t *at) { \
         const auto value = \
             reinterpret_cast<decltype(&name)>(function_)(QUELLOT_SHAPES_FIELDS_##kind(RETURN_BIT, ~)); \
         reinterpret_cast<decltype(&echo)>(echo_)(as_value<QUELLOT_SHAPES_TYPE_##kind>(value)); \
     }},
#define QUELLOT_SHAPE_CALLBACK(name, kind, kinds, echo) \
    {#name, ShapeSort::callback, ALL_LETTERS kinds, ALL_SCALARS kinds, #echo, nullptr, \
     [](void *function_, void *echo_, const uint64_t *at) { \
         static void *target; \
         target = echo_; \
         struct Callback { \
             static QUELLOT_SHAPES_TYPE_##kind call(CARRIED_PARAMS kinds) \
             { \
                 reinterpret_cast<void (*)(CARRIED_TYPES kinds)>(target)(NAMES kinds); \
                 return as_value<QUELLOT_SHAPES_TYPE_##kind>(last_of<Carried<QUELLOT_SHAPES_TYPE_##kind>>(NAMES kinds)); \
             } \
         }; \
         CALLBACK_BITS kinds \
         reinterpret_cast<decltype(&name)>(function_)( \
             reinterpret_cast<QUELLOT_SHAPES_TYPE_##kind (*)(QUELLOT_SHAPES_TYPES kinds)>( \
                 reinterpret_cast<void (*)()>(&Callback::call)) \
                 CALLBACK_BIT_NAMES kinds); \
     }},
#define QUELLOT_SHAPE_VARIADIC_TYPES(name, letters, kinds) \
    {#name, ShapeSort::variadic, ALL_LETTERS kinds, ALL_SCALARS kinds, nullptr, letters, \
     [](void *function_, void *, const uint64_t *at) { \
         VALUES kinds \
         reinterpret_cast<decltype(&name)>(function_)(letters, NAMES kinds); \
     }},

const std::vector<Shape> table = {
#include "quellot_shapes_table.h"
};

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a field of `digits` hexadecimal digits, in one or two words.
void parse_field(std::string_view text, char letter, std::vector<uint64_t> &fields)
{
    const size_t digits = field_digits(letter);
    if (text.size() != digits)
        throw usage("field '" + std::string(text.substr(0, 40)) + "' has " + std::to_string(text.size()) +
                    " digits, not " + std::to_string(digits));
    for (const char c : text)
        if (!is_hex(c)) throw usage("field '" + std::string(text) + "' is not hexadecimal digits");
    const size_t high = digits > 16 ? digits - 16 : 0;
    uint64_t word = 0;
    if (high != 0) {
        std::from_chars(text.data(), text.data() + high, word, 16);
        fields.push_back(word);
    }
    std::from_chars(text.data() + high, text.data() + digits, word, 16);
    if (letter == 'p' && word > UINTPTR_MAX)
        throw usage("pointer field '" + std::string(text) + "' is wider than this target's pointers");
    fields.push_back(word);
}

// The fields a line is split into in place; a line of more (a shape of
// many arguments, or a malformed line) is split again into a vector.
constexpr size_t most_fields = 32;

ShapeCall parse_call(std::string_view line)
{
    std::string_view held[most_fields];
    std::vector<std::string_view> more;
    const std::string_view *parts = held;
    const size_t count = split_fields(line, held, most_fields);
    if (count > most_fields) {
        more.resize(count);
        split_fields(line, more.data(), count);
        parts = more.data();
    }
    const bool variadic = parts[0] == "variadic";
    const Shape *shape = shape_named(parts[0], variadic && count > 1 ? parts[1] : "");
    if (shape == nullptr)
        throw usage(variadic ? "variadic: no call of types " + quoted(count > 1 ? parts[1] : "") +
                                   " (the reference host makes those of quellot_shapes_table.h)"
                             : "unknown shape " + quoted(parts[0]));
    const size_t first = variadic ? 2 : 1;
    const size_t wanted = std::strlen(shape->fields);
    if (count - first != wanted)
        throw usage(std::string(shape->name) + " takes " + std::to_string(wanted) + " fields, got " +
                    std::to_string(count - first));
    ShapeCall call{shape, 0, {}};
    for (size_t i = 0; i < wanted; ++i) parse_field(parts[first + i], shape->fields[i], call.fields);
    return call;
}

} // namespace

const std::vector<Shape> &shapes()
{
    return table;
}

const Shape *shape_named(std::string_view name, std::string_view types)
{
    for (const Shape &shape : table)
        if (name == shape.name && (shape.types == nullptr || types == shape.types)) return &shape;
    return nullptr;
}

size_t field_digits(char letter)
{
    switch (letter) {
    case '2': return 2;
    case '4': return 4;
    case '8': return 8;
    case 'w': return 20;
    case 'q': return 32;
    default: return 16;
    }
}

bool is_shape_list(const std::string &file)
{
    // Only a regular file is looked at, and only up to its first call: a
    // pipe would lose what is read here.
    std::error_code unknown;
    if (!std::filesystem::is_regular_file(system_path(file), unknown)) return false;
    bool shape = false;
    try {
        read_list_lines(file, [&](std::string_view line, size_t, char *) -> char * {
            const std::string_view name = line.substr(0, line.find('\t'));
            shape = name == "variadic" || shape_named(name) != nullptr;
            return nullptr;
        });
    } catch (const Failure &) {
        // Read as a call list, it is refused with the reason.
    }
    return shape;
}

std::vector<ShapeCall> read_shape_list(const std::string &file)
{
    std::vector<ShapeCall> calls;
    read_list_lines(file, [&](std::string_view line, size_t number, char *out) {
        calls.push_back(parse_call(line));
        calls.back().line = number;
        return out;
    });
    return calls;
}

void call_shapes(const std::string &path, const std::vector<ShapeCall> &calls)
{
    std::string error;
    const Library library = Library::open(path, error);
    if (!library) throw Failure{exit_load, "cannot load library '" + path + "': " + error};
    const auto resolve = [&](const char *name) {
        void *function = library.function<void *>(name);
        if (function == nullptr)
            throw Failure{exit_load, "library '" + path + "' has no export '" + name + "': " + Library::last_error()};
        return function;
    };
    std::map<const Shape *, std::pair<void *, void *>> resolved;
    for (const ShapeCall &call : calls)
        if (!resolved.contains(call.shape))
            resolved[call.shape] = {resolve(call.shape->name),
                                    call.shape->echo != nullptr ? resolve(call.shape->echo) : nullptr};
    for (const ShapeCall &call : calls) {
        const auto &[function, echo] = resolved.at(call.shape);
        call.shape->call(function, echo, call.fields.data());
    }
}
