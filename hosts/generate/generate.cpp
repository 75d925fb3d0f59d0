/*
 * Writes a call list for a seed. It starts with a header naming the command that makes the list.
 * Each call is then a probe drawn from probes, a tab and the 8 or 16 hex digits of a draw_value.
 * Probes that take a file name also get an escaped random name. Text is written out whenever it
 * reaches 64 KiB.
 */
#include "generate.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "calls/call_list.h"
#include "calls/probes.h"
#include "calls/values.h"
#include "draw.h"

namespace {

// A file name: a few bytes from 0x01 to 0xFF, or now and then every one of
// them, line feeds included, from a random start.
std::string name(Numbers &numbers)
{
    std::string bytes;
    // One name in 64 holds all 255 byte values, rotated to begin at start + 1; otherwise it has 0
    // to 12 random bytes, and byte 0 never appears.
    if (numbers.below(64) == 0) {
        const uint64_t start = numbers.below(255);
        for (uint64_t k = 0; k < 255; ++k) bytes += static_cast<char>(1 + (start + k) % 255);
    } else {
        for (uint64_t k = numbers.below(13); k > 0; --k) bytes += static_cast<char>(1 + numbers.below(255));
    }
    return bytes;
}

} // namespace

void generate_calls(uint64_t count, uint64_t seed, std::FILE *out)
{
    constexpr uint64_t group = 1000;
    Numbers numbers(seed);
    std::string text = "# " + std::to_string(count) + " calls made by quellot-call --generate " +
                       std::to_string(count) + " --seed " + std::to_string(seed) + "\n";
    for (uint64_t n = 0; n < count; ++n) {
        // For 2500 calls the headers read 1 to 1000, 1001 to 2000 and 2001 to 2500.
        if (n % group == 0)
            text += "\n# calls " + std::to_string(n + 1) + " to " + std::to_string(std::min(count, n + group)) + "\n";
        const Probe &probe = probes[numbers.below(std::size(probes))];
        text += probe.name;
        text += '\t';
        text += hex_digits(draw_value(numbers, probe.single), probe.single ? 8 : 16);
        if (probe.filename) text += "\t" + escape_filename(name(numbers));
        text += '\n';
        if (text.size() >= (size_t{1} << 16)) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), out);
}
