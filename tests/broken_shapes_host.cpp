// broken_shapes_host: a deliberately faulty FFI for the shapes library, for
// testing `quellot-call --check` of a shapes list.
//
//     broken_shapes_host LIBRARY SHAPES FAULT
//
// Makes every call of the shapes list SHAPES through LIBRARY, as quellot-call
// --replay does, except the calls of one shape, which it makes through a
// function pointer of the wrong type, the way FFIs get a shape wrong: the
// compiler then lays the arguments out, or reads the return, for the type
// the FFI believed in. Its transcript is what such an FFI prints.
//
// A call through the wrong type is undefined in C++: what arrives is what
// this target's ABI makes of it, and only faults whose outcome the tests
// have seen on a target are judged there (tests/shapes_check_test.py).
// Standard output carries the library's lines only; an error prints one line
// on standard error and exits 2.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "calls/failure.h"
#include "calls/library.h"
#include "quellot_shapes.h"
#include "calls/shapes.h"

namespace {

// The floating-point arguments this ABI passes in registers before the
// stack: System V x86-64 and AArch64 eight, Win64 four (by position),
// 32-bit x86 none. Other targets are taken as none; the tests judge these
// faults on the x86 ABIs only.
#if defined(_WIN64)
constexpr size_t float_registers = 4;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr size_t float_registers = 8;
#else
constexpr size_t float_registers = 0;
#endif

template <typename T, size_t>
using Repeat = T;

float float_of(uint64_t bits)
{
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
}

double double_of(uint64_t bits)
{
    return std::bit_cast<double>(bits);
}

// A double whose bytes are the floats `low` then `high`: two 4-byte stack
// slots in one 8-byte slot.
double pair_of(uint64_t low, uint64_t high)
{
    return double_of((low & 0xffffffffu) | (high & 0xffffffffu) << 32);
}

template <size_t... R, size_t... S>
void packed(void *function, const uint64_t *f, std::index_sequence<R...>, std::index_sequence<S...>)
{
    using Packed = void(QUELLOT_SHAPES_CALL *)(Repeat<float, R>..., Repeat<double, S>...);
    constexpr size_t first = sizeof...(R), count = 17;
    const auto slot = [f](size_t s) {
        const size_t low = first + 2 * s;
        return low >= count ? 0.0 : pair_of(f[low], low + 1 < count ? f[low + 1] : 0);
    };
    reinterpret_cast<Packed>(function)(float_of(f[R])..., slot(S)...);
}

// floats_17 as an FFI that packs the floats past the registers by their
// natural size, 4 bytes each, as Apple arm64 does, where this ABI gives each
// an 8-byte slot: the pointer is typed with the register floats, then
// doubles that each carry two floats (and zeros to fill the callee's slots).
// Where every float is on the stack in 4-byte slots (32-bit x86), that is
// the right layout.
void floats_stack_packed(void *function, void *, const uint64_t *f)
{
    packed(function, f, std::make_index_sequence<float_registers>(), std::make_index_sequence<17 - float_registers>());
}

// floats_17 through a pointer typed with 17 doubles, each carrying a float's
// bits in its low half: a float in each 8-byte slot. Right where every slot
// is 8 bytes and a register's low half is the float (x86-64); on 32-bit x86
// the callee reads two floats from each double.
template <size_t... I>
void in_doubles(void *function, const uint64_t *f, std::index_sequence<I...>)
{
    using Doubles = void(QUELLOT_SHAPES_CALL *)(Repeat<double, I>...);
    reinterpret_cast<Doubles>(function)(double_of(f[I] & 0xffffffffu)...);
}

void floats_in_double_slots(void *function, void *, const uint64_t *f)
{
    in_doubles(function, f, std::make_index_sequence<17>());
}

// struct_float_int32 through a pointer typed to take the struct's address,
// as an FFI that passes every struct by reference does: the struct is 8
// bytes, passed by value in an integer register on x86-64 and on the stack
// on 32-bit x86, where the zero after the address fills its second field.
void struct_by_pointer(void *function, void *, const uint64_t *f)
{
    const quellot_float_int32 value{float_of(f[0]), static_cast<int32_t>(f[1])};
    reinterpret_cast<void(QUELLOT_SHAPES_CALL *)(const quellot_float_int32 *, int32_t)>(function)(&value, 0);
}

// variadic with types "f" given the float's bits in a double's low half, as
// an FFI that passes a variadic float unpromoted in a double's place does.
void variadic_float_unpromoted(void *function, void *, const uint64_t *f)
{
    reinterpret_cast<void(QUELLOT_SHAPES_CALL *)(const char *, ...)>(function)("f", double_of(f[0] & 0xffffffffu));
}

// variadic with types "dddddddddddd" through a prototype that is not
// variadic: the doubles go where fixed doubles go. Win64 passes a variadic
// double in the integer register too and the callee reads that one; System
// V x86-64 passes the same registers but leaves AL, which tells the callee
// how many vector registers to save, unset.
void variadic_fixed_doubles(void *function, void *, const uint64_t *f)
{
    using Fixed = void(QUELLOT_SHAPES_CALL *)(const char *, double, double, double, double, double, double, double,
                                              double, double, double, double, double);
    reinterpret_cast<Fixed>(function)("dddddddddddd", double_of(f[0]), double_of(f[1]), double_of(f[2]),
                                      double_of(f[3]), double_of(f[4]), double_of(f[5]), double_of(f[6]),
                                      double_of(f[7]), double_of(f[8]), double_of(f[9]), double_of(f[10]),
                                      double_of(f[11]));
}

// return_double through a pointer typed to return a 64-bit integer: the
// return is read from the integer register (RAX; EDX:EAX on 32-bit x86)
// and its bits handed to the echo. On 32-bit x86 the double stays on the
// x87 stack, which holds eight: the list makes four such calls.
void return_double_as_int64(void *function, void *echo, const uint64_t *f)
{
    const int64_t returned = reinterpret_cast<int64_t(QUELLOT_SHAPES_CALL *)(uint64_t)>(function)(f[0]);
    reinterpret_cast<void(QUELLOT_SHAPES_CALL *)(double)>(echo)(std::bit_cast<double>(returned));
}

// return_float through a pointer typed to return a double, then converted
// to the echo's float: on x86-64 the double is the whole XMM0, the float
// only its low half; 32-bit x86 returns both in the same x87 register.
void return_float_as_double(void *function, void *echo, const uint64_t *f)
{
    const double returned = reinterpret_cast<double(QUELLOT_SHAPES_CALL *)(uint32_t)>(function)(
        static_cast<uint32_t>(f[0]));
    reinterpret_cast<void(QUELLOT_SHAPES_CALL *)(float)>(echo)(static_cast<float>(returned));
}

// int32_4_float_double through a pointer typed with the float and the
// double first, as an FFI that puts the floating-point values in the first
// registers of their class whatever their position does. Right under System
// V x86-64, which counts each class apart; Win64 assigns by position.
void float_double_first(void *function, void *, const uint64_t *f)
{
    using First = void(QUELLOT_SHAPES_CALL *)(float, double, int32_t, int32_t, int32_t, int32_t);
    reinterpret_cast<First>(function)(float_of(f[4]), double_of(f[5]), static_cast<int32_t>(f[0]),
                                      static_cast<int32_t>(f[1]), static_cast<int32_t>(f[2]),
                                      static_cast<int32_t>(f[3]));
}

// int32_4_float_double through a pointer typed with two more int32 first,
// as an FFI that passes hidden arguments (a context, a count) before the
// call's own: every argument after them moves two places on, where the
// ABI gives places (on System V x86-64 the integers only, as the floating-
// point values have registers of their own).
void two_arguments_first(void *function, void *, const uint64_t *f)
{
    using Hidden = void(QUELLOT_SHAPES_CALL *)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float, double);
    reinterpret_cast<Hidden>(function)(0x5eed0001, 0x5eed0002, static_cast<int32_t>(f[0]),
                                       static_cast<int32_t>(f[1]), static_cast<int32_t>(f[2]),
                                       static_cast<int32_t>(f[3]), float_of(f[4]), double_of(f[5]));
}

// A fault: the shape (with its variadic types) whose calls it makes wrong,
// and how.
struct Fault {
    std::string_view shape, types;
    void (*make)(void *function, void *echo, const uint64_t *fields);
};

const std::map<std::string_view, Fault> &faults()
{
    static const std::map<std::string_view, Fault> table = {
        {"none", {"", "", nullptr}},
        {"floats-stack-packed", {"floats_17", "", floats_stack_packed}},
        {"floats-in-double-slots", {"floats_17", "", floats_in_double_slots}},
        {"struct-by-pointer", {"struct_float_int32", "", struct_by_pointer}},
        {"variadic-float-unpromoted", {"variadic", "f", variadic_float_unpromoted}},
        {"variadic-fixed-doubles", {"variadic", "dddddddddddd", variadic_fixed_doubles}},
        {"return-double-as-int64", {"return_double", "", return_double_as_int64}},
        {"return-float-as-double", {"return_float", "", return_float_as_double}},
        {"float-double-first", {"int32_4_float_double", "", float_double_first}},
        {"two-arguments-first", {"int32_4_float_double", "", two_arguments_first}},
    };
    return table;
}

int run(int argc, char **argv)
{
    if (argc != 4) {
        std::string names;
        for (const auto &[name, fault] : faults()) names += " " + std::string(name);
        throw usage("usage: broken_shapes_host LIBRARY SHAPES FAULT, with FAULT one of" + names);
    }
    const std::string path = argv[1];
    const auto found = faults().find(argv[3]);
    if (found == faults().end()) throw usage("unknown fault '" + std::string(argv[3]) + "'");
    const Fault &fault = found->second;
    const std::vector<ShapeCall> calls = read_shape_list(argv[2]);
    std::string error;
    const Library library = Library::open(path, error);
    if (!library) throw usage("cannot load library '" + path + "': " + error);
    const auto resolve = [&](const char *name) {
        void *function = name != nullptr ? library.function<void *>(name) : nullptr;
        if (name != nullptr && function == nullptr) throw usage("no export '" + std::string(name) + "'");
        return function;
    };
    for (const ShapeCall &call : calls) {
        const Shape &shape = *call.shape;
        void *function = resolve(shape.name);
        void *echo = resolve(shape.echo);
        const bool broken = fault.make != nullptr && fault.shape == shape.name &&
                            fault.types == (shape.types != nullptr ? shape.types : "");
        (broken ? fault.make : shape.call)(function, echo, call.fields.data());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "broken_shapes_host: %s\n", failure.message.c_str());
        return exit_usage;
    }
}
