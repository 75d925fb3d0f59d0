/*
 * Converts between the text a host reads or prints and IEEE bit patterns of single or double
 * precision. parse_value reads a number, inf or nan and returns its bits, and parse_bits reads a
 * hex pattern of fixed width. hex_digits prints a pattern, and exact_decimal prints a pattern's
 * exact decimal value or, for a NaN, its kind and payload. The masks give each precision's fields
 * to the NaN and subnormal tests. Malformed text is refused with a usage Failure.
 */
#include "values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

#include "failure.h"
#include "target_nans.h"

namespace {

// Text shorter than two bytes, or without a leading "0x" or "0X", is left untouched and gives
// false.
bool strip_hex_prefix(std::string_view &text)
{
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    text.remove_prefix(2);
    return true;
}

const char *precision(bool single)
{
    return single ? "single precision" : "double precision";
}

bool is_digit(char c, std::chars_format format)
{
    const bool decimal = c >= '0' && c <= '9';
    if (format != std::chars_format::hex) return decimal;
    return decimal || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The forms taken are exactly: an optional "-", then "inf", "nan", a decimal
// number or "0x" and a hexadecimal one. from_chars alone would also take
// "infinity", "nan(123)" (dropping the payload), any case of them, and the
// same after "0x", so a number must start with a digit or a point.
template <typename T>
uint64_t parse(std::string_view text)
{
    using Raw = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    std::string_view body = text;
    const bool negative = !body.empty() && body.front() == '-';
    if (negative) body.remove_prefix(1);
    T value = 0;
    // Only "inf" and "nan", exactly and in lower case, reach here; "Inf" falls to from_chars and
    // is then refused by the first-byte check.
    if (body == "inf" || body == "nan") {
        value = body == "inf" ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::quiet_NaN();
        return std::bit_cast<Raw>(negative ? -value : value);
    }
    const auto format = strip_hex_prefix(body) ? std::chars_format::hex : std::chars_format::general;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, format);
    // The first-byte check refuses forms that from_chars takes on its own, such as "infinity"; an
    // empty body, from "" or "-", is refused as well.
    if (body.empty() || !(is_digit(body.front(), format) || body.front() == '.') ||
        ec == std::errc::invalid_argument || end != body.data() + body.size())
        throw usage("VALUE " + quoted(text) + " is not a number");
    // For example, "1e40" is out of range in single precision.
    if (ec == std::errc::result_out_of_range)
        throw usage("VALUE " + quoted(text) + " is out of range for " + precision(sizeof(T) == 4));
    // Negating after parsing lets "-0" give the negative zero, with its sign bit set.
    return std::bit_cast<Raw>(negative ? -value : value);
}

} // namespace

uint64_t parse_value(std::string_view text, bool single)
{
    return single ? parse<float>(text) : parse<double>(text);
}

uint64_t parse_bits(std::string_view text, bool single, bool prefix)
{
    const size_t width = single ? 8 : 16;
    std::string_view digits = text;
    const bool prefixed = strip_hex_prefix(digits);
    uint64_t raw = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), raw, 16);
    // Exactly the width's digits must all be consumed, so "3f80000" (7 digits) is refused in
    // single precision; a "0x" is counted off first and allowed only when `prefix` is set.
    if (digits.size() != width || ec != std::errc() || end != digits.data() + digits.size() ||
        (prefixed && !prefix))
        throw usage(quoted(text) + " is not a " + precision(single) + " bit pattern of " +
                    std::to_string(width) + " hexadecimal digits" +
                    (prefixed && !prefix ? " (a call list writes them without 0x)" : ""));
    return raw;
}

std::string hex_digits(uint64_t value, size_t width)
{
    std::string text(width, '0');
    // Fills from the last digit back, four bits at a time, so a wider value keeps only its low
    // digits: 0x1234 at width 2 gives "34".
    for (size_t i = width; i-- > 0; value >>= 4) text[i] = "0123456789ABCDEF"[value & 15];
    return text;
}

uint64_t sign_bit(bool single)
{
    return single ? 0x80000000u : 0x8000000000000000u;
}

uint64_t quiet_bit(bool single)
{
    // The fraction's highest bit: bit 22 in single precision, bit 51 in double.
    return single ? 0x00400000u : 0x0008000000000000u;
}

namespace {

uint64_t exponent_mask(bool single)
{
    return single ? 0x7f800000u : 0x7ff0000000000000u;
}

uint64_t fraction_mask(bool single)
{
    return single ? 0x007fffffu : 0x000fffffffffffffu;
}

} // namespace

// Every exponent bit is set and the fraction is nonzero; an all-zero fraction with that exponent
// is an infinity.
bool is_nan(uint64_t bits, bool single)
{
    return (bits & exponent_mask(single)) == exponent_mask(single) && (bits & fraction_mask(single)) != 0;
}

bool is_subnormal(uint64_t bits, bool single)
{
    return (bits & exponent_mask(single)) == 0 && (bits & fraction_mask(single)) != 0;
}

std::string exact_decimal(uint64_t bits, bool single)
{
    const std::string sign = (bits & sign_bit(single)) != 0 ? "-" : "";
    if (is_nan(bits, single)) {
        char payload[20];
        const auto end = std::to_chars(payload, payload + sizeof payload,
                                       bits & fraction_mask(single) & ~quiet_bit(single), 16).ptr;
        return sign + (is_signalling(bits, single) ? "signalling" : "quiet") + " NaN, payload 0x" +
               std::string(payload, end);
    }
    // A float widens to double exactly, so one path prints both precisions.
    const double value = single ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits)))
                                : std::bit_cast<double>(bits);
    if (std::isinf(value)) return sign + "inf";
    // Every double is a finite binary fraction m * 2^e (m odd), so its exact
    // decimal has as many digits after the point as -e, and no more
    // significant digits than those and its integer part's: at most 767.
    // A digit more than that bound is asked for, and the zeros that pad
    // it are dropped.
    int digits_wanted = 1;
    if (value != 0) {
        const uint64_t raw = std::bit_cast<uint64_t>(value);
        // Decodes the double as m * 2^e with m odd. A subnormal has e = -1074 and no implicit bit,
        // and trailing zero bits move into e: 1.0 starts as 2^52 * 2^-52 and ends as m = 1, e = 0.
        const uint64_t field = raw >> 52 & 0x7ff;
        uint64_t m = raw & 0xfffffffffffffu;
        int e = field == 0 ? -1074 : static_cast<int>(field) - 1075;
        if (field != 0) m |= uint64_t{1} << 52;
        for (; (m & 1) == 0; m >>= 1) ++e;
        // Estimates the integer part's digits from the binary exponent times log10 2, plus one
        // spare. For 1.0 this gives 2, so 2 digits are asked for.
        const int whole = static_cast<int>(std::ceil((std::ilogb(value) + 1) * 0.30103)) + 1;
        digits_wanted = std::clamp(whole + std::max(0, -e), 1, 767);
    }
    char text[800];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, digits_wanted).ptr;
    std::string digits(text, end);
    const size_t e = digits.find('e');
    // Trailing zeros before the "e" are dropped, along with a point left bare: "1.00e+00" becomes
    // "1".
    size_t last = digits.find_last_not_of('0', e - 1);
    if (digits[last] == '.') --last;
    std::string mantissa = digits.substr(0, last + 1);
    const int exponent = std::stoi(digits.substr(e + 1));
    // Plain notation where it stays short, scientific beyond.
    if (exponent >= -6 && exponent < 21) {
        const bool negative = mantissa[0] == '-';
        std::string figures = mantissa.substr(negative ? 1 : 0);
        figures.erase(std::remove(figures.begin(), figures.end(), '.'), figures.end());
        std::string plain;
        if (exponent < 0) {
            // 1.5e-3 gives "0." and two zeros before "15", which is "0.0015".
            plain = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + figures;
        } else if (static_cast<size_t>(exponent) + 1 >= figures.size()) {
            // When the integer part holds every figure, zeros pad it: 1.5e3 gives "1500".
            plain = figures + std::string(static_cast<size_t>(exponent) + 1 - figures.size(), '0');
        } else {
            // 1.25e1 gives figures "125", which become "12.5".
            plain = figures.substr(0, static_cast<size_t>(exponent) + 1) + "." +
                    figures.substr(static_cast<size_t>(exponent) + 1);
        }
        return (negative ? "-" : "") + plain;
    }
    return mantissa + "e" + std::to_string(exponent);
}
