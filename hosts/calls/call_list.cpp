#include "call_list.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "failure.h"
#include "list_lines.h"
#include "values.h"

namespace {

// A FILENAME field with its escapes (\\ \t \n \r \xHH) decoded, written at
// `out`; returns the end of what was written, never more than the field.
char *unescape(std::string_view field, char *out)
{
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c < 0x20 || c > 0x7e)
            throw usage("FILENAME holds a byte that is not printable ASCII; write it as \\xHH");
        if (c != '\\') {
            *out++ = c;
            continue;
        }
        const char escape = ++i < field.size() ? field[i] : '\0';
        if (escape == '\\' || escape == 't' || escape == 'n' || escape == 'r') {
            *out++ = escape == 't' ? '\t' : escape == 'n' ? '\n' : escape == 'r' ? '\r' : '\\';
            continue;
        }
        unsigned value = 0;
        const std::string_view hex = escape == 'x' ? field.substr(i + 1, 2) : std::string_view();
        const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        if (escape != 'x' || hex.size() != 2 || ec != std::errc() || end != hex.data() + 2)
            throw usage("FILENAME has a bad escape at '" + std::string(field.substr(i - 1, 4)) +
                        "': use \\\\, \\t, \\n, \\r or \\xHH");
        if (value == 0) throw usage("FILENAME cannot hold \\x00, which would end the name");
        *out++ = static_cast<char>(value);
        i += 2;
    }
    return out;
}

// Checks one line that is neither blank nor a comment, the call on line
// `number`, and writes its record at `out`: the probe's ordinal (1 byte); the
// count of lines since the previous call's (1 byte), or 255 and the line
// number (8 bytes); the bits (4 or 8 bytes); for the file-name probes, the
// name and a NUL. A record is shorter than its line ("call_float<tab>" and 8
// digits are already 19 bytes) and the name is written no faster than it is
// read, so `out` may point into the text before the line: nothing is
// overwritten before it is read. Returns the end of the record.
char *pack(std::string_view line, size_t number, size_t previous, char *out)
{
    std::string_view fields[3];
    const size_t count = split_fields(line, fields, 3);
    const Probe &probe = probe_named(fields[0]);
    const size_t wanted = probe.filename ? 3 : 2;
    if (count != wanted)
        throw usage(std::string(probe.name) + " takes " + std::to_string(wanted) + " tab-separated fields, got " +
                    std::to_string(count));
    const uint64_t bits = parse_bits(fields[1], probe.single, false);
    *out++ = static_cast<char>(probe.ordinal);
    if (number - previous < 255) {
        *out++ = static_cast<char>(number - previous);
    } else {
        const uint64_t line_number = number;
        *out++ = static_cast<char>(255);
        out = static_cast<char *>(std::memcpy(out, &line_number, 8)) + 8;
    }
    const uint32_t single = static_cast<uint32_t>(bits);
    out = probe.single ? static_cast<char *>(std::memcpy(out, &single, 4)) + 4
                       : static_cast<char *>(std::memcpy(out, &bits, 8)) + 8;
    if (probe.filename) {
        out = unescape(fields[2], out);
        *out++ = '\0';
    }
    return out;
}

} // namespace

std::string &escape_filename(std::string_view name, std::string &field)
{
    for (size_t at = 0; at < name.size();) {
        // A run of bytes written as they are, then one escaped.
        size_t plain = at;
        for (; plain < name.size(); ++plain) {
            const auto ch = static_cast<unsigned char>(name[plain]);
            if (ch < 0x20 || ch > 0x7e || ch == '\\') break;
        }
        field.append(name, at, plain - at);
        if (plain == name.size()) break;
        const char c = name[plain];
        if (c == '\\' || c == '\t' || c == '\n' || c == '\r') {
            field += c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : "\\r";
        } else {
            field += "\\x";
            field += hex_digits(static_cast<unsigned char>(c), 2);
        }
        at = plain + 1;
    }
    return field;
}

std::string escape_filename(std::string_view name)
{
    std::string field;
    return escape_filename(name, field);
}

CallList CallList::read(const std::string &file)
{
    CallList list;
    size_t previous = 0;
    ListRecords records = read_list_lines(file, [&](std::string_view line, size_t number, char *out) {
        out = pack(line, number, previous, out);
        previous = number;
        ++list.size_;
        return out;
    });
    list.text_ = std::move(records.text);
    list.end_ = records.end;
    return list;
}

CallList::Iterator::Iterator(const char *record, const char *end) : record_(record), end_(end)
{
    decode();
}

CallList::Iterator &CallList::Iterator::operator++()
{
    record_ = next_;
    decode();
    return *this;
}

void CallList::Iterator::decode()
{
    if (record_ == end_) return;
    const char *field = record_;
    call_.probe = &probes[static_cast<unsigned char>(*field++) - 1];
    const auto skipped = static_cast<unsigned char>(*field++);
    if (skipped < 255) {
        call_.line += skipped;
    } else {
        uint64_t line = 0;
        std::memcpy(&line, field, 8);
        call_.line = static_cast<size_t>(line);
        field += 8;
    }
    if (call_.probe->single) {
        uint32_t single = 0;
        std::memcpy(&single, field, 4);
        call_.bits = single;
        field += 4;
    } else {
        std::memcpy(&call_.bits, field, 8);
        field += 8;
    }
    call_.filename = "";
    if (call_.probe->filename) {
        call_.filename = field;
        field += std::strlen(field) + 1;
    }
    next_ = field;
}
