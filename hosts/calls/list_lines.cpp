#include "list_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "failure.h"
#include "system_text.h"

namespace {

// Judges line `number` and hands it to `call` if it holds one; returns the
// end of the records, or null when `call` stops the reading.
char *take_line(std::string_view line, size_t number, char *out, const CallLine &call, const std::string &where)
{
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An editor's byte-order mark would otherwise be an invisible part of
    // the first call's name.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF"))
        throw Failure{exit_usage, where + ":1: the list starts with a UTF-8 byte-order mark (the bytes \\xEF\\xBB\\xBF): "
                                          "a call list holds none; save it without one"};
    if (is_comment_line(line)) return out;
    try {
        return call(line, number, out);
    } catch (const Failure &failure) {
        throw Failure{failure.code, where + ":" + std::to_string(number) + ": " + failure.message};
    }
}

} // namespace

bool is_comment_line(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#';
}

size_t split_fields(std::string_view line, std::string_view *fields, size_t room)
{
    size_t count = 0;
    for (size_t start = 0;; ++count) {
        const size_t tab = line.find('\t', start);
        if (count < room) fields[count] = line.substr(start, tab - start);
        if (tab == std::string_view::npos) return count + 1;
        start = tab + 1;
    }
}

ListRecords read_list_lines(const std::string &file, const CallLine &call)
{
    const auto refused = [&](const std::string &reason) {
        return usage("cannot read call list '" + file + "': " + reason);
    };
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(open_for_reading(file), &std::fclose);
    if (!in) throw refused(std::strerror(errno));

    // The list is read a chunk at a time into one buffer, each whole line
    // handed on at once, its record written at the buffer's start (`out`),
    // and the rest of the text (`pending`, `have` bytes of a line not yet
    // whole) moved up to the records: the buffer's memory is touched no
    // further than the records and a line plus a chunk. A regular file's
    // buffer has room for all of it; any other file's buffer grows as it is
    // read.
    constexpr size_t chunk = size_t{1} << 16;
    ListRecords list;
    size_t capacity = 0;
    char *out = nullptr;
    char *pending = nullptr;
    size_t have = 0;
    size_t number = 1;
    bool stopped = false;
    try {
        std::error_code unknown;
        const auto known = std::filesystem::file_size(system_path(file), unknown);
        capacity = unknown ? chunk : static_cast<size_t>(known) + 1;
        list.text = std::make_unique_for_overwrite<char[]>(capacity);
        out = pending = list.text.get();
        while (!stopped) {
            if (pending != out) pending = static_cast<char *>(std::memmove(out, pending, have));
            char *const end = list.text.get() + capacity;
            if (pending + have == end) {
                auto larger = std::make_unique_for_overwrite<char[]>(2 * capacity);
                std::memcpy(larger.get(), list.text.get(), capacity);
                pending = larger.get() + (pending - list.text.get());
                out = larger.get() + (out - list.text.get());
                list.text = std::move(larger);
                capacity *= 2;
                continue;
            }
            const size_t n = std::fread(pending + have, 1, std::min(chunk, static_cast<size_t>(end - pending - have)),
                                        in.get());
            if (n == 0) break;
            const char *scanned = pending + have;
            have += n;
            while (const char *newline = static_cast<const char *>(
                       std::memchr(scanned, '\n', static_cast<size_t>(pending + have - scanned)))) {
                const size_t length = static_cast<size_t>(newline - pending);
                char *const next = take_line(std::string_view(pending, length), number++, out, call, file);
                if (next == nullptr) {
                    stopped = true;
                    break;
                }
                out = next;
                pending += length + 1;
                have -= length + 1;
                scanned = pending;
            }
        }
    } catch (const std::bad_alloc &) {
        throw refused("not enough memory to hold it");
    }
    if (!stopped && std::ferror(in.get())) throw refused(std::strerror(errno));
    if (!stopped && have != 0) {
        char *const next = take_line(std::string_view(pending, have), number, out, call, file);
        if (next != nullptr) out = next;
    }
    // The records take less than the text they were read from: a large
    // list gives the rest back, for --check to hold its reports in.
    const auto used = static_cast<size_t>(out - list.text.get());
    if (capacity - used > (size_t{1} << 20)) {
        try {
            auto fitted = std::make_unique_for_overwrite<char[]>(used);
            std::memcpy(fitted.get(), list.text.get(), used);
            list.text = std::move(fitted);
            out = list.text.get() + used;
        } catch (const std::bad_alloc &) {
            // The list stays where it is.
        }
    }
    list.end = out;
    return list;
}
