// The shapes library, loaded at run time: every export called through the
// reference host's typed calls with known bits, and every byte of its lines.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls/library.h"
#include "calls/shapes.h"
#include "stdout_capture.h"

namespace {

const std::string shapes_path = Library::beside_executable(QUELLOT_SHAPES_LIBRARY_FILE);

std::string hex(uint64_t value, size_t digits)
{
    std::string text(digits, '0');
    for (size_t i = digits; i-- > 0; value >>= 4) text[i] = "0123456789abcdef"[value & 0xf];
    return text;
}

// A shape's fields as a list holds them, and as the library prints them.
struct Fields {
    std::vector<uint64_t> words;
    std::vector<std::string> printed;
};

// `pick(letter, i)` gives field i's value: the high word first for the
// fields wider than 16 digits.
template <typename Pick>
Fields fields_of(const Shape &shape, Pick pick)
{
    Fields fields;
    for (size_t i = 0; shape.fields[i] != '\0'; ++i) {
        const char letter = shape.fields[i];
        const auto [high, low] = pick(letter, i);
        const size_t digits = field_digits(letter);
        if (digits > 16) {
            fields.words.push_back(high);
            fields.printed.push_back(hex(high, digits - 16) + hex(low, 16));
        } else {
            fields.printed.push_back(hex(low, digits));
        }
        fields.words.push_back(low);
    }
    return fields;
}

struct Words {
    uint64_t high;
    uint64_t low;
};

// Ordinary values, each field's own, so a value that arrives in another
// field's place shows.
Words ordinary(char letter, size_t i)
{
    switch (letter) {
    case '2': return {0, 0x10 + i};
    case '4': return {0, 0x1000 + i};
    case '8': return {0, 0x40000000 + i + 1};
    case 'p': return {0, 0x1000 + i};
    // An x87 or m68k long double has its integer bit set when normal.
    case 'w': return {0x3fff, 0x8000000000000000 + i + 1};
    case 'q': return {0x4000000000000000u + i, i + 1};
    default: return {0, 0x4000000000000000u + i + 1};
    }
}

// Values that a conversion on the way would change: signalling NaNs with
// payloads, a negative zero and subnormals, integers at their limits.
Words special(char letter, size_t i)
{
    switch (letter) {
    case '2': return {0, i % 2 ? 0x80u : 0xffu};
    case '4': return {0, i % 2 ? 0x8000u : 0x7fffu};
    case '8': return {0, i % 3 == 0 ? 0x7f800001 : i % 3 == 1 ? 0xffa00000 : 0x00000001};
    case 'p': return {0, 0};
    case 'w': return {0x7fff, 0x8000000000000001};
    case 'q': return {0x7fff000000000000, 1};
    default: return {0, i % 3 == 0 ? 0x7ff0000000000001 : i % 3 == 1 ? 0x8000000000000000 : 0x000fffffffffffff};
    }
}

std::string joined(const std::vector<std::string> &printed)
{
    std::string text;
    for (const std::string &field : printed) text += " " + field;
    return text;
}

class Shapes : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        library_ = std::make_unique<Library>(Library::open(shapes_path, error));
        ASSERT_TRUE(*library_) << "cannot load " << shapes_path << ": " << error;
    }

    void *resolve(const char *name) const
    {
        void *function = library_->function<void *>(name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    std::string output_of(const Shape &shape, const Fields &fields) const
    {
        void *function = resolve(shape.name);
        void *echo = shape.echo != nullptr ? resolve(shape.echo) : nullptr;
        if (function == nullptr || (shape.echo != nullptr && echo == nullptr)) return "";
        OutputCapture capture;
        shape.call(function, echo, fields.words.data());
        return capture.finish();
    }

    std::unique_ptr<Library> library_;
};

// Whether the ABI returns a float or double through an FPU register whose
// load quiets a signalling NaN: the x87 stack of 32-bit x86, and m68k's fp0,
// where a struct of one float or one double is returned too.
constexpr bool x87_returns =
#if defined(__i386__) || defined(__m68k__)
    true;
#else
    false;
#endif
constexpr bool fpu_struct_returns =
#if defined(__m68k__)
    true;
#else
    false;
#endif

// A printed float (8 digits) or double (16) as an x87 load leaves it: a
// signalling NaN quieted.
std::string through_x87(const std::string &field)
{
    const bool single = field.size() == 8;
    uint64_t bits = std::stoull(field, nullptr, 16);
    const uint64_t exponent = single ? 0x7f800000 : 0x7ff0000000000000;
    const uint64_t fraction = single ? 0x007fffff : 0x000fffffffffffff;
    if ((bits & exponent) == exponent && (bits & fraction) != 0) bits |= single ? 0x00400000 : 0x0008000000000000;
    return hex(bits, field.size());
}

// Which of a callback's argument fields it returns: its last argument of
// the return's type.
std::vector<size_t> returned_fields(std::string_view name, size_t count)
{
    if (name == "callback_int32_double_int32_float") return {1};
    if (name == "callback_struct_float_2") return {0, 1};
    return {count - 1};
}

std::string expected(const Shape &shape, const Fields &fields)
{
    const std::string name = shape.name;
    const bool scalar_return = name == "return_float" || name == "return_double" ||
                               (fpu_struct_returns && (name == "return_struct_float" || name == "return_struct_double")) ||
                               (shape.sort == ShapeSort::callback && name != "callback_struct_float_2");
    switch (shape.sort) {
    case ShapeSort::plain: return name + " =>" + joined(fields.printed) + "\n";
    case ShapeSort::returned: {
        std::vector<std::string> echoed = fields.printed;
        if (x87_returns && scalar_return) echoed[0] = through_x87(echoed[0]);
        return name + " =>" + joined(fields.printed) + "\n" + shape.echo + " =>" + joined(echoed) + "\n";
    }
    case ShapeSort::callback: {
        // The callback hands on what it received, and returns one of them.
        std::string returned;
        for (size_t i : returned_fields(name, fields.printed.size()))
            returned += " " + (x87_returns && scalar_return ? through_x87(fields.printed[i]) : fields.printed[i]);
        return std::string(shape.echo) + " =>" + joined(fields.printed) + "\n" + name + " =>" +
               joined(fields.printed) + " =>" + returned + "\n";
    }
    case ShapeSort::variadic: {
        // A float arrives promoted to double.
        std::vector<std::string> printed = fields.printed;
        for (size_t i = 0; shape.types[i] != '\0'; ++i)
            if (shape.types[i] == 'f')
                printed[i] = hex(std::bit_cast<uint64_t>(static_cast<double>(
                                     std::bit_cast<float>(static_cast<uint32_t>(fields.words[i])))),
                                 16);
        return name + " => " + shape.types + joined(printed) + "\n";
    }
    }
    return "";
}

TEST_F(Shapes, EveryExportPrintsEveryFieldOfOrdinaryValuesInOrder)
{
    for (const Shape &shape : shapes()) {
        const Fields fields = fields_of(shape, ordinary);
        EXPECT_EQ(output_of(shape, fields), as_written(expected(shape, fields))) << shape.name;
    }
}

TEST_F(Shapes, SignallingNansSubnormalsAndLimitsArriveAsSent)
{
    for (const Shape &shape : shapes()) {
        // A float promoted to double is converted, as C requires.
        if (shape.sort == ShapeSort::variadic && std::strchr(shape.types, 'f') != nullptr) continue;
        const Fields fields = fields_of(shape, special);
        EXPECT_EQ(output_of(shape, fields), as_written(expected(shape, fields))) << shape.name;
    }
}

TEST_F(Shapes, ExportsEveryShapeOfTheTableAndNoHelper)
{
    for (const Shape &shape : shapes()) EXPECT_NE(library_->function<void *>(shape.name), nullptr) << shape.name;
    for (const char *name : {"DllMain", "bits_float", "hex_digits", "variadic_fields", "call_float"})
        EXPECT_EQ(library_->function<void *>(name), nullptr) << name;
}

// What the generator draws a field from: its scalar's letter must name a
// type of the field's width, and only the wider formats are upper case.
TEST(ShapeTable, EachFieldsScalarHasTheFieldsWidth)
{
    const std::string widths[] = {"f8", "d16", "b2", "h4", "i8", "l16", "u2", "p16", "F8", "D16", "H4", "Q32",
                                  "L16", "L20", "L32"};
    for (const Shape &shape : shapes()) {
        ASSERT_EQ(std::strlen(shape.scalars), std::strlen(shape.fields)) << shape.name;
        for (size_t i = 0; shape.fields[i] != '\0'; ++i) {
            const std::string pair = shape.scalars[i] + std::to_string(field_digits(shape.fields[i]));
            EXPECT_NE(std::find(std::begin(widths), std::end(widths), pair), std::end(widths))
                << shape.name << " field " << i << ": " << pair;
        }
    }
}

TEST_F(Shapes, VariadicRefusesTypesItDoesNotKnow)
{
    auto variadic = reinterpret_cast<void (*)(const char *, ...)>(resolve("variadic"));
    ASSERT_NE(variadic, nullptr);
    OutputCapture capture;
    variadic("ix", 7, 1.0);
    variadic("iiiiiiiiiiiii", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
    EXPECT_EQ(capture.finish(), as_written("variadic => ix 00000007 ?\n"
                                           "variadic => iiiiiiiiiiiii 00000001 00000002 00000003 00000004 00000005 "
                                           "00000006 00000007 00000008 00000009 0000000a 0000000b 0000000c ?\n"));
}

} // namespace
