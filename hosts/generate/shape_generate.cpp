/*
 * Writes a shapes call list for a seed. It starts with a header that repeats the options. Each
 * call is then a shape drawn from shapes(), its types string when it has one, and one hex field
 * per entry of its fields string. append_field turns a field's scalar letter into bits from the
 * draw functions and prints exactly the digit count it is given, high word first. Without wider,
 * shapes that have any upper-case scalar letter are dropped before drawing.
 */
#include "shape_generate.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "calls/shapes.h"
#include "calls/values.h"
#include "draw.h"

namespace {

// Appends a field of `scalar` (a letter of Shape::scalars) and `digits`
// digits, drawn from its classes.
void append_field(std::string &text, Numbers &numbers, char scalar, size_t digits)
{
    // Letters the switch does not name leave the field all zero.
    WideBits bits{0, 0};
    switch (scalar) {
    case 'f': case 'F': bits.low = draw_value(numbers, true); break;
    case 'd': case 'D': bits.low = draw_value(numbers, false); break;
    case 'b': case 'u': bits.low = draw_integer(numbers, 8); break;
    case 'h': bits.low = draw_integer(numbers, 16); break;
    case 'i': bits.low = draw_integer(numbers, 32); break;
    case 'l': bits.low = draw_integer(numbers, 64); break;
    case 'p': {
        // Null, any address or the highest: 32 bits, which every target's
        // pointers hold.
        const uint64_t kind = numbers.below(3);
        bits.low = kind == 0 ? 0 : kind == 1 ? numbers.next() & 0xffffffffu : 0xffffffffu;
        break;
    }
    case 'H': bits = draw_wide(numbers, 5, 10, false); break;
    case 'Q': bits = draw_wide(numbers, 15, 112, false); break;
    case 'L':
        // long double in this target's format (quellot_shapes.h).
        if (digits == 16) {
            bits.low = draw_value(numbers, false);
        } else if (digits == 20) {
            // A 15-bit exponent above 63 fraction bits and the integer bit puts sign and exponent
            // in the low 16 bits of high, which become the first 4 of the 20 digits.
            bits = draw_wide(numbers, 15, 63, true);
        } else {
#if __LDBL_MANT_DIG__ == 106
            // The high double is drawn first, because a braced list is evaluated in order.
            bits = {draw_value(numbers, false), draw_value(numbers, false)}; // IBM double-double
#else
            bits = draw_wide(numbers, 15, 112, false);
#endif
        }
        break;
    }
    // Past 16 digits the high word comes first: 20 digits print 4 of high and then 16 of low; 32
    // digits print 16 of each.
    if (digits > 16) text += hex_digits(bits.high, digits - 16);
    text += hex_digits(bits.low, std::min<size_t>(digits, 16));
}

bool is_wider(const Shape &shape)
{
    // Any upper-case scalar letter marks a wider format.
    for (const char *s = shape.scalars; *s != '\0'; ++s)
        if (std::isupper(static_cast<unsigned char>(*s))) return true;
    return false;
}

} // namespace

void generate_shape_calls(uint64_t count, uint64_t seed, bool wider, std::FILE *out)
{
    std::vector<const Shape *> drawn;
    for (const Shape &shape : shapes())
        if (wider || !is_wider(shape)) drawn.push_back(&shape);

    constexpr uint64_t group = 1000;
    Numbers numbers(seed);
    const std::string options = std::to_string(count) + " --shapes --seed " + std::to_string(seed) +
                                (wider ? " --wider-formats" : "");
    std::string text = "# " + std::to_string(count) + " shape calls made by quellot-call --generate " + options +
                       (wider ? " (the wider formats in this target's formats)\n" : "\n");
    for (uint64_t n = 0; n < count; ++n) {
        if (n % group == 0)
            text += "\n# calls " + std::to_string(n + 1) + " to " + std::to_string(std::min(count, n + group)) + "\n";
        // The shape is drawn first, then its fields in order, so a seed's list also depends on
        // which shapes were kept.
        const Shape &shape = *drawn[static_cast<size_t>(numbers.below(drawn.size()))];
        text += shape.name;
        if (shape.types != nullptr) {
            text += '\t';
            text += shape.types;
        }
        // fields and scalars are read in step; field_digits gives each field's digit count.
        for (size_t i = 0; shape.fields[i] != '\0'; ++i) {
            text += '\t';
            append_field(text, numbers, shape.scalars[i], field_digits(shape.fields[i]));
        }
        text += '\n';
        if (text.size() >= (size_t{1} << 16)) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), out);
}
