#include "shape_check.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "alignment.h"
#include "calls/call_list.h"
#include "capture.h"
#include "client_run.h"
#include "diagnoses.h"
#include "junit.h"
#include "calls/failure.h"
#include "calls/library.h"
#include "calls/probes.h"
#include "quellot_shapes.h"
#include "calls/shapes.h"
#include "calls/values.h"

namespace {

// One argument as the shapes' table gives it: each field's scalar kind
// ("f", "d", "i32", ...) and member (".b.a", empty for a scalar).
struct Argument {
    const char *kind;
    std::vector<std::pair<const char *, const char *>> fields;
};

// Each shape's arguments, in the order of shapes(): a return's value, or a
// callback's arguments and its return.
struct Layout {
    std::vector<Argument> arguments;
    std::vector<Argument> returned;
};

#define CHECK_FIELD(s, v, member, n) {#s, #member},
#define CHECK_ARGUMENT(k, n) Argument{#k, {QUELLOT_SHAPES_FIELDS_##k(CHECK_FIELD, ~)}}
#define CHECK_ARGUMENTS(...) QUELLOT_SHAPES_EACH(CHECK_ARGUMENT, QUELLOT_SHAPES_COMMA, __VA_ARGS__)
#define QUELLOT_SHAPE(name, kinds) Layout{{CHECK_ARGUMENTS kinds}, {}},
#define QUELLOT_SHAPE_RETURN(name, kind, echo) Layout{{}, {CHECK_ARGUMENT(kind, 0)}},
#define QUELLOT_SHAPE_CALLBACK(name, kind, kinds, echo) Layout{{CHECK_ARGUMENTS kinds}, {CHECK_ARGUMENT(kind, 0)}},
#define QUELLOT_SHAPE_VARIADIC_TYPES(name, letters, kinds) Layout{{CHECK_ARGUMENTS kinds}, {}},
const std::vector<Layout> layouts = {
#include "quellot_shapes_table.h"
};

// One printed value of a line: what it is, for the findings to say.
struct Field {
    std::string label;     // "argument 2 .b", "returned .a", "callback argument 1"
    std::string scalar;    // its kind: "f", "d", "i32", ..., "types"
    size_t argument = 0;   // the argument it belongs to, in its part
    bool is_struct = false;
    bool returned = false; // of a return's value or a callback's return
    bool promoted = false; // a variadic float, printed as the double it becomes
};

void add_fields(std::vector<Field> &out, const std::vector<Argument> &arguments, const std::string &label,
                size_t first, bool returned, bool promote = false)
{
    for (size_t a = 0; a < arguments.size(); ++a) {
        const std::string base = returned ? label : label + " " + std::to_string(first + a);
        const bool is_struct = arguments[a].kind[0] == 's';
        for (const auto &[scalar, member] : arguments[a].fields) {
            const std::string kind = scalar;
            if (kind == "cf" || kind == "cd") {
                for (const char *part : {" real", " imaginary"})
                    out.push_back({base + part, kind == "cf" ? "f" : "d", a, false, returned});
                continue;
            }
            const bool promoted = promote && kind == "f";
            out.push_back({base + (*member != '\0' ? std::string(" ") + member : std::string()),
                           promoted ? "d" : kind, a, is_struct, returned, promoted});
        }
    }
}

// The fields of each line a call of `shape` prints, in order.
std::vector<std::vector<Field>> fields_of_lines(const Shape &shape)
{
    const Layout &layout = layouts[static_cast<size_t>(&shape - shapes().data())];
    std::vector<Field> first, second;
    switch (shape.sort) {
    case ShapeSort::plain: add_fields(first, layout.arguments, "argument", 1, false); return {first};
    case ShapeSort::variadic:
        first.push_back({"types", "types"});
        add_fields(first, layout.arguments, "argument", 2, false, true);
        return {first};
    case ShapeSort::returned:
        // The return_ export takes the value's fields as integers, one an argument.
        for (const auto &[scalar, member] : layout.returned[0].fields)
            first.push_back({"argument " + std::to_string(first.size() + 1), scalar, first.size()});
        add_fields(second, layout.returned, "returned", 0, true);
        return {first, second};
    case ShapeSort::callback:
        add_fields(first, layout.arguments, "callback argument", 1, false);
        for (const Argument &argument : layout.arguments)
            for (const auto &[scalar, member] : argument.fields)
                second.push_back({"argument " + std::to_string(second.size() + 2), scalar, second.size()});
        add_fields(second, layout.returned, "callback's return", 0, true);
        return {first, second};
    }
    return {first};
}

// The export a line is of, as an index into shapes() (its first entry of
// that name), or -1: the kinds the alignment tells lines apart by.
int shape_of_line(std::string_view line)
{
    const size_t arrow = line.find(" => ");
    if (arrow == std::string_view::npos || arrow == 0) return -1;
    const std::string_view name = line.substr(0, arrow);
    const std::vector<Shape> &all = shapes();
    for (size_t i = 0; i < all.size() && i < 127; ++i)
        if (name == all[i].name) return static_cast<int>(i);
    return -1;
}

// The values of a line: the words after its name, without the arrows.
std::vector<std::string_view> values_of(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::vector<std::string_view> values;
    const size_t arrow = line.find(" => ");
    if (arrow == std::string_view::npos) return values;
    line.remove_prefix(arrow + 4);
    for (size_t at = 0; at <= line.size();) {
        const size_t space = std::min(line.find(' ', at), line.size());
        const std::string_view word = line.substr(at, space - at);
        if (word != "=>") values.push_back(word);
        at = space + 1;
    }
    return values;
}

std::optional<uint64_t> bits_of(std::string_view word)
{
    uint64_t bits = 0;
    if (word.empty() || word.size() > 16) return std::nullopt;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), bits, 16);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return bits;
}

bool is_floating(const Field &field)
{
    return field.scalar == "f" || field.scalar == "d";
}

// A value as an exact report shows it, for the value diagnoses to compare.
std::string as_report(uint64_t bits, bool single)
{
    return std::string(40, ' ') + "0x" + hex_digits(bits, single ? 8 : 16);
}

// Whether the first bytes of a struct's fields, as they arrived, are an
// address: what its fields hold when a pointer to it was passed instead.
// Every field within a pointer's bytes must have arrived otherwise than
// sent, and the struct must be as wide as a pointer: a float alone is any
// float.
bool fields_hold_address(const std::vector<Field> &fields, const std::vector<std::optional<uint64_t>> &sent,
                         const std::vector<std::optional<uint64_t>> &arrived, size_t first, size_t count)
{
    uint64_t bits = 0;
    size_t bytes = 0;
    for (size_t i = first; i < first + count && bytes < sizeof(void *); ++i) {
        if (!arrived[i] || arrived[i] == sent[i]) return false;
        const size_t size = fields[i].scalar == "d" || fields[i].scalar == "i64" ? 8 : 4;
        // The fields' bytes in memory order, read back as this target reads
        // a pointer: on a big-endian target the first field is the high half.
        if constexpr (std::endian::native == std::endian::little) bits |= *arrived[i] << (8 * bytes);
        else bits = size == 8 ? *arrived[i] : bits << 32 | *arrived[i];
        bytes += size;
    }
    if (bytes < sizeof(void *)) return false;
    if (sizeof(void *) == 4)
        bits = std::endian::native == std::endian::little ? bits & 0xffffffffu : bits >> 32 * (bytes / 4 - 1);
    // Past the first 64 KiB, which no system maps, and in the user half of
    // every 64-bit target's address space.
    return bits % 4 == 0 && bits >= 0x10000 && bits < (uint64_t{1} << 48);
}

// A value's exact decimal in brackets, where it is short enough to help.
std::string decimal(uint64_t bits, bool single)
{
    const std::string text = exact_decimal(bits, single);
    return text.size() <= 40 ? " (" + text + ")" : "";
}

// Whether a variadic double, the `position`th argument (the types are the
// first) and `before` doubles before it, goes in a register on this ABI:
// Win64 passes the first four arguments in registers, a double in both
// kinds; System V x86-64 and AArch64 (but not Apple's, which puts variadic
// arguments on the stack) the first eight doubles in vector registers, and
// System V has AL count them. Elsewhere none is named.
bool variadic_double_in_register([[maybe_unused]] size_t position, [[maybe_unused]] size_t before)
{
#if defined(_WIN64)
    return position <= 4;
#elif defined(__x86_64__) || (defined(__aarch64__) && !defined(__APPLE__))
    return before < 8;
#else
    return false;
#endif
}

// Whether this ABI gives integer and floating-point arguments their
// registers and stack slots by position, a place each, so that values passed
// in another order move the others: Win64, and 32-bit x86 (every argument on
// the stack). System V x86-64 and AArch64 count each class apart.
constexpr bool places_by_position()
{
#if defined(_WIN64) || defined(__i386__)
    return true;
#else
    return false;
#endif
}

struct Detail {
    std::string text;
    std::vector<std::string> ids;
    bool single = false;
    size_t field = 0; // the value it is of, for the details to come in the line's order
};

// Another argument's value that arrived in a field's place: the field it was
// sent as, and which of its bits arrived where a 32-bit and a 64-bit value
// meet (a half of the wider, or the narrower in the low half).
struct Source {
    size_t field;
    enum Bits { whole, low_half, high_half, in_low_half } bits;
};

// Whether `arrived` (of `width` hex digits) holds the bits of `value` (of
// `from` digits), and which of them; zeros count only where `zeros`. The
// two are compared as bits, the same on either byte order.
std::optional<Source::Bits> holds(uint64_t arrived, size_t width, uint64_t value, size_t from, bool zeros)
{
    const uint64_t low = value & 0xffffffffu, high = value >> 32;
    if (from == width && (zeros || value != 0) && value == arrived) return Source::whole;
    if (width == 8 && from == 16 && (zeros || low != 0) && arrived == low) return Source::low_half;
    if (width == 8 && from == 16 && (zeros || high != 0) && arrived == high) return Source::high_half;
    if (width == 16 && from == 8 && (zeros || value != 0) && (arrived & 0xffffffffu) == value)
        return Source::in_low_half;
    return std::nullopt;
}

// Where each value that arrived wrong was sent: every other argument field
// whose nonzero bits it holds (a zero tells nothing of where it came from).
std::vector<std::vector<Source>> sources_of(const std::vector<Field> &fields,
                                            const std::vector<std::string_view> &sent_words,
                                            const std::vector<std::string_view> &got_words,
                                            const std::vector<std::optional<uint64_t>> &sent,
                                            const std::vector<std::optional<uint64_t>> &got)
{
    std::vector<std::vector<Source>> sources(fields.size());
    const auto argument = [&](size_t i) {
        return !fields[i].returned && fields[i].scalar != "types" && sent[i] && got[i] &&
               got_words[i].size() == sent_words[i].size();
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!argument(i) || sent_words[i] == got_words[i]) continue;
        for (size_t j = 0; j < fields.size(); ++j)
            if (j != i && argument(j))
                if (const auto bits = holds(*got[i], got_words[i].size(), *sent[j], sent_words[j].size(), false))
                    sources[i].push_back({j, *bits});
    }
    return sources;
}

// A source in words: "argument 4's value", "the high 32 bits of argument 6".
std::string source_words(const std::vector<Field> &fields, const Source &source)
{
    const std::string &label = fields[source.field].label;
    switch (source.bits) {
    case Source::low_half: return "the low 32 bits of " + label;
    case Source::high_half: return "the high 32 bits of " + label;
    case Source::in_low_half: return label + "'s value in its low 32 bits";
    default: return label + "'s value";
    }
}

// The fields' labels: "argument 3 to argument 6" for a run, else each.
std::string labels_of(const std::vector<Field> &fields, const std::vector<size_t> &which)
{
    if (which.size() > 1 && which.back() - which.front() + 1 == which.size())
        return fields[which.front()].label + " to " + fields[which.back()].label;
    std::string out;
    for (const size_t i : which) out += (out.empty() ? "" : ", ") + fields[i].label;
    return out;
}

// What a line that differs from its expected one says: each value that
// arrived wrong with its diagnoses, and the faults of the call's shape.
std::vector<std::string> diagnose(const std::vector<Field> &fields, std::string_view expected,
                                  std::string_view received, std::vector<Detail> &details, std::string &note)
{
    const std::vector<std::string_view> sent_words = values_of(expected), got_words = values_of(received);
    if (sent_words.size() != fields.size() || got_words.size() != fields.size()) {
        note = got_words.size() != sent_words.size()
                   ? std::to_string(got_words.size()) + " values arrived, " + std::to_string(sent_words.size()) +
                         " were sent"
                   : "";
        return {};
    }
    std::vector<std::optional<uint64_t>> sent, got;
    for (size_t i = 0; i < fields.size(); ++i) {
        sent.push_back(bits_of(sent_words[i]));
        got.push_back(bits_of(got_words[i]));
    }
    // Values that arrived in other arguments' places, and the places they
    // moved by: a fault that moves the values moves most of them alike.
    const std::vector<std::vector<Source>> sources = sources_of(fields, sent_words, got_words, sent, got);
    std::map<ptrdiff_t, std::vector<size_t>> moved_by;
    for (size_t i = 0; i < fields.size(); ++i)
        for (const Source &source : sources[i]) {
            std::vector<size_t> &into = moved_by[static_cast<ptrdiff_t>(source.field) - static_cast<ptrdiff_t>(i)];
            if (into.empty() || into.back() != i) into.push_back(i);
        }
    // The moves two values or more share, the most shared (then the
    // shortest) first.
    std::vector<std::pair<ptrdiff_t, std::vector<size_t>>> shifts;
    for (const auto &[places, which] : moved_by)
        if (which.size() >= 2) shifts.emplace_back(places, which);
    std::stable_sort(shifts.begin(), shifts.end(), [](const auto &a, const auto &b) {
        return a.second.size() != b.second.size() ? a.second.size() > b.second.size()
                                                  : std::abs(a.first) < std::abs(b.first);
    });
    // Ranked by the nonzero values each moved; then a zero that arrived where
    // the main move brings a zero sent moved with it.
    if (!shifts.empty()) {
        auto &[places, which] = shifts.front();
        for (size_t i = 0; i < fields.size(); ++i) {
            const ptrdiff_t j = static_cast<ptrdiff_t>(i) + places;
            if (j < 0 || static_cast<size_t>(j) >= fields.size() || sent_words[i] == got_words[i] ||
                fields[i].returned || fields[i].scalar == "types" || fields[j].returned ||
                fields[j].scalar == "types" || !got[i] || *got[i] != 0 || !sent[j] ||
                got_words[i].size() != sent_words[i].size() ||
                !holds(0, got_words[i].size(), *sent[j], sent_words[j].size(), true))
                continue;
            which.insert(std::lower_bound(which.begin(), which.end(), i), i);
        }
    }
    // The source a value's finding names: the one of the line's main move,
    // else the nearest.
    const auto source_named = [&](size_t i) {
        for (const auto &[places, which] : shifts)
            for (const Source &source : sources[i])
                if (static_cast<ptrdiff_t>(source.field) - static_cast<ptrdiff_t>(i) == places &&
                    std::find(which.begin(), which.end(), i) != which.end())
                    return source;
        return *std::min_element(sources[i].begin(), sources[i].end(), [&](const Source &a, const Source &b) {
            const auto distance = [&](const Source &s) {
                return std::abs(static_cast<ptrdiff_t>(s.field) - static_cast<ptrdiff_t>(i));
            };
            return distance(a) < distance(b);
        });
    };
    // The floating-point values of the line as calls of the one-value
    // probes: the value diagnoses judge each, its neighbours being the
    // line's other values.
    std::vector<Call> calls;
    std::vector<size_t> call_of(fields.size(), SIZE_MAX);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!is_floating(fields[i]) || !sent[i]) continue;
        call_of[i] = calls.size();
        calls.push_back({&probes[fields[i].scalar == "f" ? 2 : 0], *sent[i], "", i + 1});
    }
    const Printer print = [](const Call &call, const Attempt &attempt) {
        return as_report(attempt.bits, call.probe->single);
    };
    std::vector<size_t> wrong;
    std::vector<std::vector<std::string>> ids_of(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        if (sent_words[i] == got_words[i]) continue;
        wrong.push_back(i);
        std::vector<std::string> &ids = ids_of[i];
        if (call_of[i] != SIZE_MAX && got[i] && got_words[i].size() == sent_words[i].size()) {
            std::vector<size_t> from;
            ids = explain(calls, call_of[i], as_report(*got[i], fields[i].scalar == "f"), true, print, from);
            // A float's 32 bits are any float: an address in them is told
            // only of a struct's fields taken together. On a 32-bit
            // big-endian target an address in a double's place is its high
            // half: a double that reads whole as an address is not one.
            if (fields[i].scalar == "f" || (sizeof(void *) == 4 && std::endian::native == std::endian::big))
                std::erase(ids, "by-reference");
        } else if (sent[i] && got[i] && *got[i] == 0) {
            // An integer or pointer: nothing arrived (or another argument's
            // value, below).
            ids.push_back("zero");
        }
        if (!sources[i].empty() && std::find(ids.begin(), ids.end(), "shifted") == ids.end())
            ids.push_back("shifted");
        std::string text = fields[i].label + ": sent " + std::string(sent_words[i]);
        if (is_floating(fields[i]) && sent[i]) text += decimal(*sent[i], fields[i].scalar == "f");
        text += ", arrived " + std::string(got_words[i]);
        if (is_floating(fields[i]) && got[i] && got_words[i].size() == sent_words[i].size())
            text += decimal(*got[i], fields[i].scalar == "f");
        text += ": " + (ids.empty() ? std::string("unexplained") : ids.front());
        details.push_back({text, ids, fields[i].scalar == "f", i});
    }
    // Each value's diagnosis first: +0 where it arrived (unless it is -0
    // without its sign), else the one most of the line's values share.
    std::map<std::string, size_t> shared;
    for (const size_t i : wrong)
        for (const std::string &id : ids_of[i]) ++shared[id];
    for (size_t d = 0; d < wrong.size(); ++d) {
        std::vector<std::string> &ids = ids_of[wrong[d]];
        if (ids.empty()) continue;
        const bool zero = std::find(ids.begin(), ids.end(), "zero") != ids.end() &&
                          std::find(ids.begin(), ids.end(), "sign-lost") == ids.end();
        auto best = ids.begin();
        for (auto id = ids.begin(); id != ids.end(); ++id)
            if (zero ? *id == "zero" : shared[*id] > shared[*best]) best = id;
        std::rotate(ids.begin(), best, best + 1);
        details[d].ids = ids;
        details[d].text = details[d].text.substr(0, details[d].text.rfind(": ") + 2) + ids.front() +
                          (ids.front() == "shifted" && !sources[wrong[d]].empty()
                               ? " (" + source_words(fields, source_named(wrong[d])) + ")"
                               : "") +
                          (fields[wrong[d]].promoted ? " (a variadic float, which C promotes to double)" : "");
    }
    const auto has = [&](size_t i, const char *id) {
        return std::find(ids_of[i].begin(), ids_of[i].end(), id) != ids_of[i].end();
    };

    std::vector<std::string> ids;
    // Faults of the shape, most specific first.
    for (size_t first = 0; first < fields.size();) {
        size_t end = first;
        while (end < fields.size() && !fields[end].returned && fields[end].is_struct &&
               fields[end].argument == fields[first].argument)
            ++end;
        if (end == first) {
            ++first;
            continue;
        }
        const bool differs = std::any_of(wrong.begin(), wrong.end(), [&](size_t i) { return i >= first && i < end; });
        if (differs && fields_hold_address(fields, sent, got, first, end - first) &&
            std::find(ids.begin(), ids.end(), "struct-by-reference") == ids.end()) {
            ids.push_back("struct-by-reference");
            note = fields[first].label.substr(0, fields[first].label.find(" .")) + "'s fields hold an address";
        }
        first = end;
    }
    for (const size_t i : wrong)
        if (fields[i].promoted && has(i, "float-as-double") &&
            std::find(ids.begin(), ids.end(), "variadic-float-unpromoted") == ids.end())
            ids.push_back("variadic-float-unpromoted");
    // Variadic doubles wrong where they go in registers, right past them:
    // passed in the wrong class of register, or not counted.
    if (!fields.empty() && fields.front().scalar == "types" && !wrong.empty()) {
        size_t doubles = 0, held_wrong = 0;
        bool as_held = true, right_beyond = false;
        for (size_t i = 1; i < fields.size(); ++i) {
            const bool is_double = fields[i].scalar == "d";
            const bool held = is_double && variadic_double_in_register(i + 1, doubles);
            doubles += is_double;
            const bool differs = std::find(wrong.begin(), wrong.end(), i) != wrong.end();
            if (differs != held) as_held = false;
            held_wrong += held && differs;
            if (!differs && is_double && !held) right_beyond = true;
        }
        // Every double in a register wrong, two at least, and one past them right.
        if (as_held && held_wrong >= 2 && right_beyond) ids.push_back("variadic-register-class");
    }
    std::vector<size_t> wrong_arguments, arguments;
    for (size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].returned && fields[i].scalar != "types") arguments.push_back(i);
    for (const size_t i : wrong)
        if (!fields[i].returned && fields[i].scalar != "types") wrong_arguments.push_back(i);
    // Values that each arrived as a fault of their own makes them (a
    // signalling NaN quieted, a sign lost) are not taken for a move that
    // happens to give the same bits: quieted NaNs often equal quiet ones
    // sent beside them.
    const bool each_explained =
        !wrong_arguments.empty() && std::all_of(wrong_arguments.begin(), wrong_arguments.end(), [&](size_t i) {
            return std::any_of(ids_of[i].begin(), ids_of[i].end(), [](const std::string &id) {
                return id != "shifted" && id != "zero" && id != "by-reference";
            });
        });
    if (each_explained) shifts.clear();
    // Arguments that arrived right tell nothing against a fault that would
    // have put the same bits there: +0 after values that arrived +0, to the
    // last argument (what lies past the values sent), and, where values
    // moved, bits that another argument was sent with too. They may belong
    // to a run of wrong values.
    std::vector<std::string> as_sent(fields.size());
    if (!wrong_arguments.empty() && got[wrong_arguments.back()] == uint64_t{0})
        for (size_t k = arguments.size(); k-- > 0 && arguments[k] > wrong_arguments.back();) {
            if (got[arguments[k]] != uint64_t{0}) {
                for (const size_t i : arguments) as_sent[i].clear();
                break;
            }
            as_sent[arguments[k]] = "+0 arrived for the values before it";
        }
    if (!shifts.empty())
        for (const size_t i : arguments) {
            if (sent_words[i] != got_words[i] || !sent[i] || *sent[i] == 0 || !as_sent[i].empty()) continue;
            for (const size_t j : arguments) {
                const bool same = j != i && sent[j] &&
                                  (sent_words[j].size() == sent_words[i].size()
                                       ? *sent[j] == *sent[i]
                                       : sent_words[j].size() == 16 && sent_words[i].size() == 8 &&
                                             ((*sent[j] & 0xffffffffu) == *sent[i] || *sent[j] >> 32 == *sent[i]));
                if (!same) continue;
                as_sent[i] = fields[j].label + " was sent with the same bits";
                break;
            }
        }
    // The run of wrong values that reaches the last argument, and where it
    // starts.
    size_t start = arguments.size();
    while (start > 0 && (std::find(wrong_arguments.begin(), wrong_arguments.end(), arguments[start - 1]) !=
                             wrong_arguments.end() ||
                         !as_sent[arguments[start - 1]].empty()))
        --start;
    const bool run_to_end = !each_explained && wrong_arguments.size() >= 2 && start > 0 &&
                            start < arguments.size() && arguments[start] <= wrong_arguments.front();
    const bool all_shifted = !each_explained && wrong_arguments.size() >= 2 &&
                             std::all_of(wrong_arguments.begin(), wrong_arguments.end(),
                                         [&](size_t i) { return has(i, "shifted"); });
    if (run_to_end) {
        ids.push_back("wrong-from-nth");
        note = "from " + fields[arguments[start]].label + " on, " + std::to_string(arguments.size() - start) +
               " values";
    }
    // Each argument of the run that arrived as sent says why it is in it.
    const size_t run_from = run_to_end ? start : !shifts.empty() && start == 0 ? 0 : arguments.size();
    for (size_t k = run_from; k < arguments.size(); ++k) {
        const size_t i = arguments[k];
        if (as_sent[i].empty()) continue;
        std::string text = fields[i].label + ": sent " + std::string(sent_words[i]);
        if (is_floating(fields[i])) text += decimal(*sent[i], fields[i].scalar == "f");
        details.push_back({text + ", arrived as sent, but " + as_sent[i] + ": the fault may have put it there", {},
                           fields[i].scalar == "f", i});
    }
    std::stable_sort(details.begin(), details.end(), [](const Detail &a, const Detail &b) { return a.field < b.field; });
    if (run_to_end) {
        // A run whose values were read at twice their distance from where
        // it lies (or at half): values packed by their natural size where
        // the callee reads wider slots (Apple arm64's stack), or each given
        // a slot twice as wide as the one read. Counted from the field
        // before which each value is where it belongs.
        std::map<std::pair<bool, size_t>, std::vector<size_t>> spread;
        for (const size_t i : wrong_arguments)
            for (const Source &source : sources[i]) {
                const size_t j = source.field;
                if (source.bits != Source::whole) continue;
                if (j > i && 2 * i >= j && 2 * i - j < i) spread[{true, 2 * i - j}].push_back(i);
                if (j < i && 2 * j >= i && 2 * j - i < j) spread[{false, 2 * j - i}].push_back(i);
            }
        const auto widest = std::max_element(spread.begin(), spread.end(), [](const auto &a, const auto &b) {
            return a.second.size() < b.second.size();
        });
        if (widest != spread.end() && widest->second.size() >= 2 &&
            (shifts.empty() || widest->second.size() > shifts.front().second.size())) {
            const auto &[key, which] = *widest;
            note += "\n             " + labels_of(fields, which) + " hold the values sent " +
                    (key.first ? "twice" : "half") + " as far past " + fields[key.second].label +
                    (key.first ? ": packed closer than the slots read (by their natural size, where this ABI gives "
                                 "each a wider slot)"
                               : ": each sent in a slot twice as wide as the one read");
        }
    }
    if (all_shifted || !shifts.empty()) ids.push_back("arguments-shifted");
    if (!shifts.empty()) {
        // How far, and which way: "argument 3 to argument 6 hold the values
        // sent 2 places before them", and a second move where a rotation
        // brought the last values first.
        std::string moves;
        for (size_t k = 0; k < shifts.size() && k < 2; ++k) {
            const ptrdiff_t places = shifts[k].first;
            std::vector<size_t> which = shifts[k].second;
            if (k > 0) {
                // Only values the first move leaves, two at least.
                std::erase_if(which, [&](size_t i) {
                    const std::vector<size_t> &first = shifts.front().second;
                    return std::find(first.begin(), first.end(), i) != first.end();
                });
                if (which.size() < 2) break;
            }
            const size_t distance = static_cast<size_t>(std::abs(places));
            moves += (k > 0 ? "; " : "") + labels_of(fields, which) + (k > 0 ? " those" : " hold the values") +
                     " sent " + std::to_string(distance) + (distance == 1 ? " place " : " places ") +
                     (places < 0 ? "before" : "after") + " them";
        }
        // Integers moved toward the end by what the call's floating-point
        // values take, on an ABI that gives places by position: as if those
        // were passed first, as an ABI that counts each register class
        // apart has them (4-byte slots on 32-bit x86).
        const auto &[places, which] = shifts.front();
        size_t floating = 0, slots = 0;
        for (const size_t i : arguments) {
            floating += is_floating(fields[i]);
            slots += fields[i].scalar == "f" ? 1 : fields[i].scalar == "d" ? 2 : 0;
        }
        const bool integers_moved = std::all_of(which.begin(), which.end(), [&](size_t i) {
            return !is_floating(fields[static_cast<size_t>(static_cast<ptrdiff_t>(i) + places)]);
        });
        if (places_by_position() && places < 0 && integers_moved && floating > 0 &&
            static_cast<size_t>(-places) == (sizeof(void *) == 4 ? slots : floating))
            moves += ": as many places as the call's floating-point values take, as if they were passed before "
                     "the integers (this ABI gives registers and stack slots by position)";
        note += (note.empty() ? "" : "\n             ") + moves;
    }
    // A return that arrived wrong in a way no value's fault explains.
    const bool return_wrong = std::any_of(wrong.begin(), wrong.end(), [&](size_t i) { return fields[i].returned; });
    const bool misread = std::all_of(wrong.begin(), wrong.end(), [&](size_t i) {
        if (!fields[i].returned) return false;
        if (ids_of[i].empty()) {
            // Bits far from the value (a quarter of them differ), or a
            // small positive integer's bits (sign and exponent all zeros:
            // what an integer register held, such as a count) where no
            // subnormal was sent, not a value damaged on the way.
            if (!sent[i] || !got[i]) return false;
            const int width = fields[i].scalar == "f" || fields[i].scalar == "i32" ? 32 : 64;
            const uint64_t exponent = fields[i].scalar == "f" ? 0x7f800000u
                                      : fields[i].scalar == "d" ? 0x7ff0000000000000u
                                                                : 0;
            const uint64_t sign = exponent << 1 & ~exponent;
            const bool sent_subnormal = (*sent[i] & exponent) == 0 && (*sent[i] & ~sign) != 0;
            const bool integer = exponent != 0 && *got[i] != 0 && (*got[i] & (exponent | sign)) == 0 &&
                                 !sent_subnormal;
            return integer || 4 * std::popcount(*sent[i] ^ *got[i]) >= width;
        }
        const std::string &id = ids_of[i].front();
        return id == "zero" || id == "shifted" || id == "by-reference";
    });
    if (return_wrong && misread) ids.push_back("return-misread");
    // Then each value's own diagnosis, in the order the values come.
    for (const size_t i : wrong) {
        const std::string id = ids_of[i].empty() ? "unexplained" : ids_of[i].front();
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

struct Finding {
    size_t unit = Alignment::none; // the expected line, or none for a line of no call
    size_t line = Alignment::none; // its transcript line, or none
    std::string received{};
    std::vector<std::string> ids{};
    std::vector<Detail> details{};
    std::string note{};
    bool accepted = false;
};

// The text with every CR before a line feed taken out: a shapes line is
// compared whatever its line end.
std::string without_crs(std::string text)
{
    if (text.find("\r\n") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
    return out;
}

} // namespace

int check_shapes(const CheckRequest &request)
{
    if (layouts.size() != shapes().size())
        throw Failure{exit_host, "the shapes' table gives " + std::to_string(layouts.size()) + " layouts for " +
                                     std::to_string(shapes().size()) + " shapes"};
    const std::vector<ShapeCall> calls = read_shape_list(request.calls);
    const std::string path = !request.library.empty() ? request.library : request.shapes_library;
    {
        std::string error;
        if (!Library::open(path, error)) throw Failure{exit_load, "cannot load library '" + path + "': " + error};
    }
    const bool running = !request.client.empty();
    std::string transcript;
    std::optional<ClientEnd> ended;
    std::vector<std::string> command;
    if (running) {
        command = client_command(request, path);
        set_environment("QUELLOT_LIBRARY", path);
        set_environment("QUELLOT_CALLS", request.calls);
        ended = run_client(command, request.timeout, transcript);
    } else {
        transcript = read_transcript(request.transcript);
    }

    // The reference: each call's lines, a line a unit of the alignment.
    std::string reference;
    {
        OutputCapture capture;
        call_shapes(path, calls);
        reference = without_crs(capture.take());
    }
    // Each line's fields, made once for each shape the list calls.
    std::vector<std::vector<std::vector<Field>>> fields_of_shape(shapes().size());
    std::vector<size_t> call_of_unit;
    std::vector<const std::vector<Field> *> fields_of_unit;
    std::vector<bool> second_line;
    for (size_t c = 0; c < calls.size(); ++c) {
        std::vector<std::vector<Field>> &lines = fields_of_shape[static_cast<size_t>(calls[c].shape - shapes().data())];
        if (lines.empty()) lines = fields_of_lines(*calls[c].shape);
        for (size_t l = 0; l < lines.size(); ++l) {
            call_of_unit.push_back(c);
            fields_of_unit.push_back(&lines[l]);
            second_line.push_back(l > 0);
        }
    }
    const Texts expected = Texts::lines_of(reference);
    if (expected.size() != call_of_unit.size() || (!reference.empty() && reference.back() != '\n'))
        throw Failure{exit_host, "the shapes library at '" + path + "' printed " + std::to_string(expected.size()) +
                                     " lines for calls that print " + std::to_string(call_of_unit.size())};
    std::vector<int8_t> kinds(expected.size());
    for (size_t u = 0; u < expected.size(); ++u) kinds[u] = static_cast<int8_t>(shape_of_line(expected[u]));

    transcript = without_crs(std::move(transcript));
    const size_t last_feed = transcript.rfind('\n');
    const size_t whole = last_feed == std::string::npos ? 0 : last_feed + 1;
    const std::string cut = transcript.substr(whole);
    transcript.resize(whole);
    const Texts lines = Texts::lines_of(std::move(transcript));
    const Alignment alignment = align(expected, kinds, lines, shape_of_line);

    // Without --all, the first findings of each diagnosis are kept and the
    // others counted, and values past the first that differ are counted as
    // undiagnosed: a transcript wrong throughout gets a short verdict. A
    // JUnit report holds every finding, diagnosed.
    const bool keep_all = request.all || !request.junit.empty();
    std::map<std::string, size_t> kept, counted;
    std::vector<bool> differs(calls.size(), false);
    const auto keep = [&](const std::string &id, size_t unit) {
        if (unit != Alignment::none) differs[call_of_unit[unit]] = true;
        if (keep_all || ++kept[id] <= shown_per_diagnosis) return true;
        ++counted[id];
        return false;
    };
    size_t diagnosed = 0;
    std::vector<Finding> findings;
    std::vector<size_t> missing;
    for (size_t u = 0; u < expected.size(); ++u) {
        const Alignment::Kind kind = alignment.kind[u];
        if (kind == Alignment::identical) continue;
        if (kind == Alignment::missing) {
            missing.push_back(u);
            continue;
        }
        Finding finding{u, alignment.first[u], std::string(lines.span(alignment.first[u], alignment.count[u]))};
        if (kind == Alignment::moved) {
            finding.ids = {"order"};
        } else if (kind == Alignment::wrong) {
            finding.ids = {"wrong-probe"};
            const int other = shape_of_line(finding.received);
            finding.note = "the line is one that " + std::string(other >= 0 ? shapes()[static_cast<size_t>(other)].name
                                                                              : "no export") + " prints";
        } else if (!keep_all && diagnosed >= diagnosed_most) {
            finding.ids = {"undiagnosed"};
        } else {
            ++diagnosed;
            finding.ids = diagnose(*fields_of_unit[u], expected[u], finding.received, finding.details, finding.note);
            if (finding.ids.empty()) finding.ids = {"unexplained"};
        }
        if (keep(finding.ids.front(), u)) findings.push_back(std::move(finding));
    }
    for (size_t l = 0; l < lines.size(); ++l)
        if (!alignment.used[l] && keep("extra", Alignment::none))
            findings.push_back({Alignment::none, l, std::string(lines[l]), {"extra"}});
    size_t last_present = 0;
    for (size_t u = 0; u < expected.size(); ++u)
        if (alignment.kind[u] != Alignment::missing) last_present = u + 1;
    if (!cut.empty()) {
        const auto found = std::find_if(missing.begin(), missing.end(),
                                        [&](size_t u) { return u >= last_present && expected[u].starts_with(cut); });
        if (found != missing.end()) {
            if (keep("missing", *found)) findings.push_back({*found, lines.size(), cut, {"missing"}, {}, "the line was cut off"});
            last_present = *found + 1;
            missing.erase(found);
        } else if (keep("extra", Alignment::none)) {
            findings.push_back({Alignment::none, lines.size(), cut, {"extra"}});
        }
    }
    // A call of an export given to --accept may be missing: the client's FFI
    // cannot make it.
    const auto cannot_make = [&](size_t unit) {
        return unit != Alignment::none && request.accepted.count(calls[call_of_unit[unit]].shape->name) > 0;
    };
    for (const size_t u : missing) {
        if (!keep("missing", u)) continue;
        Finding finding{u, Alignment::none, "", {"missing"}};
        const auto first_not_made =
            std::find_if(missing.begin(), missing.end(), [&](size_t m) { return !cannot_make(m); });
        if (first_not_made != missing.end() && u == *first_not_made && u >= last_present)
            finding.note = lines.size() == 0 && cut.empty()
                               ? "the transcript is empty"
                               : "every missing line is at the end: the C runtime's standard output was "
                                 "probably not flushed before the process ended";
        findings.push_back(std::move(finding));
    }
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding &a, const Finding &b) { return std::tie(a.unit, a.line) < std::tie(b.unit, b.line); });

    // Only a float signalling NaN that arrived quiet may be accepted: a
    // language without single precision cannot hold one. Those only counted
    // are never accepted.
    size_t accepted = 0;
    for (Finding &finding : findings) {
        const bool quiet_floats =
            finding.ids == std::vector<std::string>{"quieted"} && !finding.details.empty() &&
            std::all_of(finding.details.begin(), finding.details.end(), [](const Detail &detail) {
                return detail.single && !detail.ids.empty() && detail.ids.front() == "quieted";
            });
        finding.accepted = (quiet_floats && request.accepted.count("quieted") > 0) ||
                           (finding.ids == std::vector<std::string>{"missing"} && finding.received.empty() &&
                            cannot_make(finding.unit));
        accepted += finding.accepted;
    }
    size_t only_counted = 0;
    for (const auto &[id, count] : counted) only_counted += count;
    const size_t finding_count = findings.size() + only_counted;

    const std::string transcript_name = running                     ? std::string("(the client's output)")
                                        : request.transcript == "-" ? std::string("(standard input)")
                                                                    : request.transcript;
    std::string client_line;
    for (const std::string &word : command) client_line += (client_line.empty() ? "" : " ") + word;
    std::printf("Checking %s against the %zu calls of %s,\nwith the reference made by the shapes library %s.\n",
                running ? ("the output of the client " + client_line).c_str() : transcript_name.c_str(),
                calls.size(), request.calls.c_str(), path.c_str());
    if (ended) std::printf("The client %s.\n", ended->words.c_str());
    // A finding as it is printed, and as the JUnit report holds it.
    const auto block = [&](const Finding &finding) {
        std::string out;
        const auto shown = [&](const char *label, std::string_view text) {
            out += std::string("  ") + label + "\"";
            escape_filename(text, out);
            out += "\"\n";
        };
        if (finding.unit != Alignment::none) {
            const ShapeCall &call = calls[call_of_unit[finding.unit]];
            out += request.calls + ":" + std::to_string(call.line) +
                   (second_line[finding.unit] ? " (its second line)" : "") + ", " +
                   (finding.line == Alignment::none ? std::string("no line")
                                                    : transcript_name + ":" + std::to_string(finding.line + 1)) +
                   "\n";
            shown("expected:  ", expected[finding.unit]);
        } else {
            out += transcript_name + ":" + std::to_string(finding.line + 1) + ": a line of no call\n";
        }
        if (finding.line != Alignment::none) shown("received:  ", finding.received);
        for (const Detail &detail : finding.details) out += "  " + detail.text + "\n";
        const std::string &id = finding.ids.front();
        out += "  diagnosis: " + id + ": " + explanation(id) + "\n";
        if (!finding.note.empty()) out += "             " + finding.note + "\n";
        if (finding.ids.size() > 1) {
            std::string also;
            for (size_t k = 1; k < finding.ids.size(); ++k) also += (k > 1 ? ", " : "") + finding.ids[k];
            out += "             (also explained by: " + also + ")\n";
        }
        if (finding.accepted) out += "             accepted: a known limitation (--accept)\n";
        return out;
    };
    std::map<std::string, size_t> counts = counted, printed;
    size_t left_out = only_counted;
    for (const Finding &finding : findings) {
        const std::string &id = finding.ids.front();
        ++counts[id];
        if (!request.all && ++printed[id] > shown_per_diagnosis) {
            ++left_out;
            continue;
        }
        const std::string text = "\n" + block(finding);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    const size_t identical = static_cast<size_t>(std::count(differs.begin(), differs.end(), false));
    std::vector<std::pair<std::string, size_t>> summary(counts.begin(), counts.end());
    std::stable_sort(summary.begin(), summary.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    std::printf("\nSummary: %zu of %zu calls identical\n", identical, calls.size());
    if (ended && !ended->normal()) std::printf("  The client %s: the check fails.\n", ended->words.c_str());
    for (const auto &[id, count] : summary) std::printf("  %5zu  %-16s %s\n", count, id.c_str(), explanation(id).c_str());
    print_summary_end(accepted, finding_count, left_out);

    if (!request.junit.empty()) {
        std::vector<ReportedFinding> reported;
        for (const Finding &finding : findings)
            reported.push_back({finding.unit != Alignment::none ? call_of_unit[finding.unit] : SIZE_MAX,
                                block(finding), finding.accepted});
        std::vector<size_t> call_lines;
        for (const ShapeCall &call : calls) call_lines.push_back(call.line);
        const bool failed = ended && !ended->normal();
        const ClientCase client{"The client " + ended.value_or(ClientEnd{}).words +
                                    (failed ? ": the check fails." : "."),
                                failed};
        write_junit(request.junit, request.calls, call_lines, reported, ended ? &client : nullptr);
    }
    return finding_count == accepted && (!ended || ended->normal()) ? 0 : 1;
}
