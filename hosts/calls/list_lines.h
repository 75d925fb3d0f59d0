// The lines of a call list, read the same way for every kind of list (the
// four probes' calls, the shapes' calls). Lines end at "\n"; one "\r" ending
// a line is dropped before anything else is judged. A blank line (empty, or
// only spaces and tabs: no other byte is a blank) and a line whose first byte
// is "#" are comments. A list that starts with a UTF-8 byte-order mark is
// refused. Fields are separated by tabs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// What a list's reader does with a line that holds a call: `line` without
// its end, `number` counted from 1. It may write a record of the call at
// `out`, no longer than the line (it may lie over the text before the line),
// and returns the record's end; or null, to stop reading. A Failure it
// throws is refused with the list's name and the line's number before it.
using CallLine = std::function<char *(std::string_view line, size_t number, char *out)>;

// The records a list's lines were packed into, written over its text.
struct ListRecords {
    std::unique_ptr<char[]> text;
    const char *end = nullptr;
};

// Reads `file` line by line, handing each line that holds a call to `call`.
// Refuses (exit 2) a list that cannot be read whole or that `call` refuses,
// naming the file (and the line).
ListRecords read_list_lines(const std::string &file, const CallLine &call);

// Whether `line` (its end dropped) is blank or a comment.
bool is_comment_line(std::string_view line);

// The tab-separated fields of `line`: the first `room` of them written to
// `fields`. Returns how many the line has.
size_t split_fields(std::string_view line, std::string_view *fields, size_t room);
