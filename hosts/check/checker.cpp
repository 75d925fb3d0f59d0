#include "checker.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "alignment.h"
#include "calls/call_list.h"
#include "capture.h"
#include "client_run.h"
#include "diagnoses.h"
#include "calls/failure.h"
#include "junit.h"
#include "calls/library.h"
#include "calls/probes.h"
#include "quellot.h"
#include "shape_check.h"
#include "calls/shapes.h"
#include "calls/system_text.h"
#include "calls/target_nans.h"
#include "calls/values.h"

// The whole transcript, from a file or standard input; a transcript that
// cannot be read whole is refused (exit 2) with the reason.
std::string read_transcript(const std::string &file)
{
    const bool standard_input = file == "-";
#if defined(_WIN32)
    if (standard_input) _setmode(_fileno(stdin), _O_BINARY);
#endif
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> opened(
        standard_input ? nullptr : open_for_reading(file), &std::fclose);
    std::FILE *in = standard_input ? stdin : opened.get();
    const std::string name = standard_input ? "standard input" : "'" + file + "'";
    if (in == nullptr) throw usage("cannot read transcript " + name + ": " + std::strerror(errno));
    // A file is read straight into room for its size and a byte more (to
    // meet its end without growing); standard input into room that doubles.
    std::error_code unknown;
    const auto known = standard_input ? 0 : std::filesystem::file_size(system_path(file), unknown);
    std::string text(unknown || known == 0 ? size_t{1} << 16 : static_cast<size_t>(known) + 1, '\0');
    size_t have = 0;
    for (size_t n; (n = std::fread(text.data() + have, 1, text.size() - have, in)) > 0;)
        if ((have += n) == text.size()) text.resize(2 * text.size());
    if (std::ferror(in)) throw usage("cannot read transcript " + name + ": " + std::strerror(errno));
    text.resize(have);
    return text;
}

// The client's command line with {library} and {calls} given their paths.
std::vector<std::string> client_command(const CheckRequest &request, const std::string &library)
{
    std::vector<std::string> command = request.client;
    for (std::string &argument : command)
        for (const auto &[mark, value] : {std::pair<std::string, std::string>{"{library}", library},
                                          std::pair<std::string, std::string>{"{calls}", request.calls}})
            for (size_t at = 0; (at = argument.find(mark, at)) != std::string::npos; at += value.size())
                argument.replace(at, mark.size(), value);
    return command;
}

namespace {

std::string joined(const std::vector<std::string> &words)
{
    std::string out;
    for (const std::string &word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Whether reports show bit patterns (the exact library) rather than "%f"
// values: most value fields of the first few thousand are 0x and 8 or 16
// hex digits.
bool shows_bits(std::string_view text)
{
    size_t reports = 0, patterns = 0;
    for (size_t at = 0; at < text.size() && reports < 4096;) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (probe_of_line(line) < 0 || line.size() < 42) continue;
        ++reports;
        const std::string_view value = line.substr(40, line.find_first_of(" \r", 40) - 40);
        patterns += (value.size() == 10 || value.size() == 18) && value.starts_with("0x") &&
                    value.find_first_not_of("0123456789abcdef", 2) == std::string_view::npos;
    }
    return reports > 0 && 2 * patterns > reports;
}

// The reference library, its probes resolved once, and what they print.
class Reference {
public:
    explicit Reference(const std::string &path) : library_(open(path))
    {
        float_ = resolve<FloatProbe>(path, "call_float");
        float_filename_ = resolve<FloatFilenameProbe>(path, "call_float_filename");
        double_ = resolve<DoubleProbe>(path, "call_double");
        double_filename_ = resolve<DoubleFilenameProbe>(path, "call_double_filename");
    }

    // What one attempt prints; the diagnoses try the same attempts often.
    std::string print(const Call &call, const Attempt &attempt)
    {
        const auto cached = cache_.find(key(call, attempt));
        if (cached != cache_.end()) return cached->second;
        if (cache_.size() >= (size_t{1} << 16)) cache_.clear();
        make(call, attempt);
        return cache_[key(call, attempt)] = capture_.take();
    }

    // The report of every call, end to end. The calls are made, the output
    // read back once and cut where each report has its line ends (one, and
    // one for each line feed in the name); a library that prints otherwise
    // has its calls made again, each read back on its own.
    Texts print_all(const std::vector<Call> &calls)
    {
        size_t feeds = 0;
        for (const Call &call : calls) {
            feeds += 1 + (call.probe->filename ? std::count(call.filename, call.filename + std::strlen(call.filename), '\n') : 0);
            note_result(call, make(call, {call.bits, call.filename}));
        }
        std::string text = capture_.take();
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) == feeds && text.ends_with('\n')) {
            std::vector<size_t> ends;
            ends.reserve(calls.size());
            size_t at = 0;
            for (const Call &call : calls) {
                const size_t wanted = 1 + (call.probe->filename ? std::count(call.filename, call.filename + std::strlen(call.filename), '\n') : 0);
                for (size_t k = 0; k < wanted; ++k) at = text.find('\n', at) + 1;
                ends.push_back(at);
            }
            return Texts(std::move(text), std::move(ends));
        }
        text = std::string();
        Texts reports;
        for (const Call &call : calls) {
            make(call, {call.bits, call.filename});
            reports.add(capture_.take());
        }
        return reports;
    }

    // Makes every attempt not yet made, reads their reports back at once
    // and keeps them for print(): the diagnoses of many findings cost a
    // read of the output instead of one each.
    void prefetch(const std::vector<std::pair<Call, Attempt>> &attempts)
    {
        constexpr size_t most = size_t{1} << 13;
        if (cache_.size() + attempts.size() > most) cache_.clear();
        std::vector<std::pair<std::string *, size_t>> made; // each report's room, and its lines
        size_t feeds = 0;
        for (const auto &[call, attempt] : attempts) {
            const auto [at, added] = cache_.emplace(key(call, attempt), std::string());
            if (!added) continue;
            make(call, attempt);
            const size_t wanted = 1 + (call.probe->filename && !attempt.null_name
                                           ? std::count(attempt.filename.begin(), attempt.filename.end(), '\n')
                                           : 0);
            made.emplace_back(&at->second, wanted);
            feeds += wanted;
        }
        const std::string text = capture_.take();
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) == feeds && text.ends_with('\n')) {
            size_t from = 0;
            for (auto &[room, wanted] : made) {
                size_t end = from;
                for (size_t k = 0; k < wanted; ++k) end = text.find('\n', end) + 1;
                *room = text.substr(from, end - from);
                from = end;
            }
            return;
        }
        // Each is made again when print() asks for it.
        cache_.clear();
    }

    size_t nonzero = 0; // calls whose probe returned non-zero
    Call first_nonzero;
    int64_t first_result = 0;

private:
    using Key = std::tuple<std::string_view, uint64_t, std::string, bool>;
    struct KeyHash {
        size_t operator()(const Key &key) const
        {
            const auto &[probe, bits, filename, null_name] = key;
            return std::hash<std::string_view>{}(probe) ^ std::hash<uint64_t>{}(bits) * 31 ^
                   std::hash<std::string>{}(filename) * 961 ^ static_cast<size_t>(null_name);
        }
    };

    static Key key(const Call &call, const Attempt &attempt)
    {
        return std::make_tuple(call.probe->name, attempt.bits, attempt.filename, attempt.null_name);
    }

    int64_t make(const Call &call, const Attempt &attempt)
    {
        const char *name = attempt.null_name ? nullptr : attempt.filename.c_str();
        switch (call.probe->ordinal) {
        case 1: return double_(double_value(attempt.bits));
        case 2: return double_filename_(name, double_value(attempt.bits));
        case 3: return float_(float_value(attempt.bits));
        default: return float_filename_(name, float_value(attempt.bits));
        }
    }

    void note_result(const Call &call, int64_t result)
    {
        if (result == 0 || nonzero++ > 0) return;
        first_nonzero = call;
        first_result = result;
    }

    static Library open(const std::string &path)
    {
        std::string error;
        Library library = Library::open(path, error);
        if (!library) throw Failure{exit_load, "cannot load library '" + path + "': " + error};
        return library;
    }

    template <typename F>
    F resolve(const std::string &path, const char *name) const
    {
        const F function = library_.function<F>(name);
        if (function == nullptr)
            throw Failure{exit_load, "library '" + path + "' has no export '" + name + "': " + Library::last_error()};
        return function;
    }

    Library library_;
    FloatProbe float_ = nullptr;
    FloatFilenameProbe float_filename_ = nullptr;
    DoubleProbe double_ = nullptr;
    DoubleFilenameProbe double_filename_ = nullptr;
    OutputCapture capture_;
    std::unordered_map<Key, std::string, KeyHash> cache_;
};

struct Finding {
    size_t call = Alignment::none; // the call, or none for a line of no call
    size_t line = Alignment::none; // its first transcript line, or none
    std::string received;
    std::vector<std::string> ids;  // every confirmed diagnosis, most specific first
    std::string note;
    bool accepted = false;
    std::string not_accepted{}; // why not, where some of its ids are given to --accept
    bool as_expected = false; // received is the call's expected report, not held
};

// The findings counted but not kept: past those limits, unless every
// finding is wanted (--all, or a --junit report, which holds them all).
struct Counted {
    bool keep_all = true;
    std::map<std::string, size_t> kept, by_id; // per diagnosis id: those kept, those only counted
    size_t calls = 0;                          // of those only counted, the findings of a call
    size_t diagnosed = 0;                      // values that differ, diagnosed
    bool another_list = false; // hardly a report belongs to a call, hardly a call has one

    // Whether a finding of `id` (of a call, or a line of no call) is kept;
    // else it is counted.
    bool keep(const std::string &id, bool of_a_call)
    {
        if (keep_all || ++kept[id] <= shown_per_diagnosis) return true;
        ++by_id[id];
        calls += of_a_call;
        return false;
    }
    size_t total() const
    {
        size_t sum = 0;
        for (const auto &[id, count] : by_id) sum += count;
        return sum;
    }
};

// The calls without a report, kept apart from the findings: a transcript cut
// short can leave a million of them.
struct Missing {
    std::vector<size_t> calls; // in call order
    size_t noted = Alignment::none; // the call whose finding has the note
    std::string note;

    Finding finding(size_t call) const
    {
        return {call, Alignment::none, "", {"missing"}, call == noted ? note : ""};
    }
};

std::string join(const std::vector<std::string> &ids)
{
    std::string out;
    for (const std::string &id : ids) out += (out.empty() ? "" : ", ") + id;
    return out;
}

// Line ends are judged on the whole transcript, against the reference's:
// lines that end otherwise than the C runtime writes them are one finding,
// and the transcript is then turned into the runtime's line ends, so that
// its reports compare as if written by it. On a runtime that writes CR LF,
// a transcript all in LF is what turning CR LF into LF gives (as for `cmp`):
// it is turned back without a finding. A last line cut between its CR and
// its LF loses the CR, as a report cut short.
// Where only some lines end in CR LF, a CR before a line feed may as well
// be a file name's last byte: `removed` receives where each CR taken out
// was (before the byte now there), for a report to be read with it too.
void judge_line_ends(std::string &transcript, const std::string &expected, std::vector<Finding> &findings,
                     std::vector<size_t> &removed)
{
    const auto count = [](const std::string &text) {
        size_t feeds = 0, crlfs = 0;
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at, ++feeds)
            crlfs += at > 0 && text[at - 1] == '\r';
        return std::make_pair(feeds, crlfs);
    };
    const auto [expected_feeds, expected_crlfs] = count(expected);
    const bool runtime_crlf = expected_feeds > 0 && expected_crlfs == expected_feeds;
    const auto [feeds, crlfs] = count(transcript);
    if (feeds == 0) return;
    std::string note;
    if (runtime_crlf && crlfs != feeds) {
        if (crlfs > feeds / 2)
            note = std::to_string(feeds - crlfs) + " of the transcript's " + std::to_string(feeds) +
                   " lines end in LF, this C runtime writes CR LF";
        std::string converted;
        converted.reserve(transcript.size() + feeds);
        for (size_t at = 0; at < transcript.size(); ++at) {
            const bool lone = transcript[at] == '\n' && (at == 0 || transcript[at - 1] != '\r');
            if (transcript[at] == '\n' && (lone || note.empty())) converted += '\r';
            converted += transcript[at];
        }
        transcript = std::move(converted);
    } else if (!runtime_crlf && crlfs > expected_crlfs) {
        note = crlfs == feeds ? "the transcript's lines end in CR LF, this C runtime writes LF"
                              : std::to_string(crlfs - expected_crlfs) + " of the transcript's " +
                                    std::to_string(feeds) + " lines end in CR LF, this C runtime writes LF";
        std::string converted;
        converted.reserve(transcript.size());
        const bool mixed = crlfs != feeds;
        for (const char c : transcript) {
            if (c == '\n' && !converted.empty() && converted.back() == '\r') {
                converted.pop_back();
                if (mixed) removed.push_back(converted.size());
            }
            converted += c;
        }
        if (!converted.empty() && converted.back() == '\r') converted.pop_back();
        transcript = std::move(converted);
    }
    if (!note.empty()) findings.push_back({Alignment::none, Alignment::none, "", {"line-ends"}, note});
}

// Has the reference print many attempts at once, for the printer to give.
using Prefetch = std::function<void(const std::vector<std::pair<Call, Attempt>> &)>;

// The findings of each call whose report differs, is missing or arrived
// elsewhere, and of each line of no call. A last line without its line end
// is a report the process did not finish writing: it is set aside and
// matched to a missing call.
void compare(const std::vector<Call> &calls, const Texts &expected, std::string transcript, bool exact,
             const Printer &print, const Prefetch &prefetch, const std::vector<size_t> &removed_crs,
             std::vector<Finding> &findings, Missing &absent, Counted &counted)
{
    const size_t last_feed = transcript.rfind('\n');
    const size_t whole = last_feed == std::string::npos ? 0 : last_feed + 1;
    const std::string cut = transcript.substr(whole);
    transcript.resize(whole);
    const Texts lines = Texts::lines_of(std::move(transcript));
    std::vector<int8_t> probe_index(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) probe_index[i] = static_cast<int8_t>(calls[i].probe->ordinal - 1);
    Alignment alignment = align(expected, probe_index, lines);
    const auto received_of = [&](size_t i) { return std::string(lines.span(alignment.first[i], alignment.count[i])); };
    // Whether call i's report is its expected one with the CRs that line
    // ends were taken for put back: a file name that ends in CR.
    const auto identical_with_crs = [&](size_t i) {
        if (removed_crs.empty()) return false;
        const std::string_view span = lines.span(alignment.first[i], alignment.count[i]);
        const size_t from = static_cast<size_t>(span.data() - lines.text().data()), to = from + span.size();
        auto at = std::lower_bound(removed_crs.begin(), removed_crs.end(), from);
        if (at == removed_crs.end() || *at >= to) return false;
        std::string restored;
        for (size_t k = from; k < to; ++k) {
            if (at != removed_crs.end() && *at == k) restored += '\r', ++at;
            restored += lines.text()[k];
        }
        return restored == expected[i];
    };

    std::vector<size_t> missing;
    std::map<size_t, std::vector<size_t>> shifted_from;
    const size_t first_finding = findings.size();
    // The attempts of the next reports that differ are made together: once
    // with a printer that only notes them (a superset: it confirms none),
    // then for real, from what they printed.
    constexpr size_t batch = 256;
    size_t prefetched_to = 0;
    const auto prefetch_from = [&](size_t from) {
        std::vector<std::pair<Call, Attempt>> attempts;
        const Printer note = [&](const Call &call, const Attempt &attempt) {
            attempts.emplace_back(call, attempt);
            return std::string();
        };
        size_t count = 0, i = from;
        for (; i < calls.size() && count < batch; ++i) {
            if (alignment.kind[i] != Alignment::differs) continue;
            std::vector<size_t> ignored;
            explain(calls, i, received_of(i), exact, note, ignored);
            ++count;
        }
        prefetch(attempts);
        prefetched_to = i;
    };
    // Room for a finding for each call placed but not identical and for each
    // line of no call: a million of them are not moved as they grow.
    const size_t placed_otherwise =
        static_cast<size_t>(std::count(alignment.used.begin(), alignment.used.end(), false)) +
        static_cast<size_t>(std::count_if(alignment.kind.begin(), alignment.kind.end(), [](auto kind) {
            return kind != Alignment::identical && kind != Alignment::missing;
        }));
    findings.reserve(findings.size() + 1 +
                     (counted.keep_all ? placed_otherwise
                                       : std::min(placed_otherwise, diagnosed_most + 8 * shown_per_diagnosis)));
    const auto diagnosing = [&] { return counted.keep_all || counted.diagnosed < diagnosed_most; };
    for (size_t i = 0; i < calls.size(); ++i) {
        const Alignment::Kind kind = alignment.kind[i];
        if (kind == Alignment::differs && i >= prefetched_to && diagnosing()) prefetch_from(i);
        if (kind == Alignment::identical) continue;
        if (kind == Alignment::differs && identical_with_crs(i)) {
            alignment.kind[i] = Alignment::identical;
            continue;
        }
        if (kind == Alignment::missing) {
            missing.push_back(i);
            continue;
        }
        if (kind == Alignment::moved && !counted.keep("order", true)) continue;
        if (kind == Alignment::differs && !diagnosing()) {
            if (counted.keep("undiagnosed", true))
                findings.push_back({i, alignment.first[i], received_of(i), {"undiagnosed"}, ""});
            continue;
        }
        const std::string received = kind == Alignment::moved ? std::string() : received_of(i);
        Finding finding{i, alignment.first[i], received, {}, ""};
        if (kind == Alignment::moved) {
            // Its report as expected: a shuffled transcript holds a million.
            finding.as_expected = true;
            finding.ids = {"order"};
        } else if (kind == Alignment::wrong) {
            // Another probe's report that shares neither the value nor
            // the file name with the call's own is of no call.
            const ReportFields got = fields_of(received), wanted = fields_of(std::string(expected[i]));
            if (got.value != wanted.value && got.filename != wanted.filename) {
                missing.push_back(i);
                for (size_t t = 0; t < alignment.count[i]; ++t) alignment.used[alignment.first[i] + t] = false;
                alignment.kind[i] = Alignment::missing;
                continue;
            }
            if (!counted.keep("wrong-probe", true)) continue;
            finding.ids = {"wrong-probe"};
            finding.note = "the report is one that " + std::string(probes[probe_of_line(received)].name) + " prints";
        } else {
            std::vector<size_t> from;
            ++counted.diagnosed;
            finding.ids = explain(calls, i, received, exact, print, from);
            if (!from.empty()) shifted_from[i] = std::move(from);
            // A report that shares neither its value nor its file name with
            // the call's own, and that nothing explains, is of no call.
            const ReportFields got = fields_of(received), wanted = fields_of(std::string(expected[i]));
            if (finding.ids.empty() && wanted.has_filename && got.value != wanted.value &&
                got.filename != wanted.filename) {
                missing.push_back(i);
                for (size_t t = 0; t < alignment.count[i]; ++t) alignment.used[alignment.first[i] + t] = false;
                alignment.kind[i] = Alignment::missing;
                continue;
            }
            if (finding.ids.empty()) finding.ids = {"unexplained"};
        }
        findings.push_back(std::move(finding));
    }
    // With "%f" values, a neighbour's value that prints the same is no sign
    // of values out of step unless the neighbour's own report differs too.
    if (!exact)
        for (size_t f = first_finding; f < findings.size(); ++f) {
            Finding &finding = findings[f];
            const auto found = shifted_from.find(finding.call);
            if (found == shifted_from.end()) continue;
            const auto &from = found->second;
            const bool run = std::any_of(from.begin(), from.end(),
                                         [&](size_t other) { return alignment.kind[other] != Alignment::identical; });
            if (run) continue;
            finding.ids.erase(std::remove(finding.ids.begin(), finding.ids.end(), "shifted"), finding.ids.end());
            if (finding.ids.empty()) finding.ids = {"unexplained"};
        }
    std::sort(missing.begin(), missing.end());
    size_t no_call = 0;
    for (size_t line = 0; line < lines.size(); ++line) {
        if (alignment.used[line]) continue;
        ++no_call;
        if (counted.keep("extra", false))
            findings.push_back({Alignment::none, line, std::string(lines[line]), {"extra"}, ""});
    }
    counted.another_list = lines.size() > 0 && calls.size() >= 2 && 10 * no_call >= 9 * lines.size() &&
                           10 * missing.size() >= 9 * calls.size();
    size_t last_present = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (alignment.kind[i] != Alignment::missing) last_present = i + 1;
    if (!cut.empty()) {
        const auto found = std::find_if(missing.begin(), missing.end(),
                                        [&](size_t i) { return i >= last_present && expected[i].starts_with(cut); });
        if (found != missing.end()) {
            findings.push_back({*found, lines.size(), cut, {"missing"}, "the report was cut off"});
            last_present = *found + 1;
            missing.erase(found);
        } else {
            findings.push_back({Alignment::none, lines.size(), cut, {"extra"}, ""});
        }
    }
    const bool all_at_end = !missing.empty() && missing.front() >= last_present;
    if (all_at_end) {
        absent.noted = missing.front();
        absent.note = "every missing report is at the end: the C runtime's standard output was "
                      "probably not flushed before the process ended";
    }
    absent.calls = std::move(missing);
}

// A float that arrived as an address's low 32 bits is any float: taken as
// one only where most float values that arrived wrong are such addresses,
// within 16 MiB of each other (a stack's or a heap's). A double's 64 bits
// show an address on their own.
void confirm_float_addresses(const std::vector<Call> &calls, std::vector<Finding> &findings, bool exact)
{
    size_t wrong = 0;
    uint64_t low = UINT64_MAX, high = 0;
    std::vector<Finding *> taken;
    for (Finding &finding : findings) {
        if (finding.call == Alignment::none || !calls[finding.call].probe->single ||
            finding.ids.front() == "order" || finding.ids.front() == "wrong-probe" ||
            finding.ids.front().starts_with("name-"))
            continue;
        ++wrong;
        uint64_t bits = 0;
        if (std::find(finding.ids.begin(), finding.ids.end(), "by-reference") == finding.ids.end() ||
            !address_arrived(finding.received, true, exact, bits))
            continue;
        taken.push_back(&finding);
        low = std::min(low, bits);
        high = std::max(high, bits);
    }
    if (taken.size() >= 2 && 2 * taken.size() >= wrong && high - low < (uint64_t{1} << 24)) return;
    for (Finding *finding : taken) {
        std::erase(finding->ids, "by-reference");
        if (finding->ids.empty()) finding->ids = {"unexplained"};
    }
}

// Where several diagnoses explain a difference, the one that explains the
// most differences of the whole transcript is named first. Returns how many
// findings each named diagnosis has.
std::map<std::string, size_t> name_likeliest(std::vector<Finding> &findings)
{
    std::map<std::string, size_t> counts;
    for (const Finding &finding : findings)
        for (const std::string &id : finding.ids) ++counts[id];
    for (Finding &finding : findings) {
        std::string best = finding.ids.front();
        for (const std::string &id : finding.ids)
            if (counts[id] > counts[best]) best = id;
        finding.ids.insert(finding.ids.begin(), best);
        finding.ids.erase(std::remove(finding.ids.begin() + 1, finding.ids.end(), best), finding.ids.end());
    }
    counts.clear();
    for (const Finding &finding : findings) ++counts[finding.ids.front()];
    return counts;
}

// How many file-name probes' values went astray while the one-argument
// probes of the same width are right: the value after a pointer did not
// reach its slot. That takes most file-name calls of the width wrong, in
// a run: a few values damaged at random are no sign of it.
size_t after_pointer(const std::vector<Call> &calls, const std::vector<Finding> &findings)
{
    size_t count = 0;
    for (const bool single : {true, false}) {
        size_t plain_wrong = 0, plain_right = 0, named_wrong = 0, named = 0, run = 0, longest_run = 0;
        std::vector<bool> differs(calls.size(), false), wrong_value(calls.size(), false);
        for (const Finding &finding : findings) {
            if (finding.call == Alignment::none) continue;
            differs[finding.call] = true;
            const std::string &id = finding.ids.front();
            const Probe &probe = *calls[finding.call].probe;
            // Only faults of where a value goes, not of what some values
            // become on the way (NaNs, subnormals) or of the name.
            if (probe.single != single || id.starts_with("name-") || id == "missing" || id == "order" ||
                id == "wrong-probe" || id == "quieted" || id == "payload-lost" || id == "flushed")
                continue;
            (probe.filename ? named_wrong : plain_wrong) += 1;
            if (probe.filename) wrong_value[finding.call] = true;
        }
        for (size_t i = 0; i < calls.size(); ++i) {
            const Probe &probe = *calls[i].probe;
            if (probe.single != single) continue;
            plain_right += !probe.filename && !differs[i];
            if (!probe.filename) continue;
            ++named;
            run = wrong_value[i] ? run + 1 : 0;
            longest_run = std::max(longest_run, run);
        }
        if (named_wrong >= 2 && 2 * named_wrong >= named && longest_run >= std::min<size_t>(named, 4) &&
            plain_wrong == 0 && plain_right > 0)
            count += named_wrong;
    }
    return count;
}

// Appends each part to `out`: a million findings are written without a
// string made for each part.
template <typename... Parts>
void add(std::string &out, const Parts &...parts)
{
    (out.append(std::string_view(parts)), ...);
}

// Appends `bytes` in quotes, every one visible, written as in a call list.
void add_shown(std::string &out, std::string_view bytes)
{
    out += '"';
    escape_filename(bytes, out);
    out += '"';
}

// Appends one finding as it is printed: where, the call, what was expected
// and received, and the diagnosis.
void add_block(std::string &out, const Finding &finding, const std::vector<Call> &calls, const Texts &expected,
               const std::string &calls_name, const std::string &transcript_name)
{
    const auto add_where_line = [&] {
        if (finding.line == Alignment::none) add(out, "no report");
        else add(out, transcript_name, ":", std::to_string(finding.line + 1));
    };
    if (finding.call != Alignment::none) {
        const Call &call = calls[finding.call];
        const bool single = call.probe->single;
        add(out, calls_name, ":", std::to_string(call.line), ", ");
        add_where_line();
        char bits[24];
        std::snprintf(bits, sizeof bits, "0x%0*llx", single ? 8 : 16, static_cast<unsigned long long>(call.bits));
        add(out, "\n  call:      ", call.probe->name, " ", bits, " = ", exact_decimal(call.bits, single));
        if (call.probe->filename) {
            add(out, ", filename ");
            add_shown(out, call.filename);
        }
        add(out, "\n  expected:  ");
        add_shown(out, expected[finding.call]);
        add(out, "\n");
    } else if (finding.line != Alignment::none) {
        add_where_line();
        add(out, ": a line of no call\n");
    } else {
        add(out, transcript_name, "\n");
    }
    if (finding.line != Alignment::none) {
        add(out, "  received:  ");
        add_shown(out, finding.as_expected ? expected[finding.call] : std::string_view(finding.received));
        add(out, "\n");
    }
    const std::string &id = finding.ids.front();
    add(out, "  diagnosis: ", id, ": ", explanation(id), "\n");
    if (!finding.note.empty()) add(out, "             ", finding.note, "\n");
    if (finding.ids.size() > 1)
        add(out, "             (also explained by: ",
            join(std::vector<std::string>(finding.ids.begin() + 1, finding.ids.end())), ")\n");
    if (finding.accepted) add(out, "             accepted: a known limitation (--accept)\n");
    if (!finding.not_accepted.empty()) add(out, "             not accepted: ", finding.not_accepted, "\n");
}

// Calls `each` with every finding and every missing call's, in call order.
template <typename Each>
void in_call_order(const std::vector<Finding> &findings, const Missing &absent, bool missing_accepted, Each &&each)
{
    size_t next = 0;
    for (const Finding &finding : findings) {
        for (; next < absent.calls.size() && absent.calls[next] < finding.call; ++next) {
            Finding missing = absent.finding(absent.calls[next]);
            missing.accepted = missing_accepted;
            each(missing);
        }
        each(finding);
    }
    for (; next < absent.calls.size(); ++next) {
        Finding missing = absent.finding(absent.calls[next]);
        missing.accepted = missing_accepted;
        each(missing);
    }
}

// Every finding, in call order; unless `all`, the first of each diagnosis
// only (a transcript wrong throughout would bury the rest). Returns how
// many are not printed.
size_t print_findings(const std::vector<Finding> &findings, const Missing &absent, bool missing_accepted,
                      const std::vector<Call> &calls, const Texts &expected, const std::string &calls_name,
                      const std::string &transcript_name, bool all)
{
    std::map<std::string, size_t> shown;
    size_t left_out = 0;
    // Written a few hundred findings at a time.
    std::string text;
    in_call_order(findings, absent, missing_accepted, [&](const Finding &finding) {
        if (!all && ++shown[finding.ids.front()] > shown_per_diagnosis) {
            ++left_out;
            return;
        }
        text += '\n';
        add_block(text, finding, calls, expected, calls_name, transcript_name);
        if (text.size() < (size_t{1} << 16)) return;
        std::fwrite(text.data(), 1, text.size(), stdout);
        text.clear();
    });
    std::fwrite(text.data(), 1, text.size(), stdout);
    return left_out;
}

// Whether a finding's id may be accepted at all: only a float signalling NaN
// that arrived quiet is a limit of a language (one without single precision
// cannot hold it) rather than a fault of the FFI. Every language holds a
// double signalling NaN, and every other id is a value, a name or a report
// that the FFI or its client got wrong.
bool acceptable(const std::string &id, size_t call, const std::vector<Call> &calls)
{
    return id == "quieted" && call != Alignment::none && calls[call].probe->single;
}

// How the client ended, in a sentence that names where its reports stop:
// `stopped` is the first call of the run of missing reports at the end (none
// when the last call's report arrived), and why it may be missing.
std::string client_verdict(const ClientEnd &end, size_t stopped, const std::vector<Call> &calls,
                           const std::string &list)
{
    std::string text = "The client " + end.words;
    if (end.normal()) return text + ".";
    if (stopped == Alignment::none) return text + " after the last call's report arrived: the check fails.";
    const Call &call = calls[stopped];
    char bits[24];
    std::snprintf(bits, sizeof bits, "0x%0*llx", call.probe->single ? 8 : 16, static_cast<unsigned long long>(call.bits));
    const std::string next = list + ":" + std::to_string(call.line) + " (" + call.probe->name + " " + bits + ")";
    text += stopped == 0 ? " before the first report; the first call is " + next
                         : " after the report of " + list + ":" + std::to_string(calls[stopped - 1].line) +
                               "; the next call is " + next;
    if (end.how == ClientEnd::timed_out) return text + ".";
    if (is_signalling(call.bits, call.probe->single))
        return text + ", which sends a signalling NaN: its runtime probably traps invalid operations (mask the "
                      "traps around the calls: docs/ffi.md).";
    return text + ". Reports still in its buffer are lost with it: it may have stopped at a later call (flush "
                  "after every call to see which).";
}

} // namespace

void print_summary_end(size_t accepted, size_t findings, size_t left_out)
{
    if (accepted > 0)
        std::printf("%zu of the %zu findings are accepted: they do not fail the check\n", accepted, findings);
    if (left_out > 0)
        std::printf("%zu findings are not printed: the first %zu of each diagnosis are (--all prints every one)\n",
                    left_out, shown_per_diagnosis);
}

int check(const CheckRequest &request)
{
    if (is_shape_list(request.calls)) return check_shapes(request);
    const CallList list = CallList::read(request.calls);
    std::vector<Call> calls;
    calls.reserve(list.size());
    for (const Call &call : list) calls.push_back(call);
    // A client is given the exact library unless --library names another:
    // the library is loaded once before it runs, so that one that cannot be
    // is refused first.
    const bool running = !request.client.empty();
    std::string transcript;
    std::optional<ClientEnd> ended;
    std::vector<std::string> command;
    if (running) {
        const std::string &library = !request.library.empty() ? request.library : request.exact_library;
        { Reference loaded(library); }
        command = client_command(request, library);
        set_environment("QUELLOT_LIBRARY", library);
        set_environment("QUELLOT_CALLS", request.calls);
        ended = run_client(command, request.timeout, transcript);
    } else {
        transcript = read_transcript(request.transcript);
    }
    const bool transcript_empty = transcript.empty();
    const bool exact_default = request.exact || (running ? request.library.empty() : shows_bits(transcript));
    const std::string path =
        !request.library.empty() ? request.library : exact_default ? request.exact_library : request.main_library;

    std::vector<Finding> findings;
    Missing absent;
    Counted counted;
    counted.keep_all = request.all || !request.junit.empty();
    Texts expected;
    bool exact = false;
    size_t nonzero = 0;
    std::string nonzero_line;
    {
        Reference reference(path);
        const Printer print = [&](const Call &call, const Attempt &attempt) { return reference.print(call, attempt); };
        const Prefetch prefetch = [&](const std::vector<std::pair<Call, Attempt>> &attempts) {
            reference.prefetch(attempts);
        };
        expected = reference.print_all(calls);
        exact = shows_bits(expected.text());
        nonzero = reference.nonzero;
        if (nonzero > 0)
            nonzero_line = request.calls + ":" + std::to_string(reference.first_nonzero.line) + ": " +
                           describe(reference.first_nonzero) + " returned 0x" +
                           hex_digits(static_cast<uint64_t>(reference.first_result), 16) + ", not 0" +
                           (nonzero == 1 ? "" : " (and " + std::to_string(nonzero - 1) + " later call" +
                                                    (nonzero == 2 ? "" : "s") + " too)");
        if (transcript.empty()) {
            for (size_t i = 0; i < calls.size(); ++i) absent.calls.push_back(i);
            absent.noted = 0;
            absent.note = "the transcript is empty";
        } else {
            std::vector<size_t> removed_crs;
            judge_line_ends(transcript, expected.text(), findings, removed_crs);
            compare(calls, expected, std::move(transcript), exact, print, prefetch, removed_crs, findings, absent,
                    counted);
        }
    }
    confirm_float_addresses(calls, findings, exact);
    // A client that did not end as it should: its end, not a flush, is why
    // the reports after it are missing.
    std::vector<bool> lost(calls.size(), false);
    for (const size_t call : absent.calls) lost[call] = true;
    for (const Finding &finding : findings)
        if (finding.call != Alignment::none && finding.ids.front() == "missing") lost[finding.call] = true;
    size_t stopped = calls.size();
    while (stopped > 0 && lost[stopped - 1]) --stopped;
    if (stopped == calls.size()) stopped = Alignment::none;
    const std::string verdict = ended ? client_verdict(*ended, stopped, calls, request.calls) : "";
    if (ended && !ended->normal() && absent.noted != Alignment::none)
        absent.note = "the reports stop here: the client " + ended->words;
    std::map<std::string, size_t> counts = name_likeliest(findings);
    if (!absent.calls.empty()) counts["missing"] += absent.calls.size();
    for (const auto &[id, count] : counted.by_id) counts[id] += count;
    const size_t astray = after_pointer(calls, findings);
    size_t accepted = 0;
    for (Finding &finding : findings) {
        const auto given = [&](const std::string &id) { return request.accepted.count(id) > 0; };
        const auto may = [&](const std::string &id) { return acceptable(id, finding.call, calls); };
        finding.accepted = std::all_of(finding.ids.begin(), finding.ids.end(), given) &&
                           std::all_of(finding.ids.begin(), finding.ids.end(), may);
        accepted += finding.accepted;
        if (finding.accepted || std::none_of(finding.ids.begin(), finding.ids.end(), given)) continue;
        // Where some of its ids are given, it says why it still fails.
        std::string never, others;
        for (const std::string &id : finding.ids) {
            if (!may(id)) never += ", " + id + (id == "quieted" ? " on a double probe" : "");
            else if (!given(id)) others += "," + id;
        }
        finding.not_accepted = !never.empty() ? never.substr(2) + " can never be accepted: a fault of the FFI, "
                                                                  "not a limit of its language (docs/ffi.md)"
                                              : "it would take --accept " + others.substr(1) + " too";
    }
    const bool missing_accepted = request.accepted.count("missing") > 0 && acceptable("missing", 0, calls);
    accepted += missing_accepted ? absent.calls.size() : 0;
    // Those only counted (order, wrong-probe, extra, undiagnosed) are never
    // accepted.
    const size_t finding_count = findings.size() + absent.calls.size() + counted.total();

    const auto earlier = [](const Finding &a, const Finding &b) {
        return std::tie(a.call, a.line) < std::tie(b.call, b.line);
    };
    // They are mostly found in order already: a million need not move.
    if (!std::is_sorted(findings.begin(), findings.end(), earlier))
        std::stable_sort(findings.begin(), findings.end(), earlier);
    const std::string &transcript_name = running                   ? std::string("(the client's output)")
                                         : request.transcript == "-" ? std::string("(standard input)")
                                                                     : request.transcript;
    std::printf("Checking %s against the %zu calls of %s,\nwith the reference made by the %s library %s%s.\n",
                running ? ("the output of the client " + joined(command)).c_str() : transcript_name.c_str(),
                calls.size(), request.calls.c_str(), exact ? "exact" : "main", path.c_str(),
                running                                   ? ", the library the client is given"
                : !request.library.empty() || request.exact ? ""
                : transcript_empty ? " (the transcript is empty; --exact judges against the exact library)"
                : exact_default    ? " (the transcript shows bit patterns)"
                                   : " (the transcript shows \"%f\" values)");
    if (ended) std::printf("%s\n", verdict.c_str());
    std::string never;
    for (const std::string &id : request.accepted)
        if (id != "quieted") never += (never.empty() ? "" : ", ") + id;
    if (!never.empty())
        std::printf("--accept: %s can never be accepted: a fault of the FFI or its client, not a limit of its "
                    "language (docs/ffi.md); only quieted on a float probe is.\n",
                    never.c_str());
    if (nonzero > 0) std::printf("The reference's probes did not all return 0: %s.\n", nonzero_line.c_str());
    const size_t left_out = print_findings(findings, absent, missing_accepted, calls, expected, request.calls,
                                           transcript_name, request.all) +
                            counted.total();

    size_t identical = calls.size() - absent.calls.size() - counted.calls;
    for (const Finding &finding : findings)
        if (finding.call != Alignment::none) --identical;
    std::vector<std::pair<std::string, size_t>> summary(counts.begin(), counts.end());
    if (astray > 0) summary.emplace_back("after-pointer", astray);
    std::stable_sort(summary.begin(), summary.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    if (counted.another_list)
        std::printf("\nThe transcript is not one of this list's: %zu of the %zu calls have no report, and its lines "
                    "belong to no call (the transcript of another list?).\n",
                    absent.calls.size(), calls.size());
    std::printf("\nSummary: %zu of %zu calls identical\n", identical, calls.size());
    if (ended && !ended->normal()) std::printf("  %s\n", verdict.c_str());
    // Of the findings counted under an accepted id, those whose other ids
    // are not all accepted still fail: the line says how many are accepted.
    std::map<std::string, size_t> accepted_of;
    for (const Finding &finding : findings) accepted_of[finding.ids.front()] += finding.accepted;
    accepted_of["missing"] = missing_accepted ? absent.calls.size() : 0;
    for (const auto &[id, count] : summary) {
        std::string mark;
        if (request.accepted.count(id) > 0 && counts.count(id) > 0)
            mark = accepted_of[id] == count ? "(accepted) "
                                            : "(" + std::to_string(accepted_of[id]) + " of " + std::to_string(count) +
                                                  " accepted) ";
        std::printf("  %5zu  %-16s %s%s\n", count, id.c_str(), mark.c_str(), explanation(id).c_str());
    }
    print_summary_end(accepted, finding_count, left_out);

    if (!request.junit.empty()) {
        std::vector<ReportedFinding> reported;
        in_call_order(findings, absent, missing_accepted, [&](const Finding &finding) {
            std::string text;
            add_block(text, finding, calls, expected, request.calls, transcript_name);
            reported.push_back({finding.call, std::move(text), finding.accepted});
        });
        const ClientCase client{verdict, ended && !ended->normal()};
        std::vector<size_t> lines;
        lines.reserve(calls.size());
        for (const Call &call : calls) lines.push_back(call.line);
        write_junit(request.junit, request.calls, lines, reported, ended ? &client : nullptr);
    }
    // As --replay says it, on standard error.
    if (nonzero > 0) std::fprintf(stderr, "quellot-call: %s\n", nonzero_line.c_str());
    return finding_count == accepted && nonzero == 0 && (!ended || ended->normal()) ? 0 : 1;
}
