#include "alignment.h"

#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "calls/probes.h"

Texts Texts::lines_of(std::string text)
{
    Texts lines;
    // Room for every line at once: grown as they are found, the offsets of
    // five million lines would take up to twice their room.
    lines.ends_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
        lines.ends_.push_back(at);
    }
    lines.text_ = std::move(text);
    return lines;
}

int probe_of_line(std::string_view line)
{
    constexpr size_t arrow = 21; // the column of "=> "
    if (line.size() < arrow + 3 || line.substr(arrow, 3) != "=> ") return -1;
    for (size_t p = 0; p < std::size(probes); ++p) {
        const std::string_view name = probes[p].name;
        if (line.starts_with(name) && line.find_first_not_of(' ', name.size()) == arrow) return static_cast<int>(p);
    }
    return -1;
}

namespace {

// How far (calls and lines passed over) the walk looks around a difference
// before it looks up the whole transcript, and how many agreeing reports in
// a row confirm a place that near, and one farther.
constexpr size_t window = 16;
constexpr size_t confirming_run = 5;
constexpr size_t confirming_run_far = 16;
// How far in step the walk looks past the window before it looks up the
// whole transcript.
constexpr size_t in_step = 64;

// Hashes of 32 bits: every call and every line has one, and texts that
// hash alike are compared all the same.
using Hash = uint32_t;

Hash hash_of(std::string_view text)
{
    const uint64_t hash = std::hash<std::string_view>{}(text);
    return static_cast<Hash>(hash ^ hash >> 32);
}

std::string_view first_line(std::string_view text)
{
    const size_t end = text.find('\n');
    return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

// The numbers 0 to n - 1 ordered by their hashes, then by number, and where
// each run of leading hash bits starts among them: the numbers of one hash,
// from some number on, are found in a step or two. Made by counting, in
// time and memory proportional to n; the hashes are kept by the caller.
class HashIndex {
public:
    explicit HashIndex(const std::vector<Hash> &hashes) : hashes_(hashes)
    {
        const size_t n = hashes.size();
        // About four numbers to a run of leading bits.
        const size_t runs = std::bit_ceil(std::max<size_t>(n / 4, 1));
        shift_ = 32 - std::countr_zero(runs);
        starts_.assign(runs + 1, 0);
        for (const Hash hash : hashes) ++starts_[lead(hash) + 1];
        for (size_t r = 0; r < runs; ++r) starts_[r + 1] += starts_[r];
        numbers_.resize(n);
        std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
        for (size_t i = 0; i < n; ++i) numbers_[next[lead(hashes[i])]++] = static_cast<uint32_t>(i);
        // Each run is in number order already, and short: sorted by
        // insertion, equal hashes stay in number order.
        for (size_t r = 0; r < runs; ++r)
            for (size_t k = starts_[r] + 1; k < starts_[r + 1]; ++k)
                for (size_t at = k; at > starts_[r] && hashes_[numbers_[at]] < hashes_[numbers_[at - 1]]; --at)
                    std::swap(numbers_[at], numbers_[at - 1]);
    }

    size_t size() const { return numbers_.size(); }
    Hash hash(size_t k) const { return hashes_[numbers_[k]]; }
    size_t number(size_t k) const { return numbers_[k]; }

    // The place of the first number from `from` on whose hash is `hash`, or
    // where it would be.
    size_t find(Hash hash, size_t from) const
    {
        const size_t r = lead(hash);
        const auto first = numbers_.begin() + static_cast<std::ptrdiff_t>(starts_[r]);
        const auto last = numbers_.begin() + static_cast<std::ptrdiff_t>(starts_[r + 1]);
        return static_cast<size_t>(std::lower_bound(first, last, from, [&](uint32_t number, size_t wanted) {
                                       return hashes_[number] < hash || (hashes_[number] == hash && number < wanted);
                                   }) - numbers_.begin());
    }

private:
    size_t lead(Hash hash) const { return shift_ >= 32 ? 0 : static_cast<size_t>(hash >> shift_); }

    // (Numbers of 32 bits: four billion lines would take far more memory
    // than a machine has, before any of this.)
    const std::vector<Hash> &hashes_;
    std::vector<uint32_t> numbers_;
    std::vector<uint32_t> starts_; // per run of leading bits, and the end
    int shift_ = 32;
};

class Aligner {
public:
    Aligner(const Texts &expected, const std::vector<int8_t> &probe_of_call, const Texts &lines,
            int (*kind_of_line)(std::string_view))
        : expected_(expected), probes_(probe_of_call), lines_(lines), kind_of_(kind_of_line), n_(expected.size()),
          m_(lines.size())
    {
        for (const int8_t kind : probes_) kinds_ = std::max(kinds_, static_cast<size_t>(kind) + 1);
        result_.kind.assign(n_, Alignment::missing);
        result_.first.assign(n_, Alignment::no_line);
        result_.count.assign(n_, 0);
        result_.used.assign(m_, false);
        lines_in_.resize(n_);
        report_hash_.resize(n_);
        for (size_t i = 0; i < n_; ++i) {
            const std::string_view report = expected_[i];
            lines_in_[i] = static_cast<uint32_t>(std::count(report.begin(), report.end(), '\n') +
                                                 (!report.empty() && report.back() != '\n'));
            report_hash_[i] = hash_of(report);
            longest_ = std::max<size_t>(longest_, lines_in_[i]);
        }
        std::vector<bool> has_size(longest_ + 1, false);
        for (const uint32_t size : lines_in_) has_size[size] = true;
        for (size_t size = longest_; size > 0; --size)
            if (has_size[size]) sizes_.push_back(static_cast<uint32_t>(size));
        line_hash_.resize(m_);
        for (size_t j = 0; j < m_; ++j) line_hash_[j] = hash_of(lines_[j]);
    }

    Alignment run()
    {
        walk();
        if (wrong_in_step() || of_another_list()) return std::move(result_);
        slide_repeated();
        claim_if_shuffled();
        size_t lo = 0; // the line after the last identical report
        for (size_t i = 0; i < n_;) {
            if (result_.kind[i] == Alignment::identical) {
                lo = result_.first[i] + result_.count[i];
                ++i;
                continue;
            }
            size_t q = i;
            while (q < n_ && result_.kind[q] != Alignment::identical) ++q;
            pair_gap(i, q, lo, q < n_ ? result_.first[q] : m_);
            i = q;
        }
        if (std::find(result_.used.begin(), result_.used.end(), false) != result_.used.end())
            for (size_t j = 0; j < m_; ++j)
                if (!result_.used[j]) claim(j);
        unpair_moved_reports();
        return std::move(result_);
    }

private:
    // Whether call i's report is the transcript's lines from line j on.
    bool fits(size_t i, size_t j) const
    {
        const size_t k = lines_in_[i];
        if (k == 0) return true;
        return j + k <= m_ && (k > 1 || report_hash_[i] == line_hash_[j]) && lines_.span(j, k) == expected_[i];
    }

    // Whether the reports agree from (i, j) on for a run, for a walk that
    // passes over what differs from (from_i, from_j) to there.
    bool confirmed(size_t i, size_t j, size_t run, size_t from_i, size_t from_j) const
    {
        const size_t start_i = i, start_j = j;
        size_t agreeing = 0;
        while (agreeing < run && i < n_ && j < m_ && fits(i, j)) {
            j += lines_in_[i++];
            ++agreeing;
        }
        // To the end of both; or to the end of either after two (a report
        // alone at the end proves nothing).
        if (agreeing == run || (i == n_ && j == m_)) return true;
        if (agreeing < 2 || (i != n_ && j != m_)) return false;
        // Reaching the end of one alone leaves the rest of the other over:
        // where the list repeats a call, walking in step (values that
        // arrived wrong) may leave fewer findings than passing over.
        const size_t passing = (start_i - from_i) + (start_j - from_j) + (n_ - i) + (m_ - j);
        size_t stepping = 0, a = from_i, b = from_j;
        for (size_t steps = 0; a < n_ && b < m_; ++steps) {
            if (steps == 4 * window || stepping >= passing) return true;
            stepping += !fits(a, b);
            b += lines_in_[a++];
        }
        stepping += (n_ - a) + (m_ > b ? m_ - b : 0);
        return passing < stepping;
    }

    void place(size_t i, size_t j, size_t count, Alignment::Kind kind)
    {
        result_.kind[i] = kind;
        result_.first[i] = static_cast<uint32_t>(j);
        result_.count[i] = static_cast<uint32_t>(count);
        for (size_t t = 0; t < count; ++t) result_.used[j + t] = true;
    }

    // Identical reports in order, passing over what differs.
    // Where no place agrees for long (a shuffled transcript), the search is
    // made less and less often, so that the walk stays linear.
    void walk()
    {
        // (A report that agrees alone, among others that do not, is no
        // place found: reports that print alike agree by chance. Out of
        // step, a report shorter than the one there is not taken from it.)
        size_t i = 0, j = 0, failed = 0, agreeing = 0;
        while (i < n_ && (j < m_ || lines_in_[i] == 0)) {
            if (fits(i, j) && (failed == 0 || lines_in_[i] >= extent(j))) {
                place(i, j, lines_in_[i], Alignment::identical);
                j += lines_in_[i++];
                if (++agreeing >= confirming_run) failed = 0;
                continue;
            }
            agreeing = 0;
            const size_t every = failed < 64 ? 1 : std::min<size_t>(failed / 64, 256);
            const auto [calls, lines] = failed % every == 0 ? resync(i, j) : std::pair<size_t, size_t>{1, 1};
            failed = calls == 1 && lines == 1 ? failed + 1 : 0;
            i += calls;
            j += lines;
        }
    }

    // How many reports differ from (i, j) on, in step, over `steps` calls.
    size_t differences_in_step(size_t i, size_t j, size_t steps) const
    {
        size_t differences = 0;
        for (; steps > 0 && i < n_ && j < m_; --steps) {
            differences += !fits(i, j);
            j += lines_in_[i++];
        }
        return differences + steps;
    }

    // How many calls and lines to pass over from (i, j), where they differ,
    // to the nearest place where they agree for a run: the nearest within
    // the window, else the next in step (a run of values that arrived
    // wrong), else one found farther by looking the report and the line up,
    // else one of each (a report that differs, or is shuffled). A single
    // report that agrees is as likely a coincidence (a value that arrived
    // wrong prints like another call's) as a place.
    std::pair<size_t, size_t> resync(size_t i, size_t j)
    {
        // A value that arrived wrong keeps the reports in step: where the
        // list repeats calls, passing over a line or a call agrees as well
        // for a while, and leaves a call without a report further on.
        if (i + 1 < n_ && j + lines_in_[i] < m_ && fits(i + 1, j + lines_in_[i]) &&
            confirmed(i + 1, j + lines_in_[i], confirming_run, i, j))
            return {1, lines_in_[i]};
        for (size_t cost = 1; cost <= window; ++cost) {
            for (size_t calls = 0; calls <= cost; ++calls) {
                const size_t lines = cost - calls;
                if (i + calls >= n_ || j + lines >= m_) continue;
                if (!fits(i + calls, j + lines) || !confirmed(i + calls, j + lines, confirming_run, i, j)) continue;
                // Where the list repeats calls, walking in step over the same
                // stretch may meet fewer differences than passing over
                // calls and lines makes findings: values that arrived wrong.
                if (differences_in_step(i, j, std::max(calls, lines) + confirming_run) <= calls + lines)
                    return {1, lines_in_[i]};
                return {calls, lines};
            }
        }
        // In step: as many lines passed over as the calls' reports take.
        for (size_t calls = 1, lines = lines_in_[i]; calls <= in_step && i + calls < n_ && j + lines < m_;
             lines += lines_in_[i + calls], ++calls)
            if (fits(i + calls, j + lines) && confirmed(i + calls, j + lines, confirming_run_far, i, j))
                return {calls, lines};
        const auto distant = far_resync(i, j);
        if (distant.first + distant.second > 0) return distant;
        return {1, 1};
    }

    bool same_report(size_t a, size_t b) const
    {
        return report_hash_[a] == report_hash_[b] && expected_[a] == expected_[b];
    }

    // Where a list repeats a call, the walk may place a run of its identical
    // reports one call early or late: a value that arrived wrong among them
    // then looks like a line of no call on one side of the run and a call
    // without a report on the other. Such a run is moved along its calls
    // (each report fits its call as well) so that the call and the line
    // meet, to be paired as one finding.
    void slide_repeated()
    {
        // A run: calls placed identical, each right after the one before,
        // with equal reports. A gap: the calls and lines between two runs.
        // Only a run beside a call without a report of the same report can
        // move; its gaps are counted then (each is counted at most twice).
        const auto reports_between = [&](size_t lo, size_t hi) {
            size_t reports = 0;
            for (size_t j = lo; j < hi; ++j) reports += kind_of_(lines_[j]) >= 0;
            return reports;
        };
        const auto end_of = [&](size_t i) { return static_cast<size_t>(result_.first[i]) + result_.count[i]; };
        size_t gap_call = 0, gap_line = 0; // where the gap before the run starts
        for (size_t i = 0; i < n_;) {
            if (result_.kind[i] != Alignment::identical) {
                ++i;
                continue;
            }
            size_t first = i, last = i;
            while (last + 1 < n_ && result_.kind[last + 1] == Alignment::identical && same_report(last, last + 1) &&
                   end_of(last) == result_.first[last + 1])
                ++last;
            const bool later =
                last + 1 < n_ && result_.kind[last + 1] == Alignment::missing && same_report(first, last + 1);
            const bool earlier =
                first > 0 && result_.kind[first - 1] == Alignment::missing && same_report(first, first - 1);
            if (later || earlier) {
                size_t next = last + 1;
                while (next < n_ && result_.kind[next] != Alignment::identical) ++next;
                const size_t calls_before = first - gap_call, calls_after = next - last - 1;
                const size_t reports_before = reports_between(gap_line, result_.first[first]);
                const size_t reports_after = reports_between(end_of(last), next < n_ ? result_.first[next] : m_);
                // Lines over before the run and calls over after it: the run
                // moves to later calls; or the reverse.
                if (later && reports_before > calls_before && calls_after > reports_after) {
                    size_t can = 0;
                    while (last + can + 1 < n_ && result_.kind[last + can + 1] == Alignment::missing &&
                           same_report(first, last + can + 1))
                        ++can;
                    const size_t moved = std::min({can, reports_before - calls_before, calls_after - reports_after});
                    for (size_t k = last + 1; k-- > first;) move_placement(k, k + moved);
                    first += moved;
                    last += moved;
                } else if (earlier && calls_before > reports_before && reports_after > calls_after) {
                    size_t can = 0;
                    while (first >= can + 1 && result_.kind[first - can - 1] == Alignment::missing &&
                           same_report(first, first - can - 1))
                        ++can;
                    const size_t moved = std::min({can, calls_before - reports_before, reports_after - calls_after});
                    for (size_t k = first; k <= last; ++k) move_placement(k, k - moved);
                    first -= moved;
                    last -= moved;
                }
            }
            gap_call = last + 1;
            gap_line = end_of(last);
            i = last + 1;
        }
    }

    // Call `to` takes call `from`'s report, which fits it as well.
    void move_placement(size_t from, size_t to)
    {
        result_.kind[to] = result_.kind[from];
        result_.first[to] = result_.first[from];
        result_.count[to] = result_.count[from];
        result_.kind[from] = Alignment::missing;
        result_.first[from] = Alignment::no_line;
        result_.count[from] = 0;
    }

    // The calls and the lines by hash, each made when first needed.
    const HashIndex &calls_by_hash()
    {
        if (!calls_by_hash_) calls_by_hash_.emplace(report_hash_);
        return *calls_by_hash_;
    }
    const HashIndex &lines_by_hash()
    {
        if (!lines_by_hash_) lines_by_hash_.emplace(line_hash_);
        return *lines_by_hash_;
    }

    // How many lines from line j on may be one report: line j and the
    // lines after it that start like no report (a file name's line feeds).
    size_t extent(size_t j) const
    {
        size_t count = 1;
        while (count < longest_ && j + count < m_ && kind_of_(lines_[j + count]) < 0) ++count;
        return count;
    }

    // The hash of the report that lines j to j + count - 1 would be.
    Hash hash_at(size_t j, size_t count) const
    {
        return count == 1 ? line_hash_[j] : hash_of(lines_.span(j, count));
    }

    // The next call after i whose report is at line j, and the next line
    // after j where call i's report is, each confirmed; the nearer of them.
    std::pair<size_t, size_t> far_resync(size_t i, size_t j)
    {
        constexpr size_t tries = 8;
        std::pair<size_t, size_t> best{0, 0};
        const HashIndex &calls = calls_by_hash();
        const size_t most = extent(j);
        for (const size_t count : sizes_) {
            if (count > most || best.first != 0) continue;
            const Hash hash = hash_at(j, count);
            size_t k = calls.find(hash, i + 1);
            for (size_t t = 0; t < tries && k < calls.size() && calls.hash(k) == hash; ++t, ++k)
                if (fits(calls.number(k), j) && confirmed(calls.number(k), j, confirming_run_far, i, j)) {
                    best = {calls.number(k) - i, 0};
                    break;
                }
        }
        const HashIndex &lines = lines_by_hash();
        const Hash first = lines_in_[i] == 1 ? report_hash_[i] : hash_of(first_line(expected_[i]));
        size_t k = lines.find(first, j + 1);
        for (size_t t = 0; t < tries && k < lines.size() && lines.hash(k) == first; ++t, ++k)
            if (fits(i, lines.number(k)) && confirmed(i, lines.number(k), confirming_run_far, i, j)) {
                if (best.first == 0 || lines.number(k) - j < best.first) best = {0, lines.number(k) - j};
                break;
            }
        return best;
    }

    bool unused(size_t j, size_t count) const
    {
        for (size_t t = 0; t < count; ++t)
            if (result_.used[j + t]) return false;
        return true;
    }

    // The call without a report whose report is the lines from line j on,
    // if any (the earliest such call): that report, arrived elsewhere. A
    // call whose report is as long as the report there (its extent) comes
    // first, then calls of the next shorter size a report has: a name with
    // a line feed can print a first line that is the whole report of
    // another call.
    // free_[k] - 1: the first entry from k on in calls_by_hash() whose call
    // has no report yet, found with path halving; 0 for an entry not yet
    // looked at, which is judged when first reached (judging them all at
    // once reads every call's kind in hash order, a miss of the cache each,
    // for the few a transcript's leftover lines look up). An entry found to
    // have a report is passed over for good, so it does not count as a try:
    // a thousand calls that print alike are each found, however their
    // reports are shuffled.
    size_t identical_elsewhere(size_t j)
    {
        const HashIndex &calls = calls_by_hash();
        if (free_.empty()) free_.resize(n_ + 1);
        const auto next = [&](size_t k) {
            if (free_[k] == 0)
                free_[k] = 1 + (k == n_ || result_.kind[calls.number(k)] == Alignment::missing ? k : k + 1);
            return free_[k] - 1;
        };
        const auto free_from = [&](size_t k) {
            for (size_t after = next(k); after != k; after = next(k)) {
                free_[k] = next(after) + 1;
                k = free_[k] - 1;
            }
            return k;
        };
        constexpr size_t tries = 8;
        const size_t most = extent(j);
        for (const size_t count : sizes_) {
            if (count > most) continue;
            const Hash hash = hash_at(j, count);
            size_t k = free_from(calls.find(hash, 0));
            for (size_t t = 0; t < tries && k < n_ && calls.hash(k) == hash;) {
                const size_t call = calls.number(k);
                if (result_.kind[call] != Alignment::missing) {
                    free_[k] = k + 2;
                } else if (lines_in_[call] == count && fits(call, j) && unused(j, count)) {
                    return call;
                } else {
                    ++t;
                }
                k = free_from(k + 1);
            }
        }
        return Alignment::none;
    }

    // Makes the lines from line j on the report that arrived elsewhere of a
    // call without one, if they are one.
    bool claim(size_t j)
    {
        const size_t call = identical_elsewhere(j);
        if (call == Alignment::none) return false;
        place(call, j, lines_in_[call], Alignment::moved);
        return true;
    }

    // Where a good share of the transcript's lines are left over and most
    // report lines left over are reports, identical, of calls left over far
    // from where they stand, the transcript was shuffled: they are taken as
    // moved before anything is paired in place. (A report identical to a
    // neighbour's is a value out of step, not one moved. A few lines left
    // over where reports went missing are no shuffle, even where they print
    // like calls far away: many calls print "0.000000".)
    void claim_if_shuffled()
    {
        // Judged on at most 4,096 of them, spread over the transcript.
        const size_t step = std::max<size_t>(1, m_ / 4096);
        const auto left_over = [&](size_t j) { return !result_.used[j] && kind_of_(lines_[j]) >= 0; };
        size_t sampled = 0, left = 0;
        for (size_t j = 0; j < m_; j += step, ++sampled) left += left_over(j);
        if (left * step < 64 || 4 * left < sampled) return;
        size_t judged = 0, distant = 0;
        std::set<size_t> seen;
        for (size_t j = 0; j < m_; j += step) {
            if (!left_over(j)) continue;
            // Each call is judged once: values that arrived as the same
            // wrong value, and calls that print alike, print like one call's
            // report many times.
            const size_t call = identical_elsewhere(j);
            if (call != Alignment::none && !seen.insert(call).second) continue;
            ++judged;
            if (call == Alignment::none) continue;
            const size_t place = static_cast<size_t>(static_cast<double>(call) * static_cast<double>(m_) /
                                                     static_cast<double>(std::max<size_t>(n_, 1)));
            distant += place > j + 8 || j > place + 8;
        }
        if (judged * step < 64 || 2 * distant <= judged) return;
        for (size_t j = 0; j < m_; ++j)
            if (left_over(j)) claim(j);
    }

    // Where few reports agree but the transcript holds a report for each
    // call, of the call's own probe nearly everywhere in order, the values
    // arrived otherwise (every sign flipped, every value through a wrong
    // conversion): each report is its call's, in place. Reports that print
    // like other calls' (many NaNs print alike) are no sign of a shuffle.
    bool wrong_in_step()
    {
        const size_t agreeing =
            static_cast<size_t>(std::count(result_.kind.begin(), result_.kind.end(), Alignment::identical));
        if (n_ < 64 || 2 * agreeing >= n_) return false;
        // The probes of up to `want` reports from line j on, after passing
        // over `skip` of them.
        const auto probes_ahead = [&](size_t j, size_t skip, int8_t *out, size_t want) {
            size_t got = 0;
            for (; j < m_ && got < want; ++j) {
                const int probe = kind_of_(lines_[j]);
                if (probe < 0) continue;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                out[got++] = static_cast<int8_t>(probe);
            }
            return got;
        };
        // Walked twice, so as to keep nothing: once to judge, once to pair.
        // A report's lines: its first, and those after it that start like
        // no report, up to as many as the call's report has. Where the
        // probes part, a few calls without a report or reports of no call
        // (at most 8 in a row) that bring the next 8 probes together again
        // are passed over; a tenth of them passed over, or paired with a
        // report of another probe, is no transcript in step.
        const size_t most_passed = n_ / 10;
        const auto each_report = [&](auto &&visit) {
            size_t k = 0, j = 0, passed = 0;
            while (j < m_ && kind_of_(lines_[j]) < 0) ++j, ++passed;
            while (k < n_ && j < m_ && passed <= most_passed) {
                const int probe = kind_of_(lines_[j]);
                if (probe != probes_[k]) {
                    int8_t ahead[8];
                    const size_t got = probes_ahead(j, 0, ahead, 8);
                    size_t calls = 0, reports = 0;
                    for (size_t skip = 1; skip <= 8 && calls + reports == 0; ++skip) {
                        if (got == 8 && k + skip + 8 <= n_ &&
                            std::equal(ahead, ahead + 8, probes_.begin() + static_cast<std::ptrdiff_t>(k + skip)))
                            calls = skip;
                        int8_t later[8];
                        if (calls == 0 && probes_ahead(j, skip, later, 8) == 8 && k + 8 <= n_ &&
                            std::equal(later, later + 8, probes_.begin() + static_cast<std::ptrdiff_t>(k)))
                            reports = skip;
                    }
                    if (calls + reports > 0) {
                        passed += calls + reports;
                        k += calls;
                        for (; reports > 0; --reports)
                            for (++j; j < m_ && kind_of_(lines_[j]) < 0;) ++j;
                        continue;
                    }
                    ++passed; // a report of another probe: as far from in step
                }
                size_t count = 1;
                while (count < lines_in_[k] && j + count < m_ && kind_of_(lines_[j + count]) < 0) ++count;
                visit(k++, Group{j, count, kind_of_(lines_[j])});
                j += count;
            }
            passed += (n_ - k);
            return passed <= most_passed;
        };
        if (!each_report([](size_t, const Group &) {})) return false;
        std::fill(result_.used.begin(), result_.used.end(), false);
        std::fill(result_.kind.begin(), result_.kind.end(), Alignment::missing);
        std::fill(result_.first.begin(), result_.first.end(), Alignment::no_line);
        std::fill(result_.count.begin(), result_.count.end(), 0);
        each_report([&](size_t k, const Group &group) { pair(k, group); });
        return true;
    }

    // Where few reports agree in order and most report lines are no call's
    // report at all (a shuffled transcript's are), the transcript is of
    // another list: nothing more is paired, its calls are missing and its
    // lines of no call. (Judged on at most 4,096 lines, spread over it.)
    bool of_another_list()
    {
        const size_t agreeing =
            static_cast<size_t>(std::count(result_.kind.begin(), result_.kind.end(), Alignment::identical));
        if (n_ < 64 || 10 * agreeing >= n_) return false;
        const HashIndex &calls = calls_by_hash();
        const size_t step = std::max<size_t>(1, m_ / 4096);
        size_t sampled = 0, reports = 0;
        for (size_t j = 0; j < m_; j += step) {
            if (result_.used[j] || kind_of_(lines_[j]) < 0) continue;
            ++sampled;
            const size_t k = calls.find(line_hash_[j], 0);
            reports += k < calls.size() && calls.hash(k) == line_hash_[j] && expected_[calls.number(k)] == lines_[j];
        }
        return sampled >= 64 && 2 * reports < sampled;
    }

    // Where a list repeats calls and its reports were shuffled, a call may
    // be paired in place with the report, identical, of a call left without
    // one, while a line of no call is its own report: both reports moved.
    void unpair_moved_reports()
    {
        // Two calls each paired with the other's report, of another probe.
        std::unordered_map<uint64_t, std::vector<size_t>> wrong_by_hashes;
        const auto hashes = [](uint64_t report, uint64_t received) { return report * 31 ^ received; };
        for (size_t i = 0; i < n_; ++i) {
            if (result_.kind[i] != Alignment::wrong) continue;
            const uint64_t received = hash_at(result_.first[i], result_.count[i]);
            const auto other = wrong_by_hashes.find(hashes(received, report_hash_[i]));
            const auto swapped = [&](size_t k) {
                return result_.kind[k] == Alignment::wrong && result_.count[k] == lines_in_[i] &&
                       result_.count[i] == lines_in_[k] && fits(i, result_.first[k]) && fits(k, result_.first[i]);
            };
            const auto found = other == wrong_by_hashes.end()
                                   ? std::vector<size_t>::iterator{}
                                   : std::find_if(other->second.begin(), other->second.end(), swapped);
            if (other == wrong_by_hashes.end() || found == other->second.end()) {
                wrong_by_hashes[hashes(report_hash_[i], received)].push_back(i);
                continue;
            }
            const size_t k = *found, line_i = result_.first[i], line_k = result_.first[k];
            other->second.erase(found);
            place(i, line_k, lines_in_[i], Alignment::moved);
            place(k, line_i, lines_in_[k], Alignment::moved);
        }
        if (std::find(result_.kind.begin(), result_.kind.end(), Alignment::missing) == result_.kind.end() ||
            std::find(result_.used.begin(), result_.used.end(), false) == result_.used.end())
            return;
        std::unordered_map<Hash, std::vector<size_t>> unused_by_hash; // lines of no call that start a report
        for (size_t j = 0; j < m_; ++j)
            if (!result_.used[j] && kind_of_(lines_[j]) >= 0) unused_by_hash[line_hash_[j]].push_back(j);
        for (size_t i = 0; i < n_; ++i) {
            if (result_.kind[i] != Alignment::differs && result_.kind[i] != Alignment::wrong) continue;
            const auto own =
                unused_by_hash.find(lines_in_[i] == 1 ? report_hash_[i] : hash_of(first_line(expected_[i])));
            if (own == unused_by_hash.end()) continue;
            const auto line = std::find_if(own->second.begin(), own->second.end(),
                                           [&](size_t j) { return !result_.used[j] && fits(i, j); });
            if (line == own->second.end()) continue;
            const size_t there = result_.first[i], count = result_.count[i];
            for (size_t t = 0; t < count; ++t) result_.used[there + t] = false;
            const size_t other = identical_elsewhere(there);
            if (other == Alignment::none) {
                for (size_t t = 0; t < count; ++t) result_.used[there + t] = true;
                continue;
            }
            place(other, there, lines_in_[other], Alignment::moved);
            place(i, *line, lines_in_[i], Alignment::moved);
        }
    }

    // A report line left over between lo and hi, with the lines after it
    // that start like no report.
    struct Group {
        size_t first, count;
        int probe;
    };

    // Pairs the calls without a report from p to q with the reports left
    // over in lines lo to hi, in order.
    void pair_gap(size_t p, size_t q, size_t lo, size_t hi)
    {
        std::vector<size_t> calls;
        for (size_t i = p; i < q; ++i)
            if (result_.kind[i] == Alignment::missing && lines_in_[i] > 0) calls.push_back(i);
        std::vector<Group> groups;
        for (size_t j = lo; j < hi; ++j) {
            if (result_.used[j]) continue;
            const int probe = kind_of_(lines_[j]);
            if (probe >= 0)
                groups.push_back({j, 1, probe});
            else if (!groups.empty() && groups.back().first + groups.back().count == j)
                ++groups.back().count;
        }
        if (calls.empty() || groups.empty()) return;
        // Where most report lines left over are reports of calls left over,
        // the reports were shuffled: those are taken as moved first. Where
        // few are, they are values that arrived wrong and print like another
        // call's: the reports pair in place first.
        // (A report identical to a neighbour's is a value out of step, not a
        // report moved: only those of calls farther away count.)
        size_t elsewhere = 0;
        for (size_t y = 0; y < groups.size() && groups.size() >= 64; ++y) {
            const size_t call = identical_elsewhere(groups[y].first);
            if (call == Alignment::none) continue;
            const size_t x = static_cast<size_t>(std::lower_bound(calls.begin(), calls.end(), call) - calls.begin());
            elsewhere += x > y + 8 || y > x + 8;
        }
        if (groups.size() >= 64 && 2 * elsewhere > groups.size()) {
            std::vector<Group> left;
            for (const Group &group : groups)
                if (!claim(group.first)) left.push_back(group);
            std::erase_if(calls, [&](size_t call) { return result_.kind[call] != Alignment::missing; });
            groups = std::move(left);
            if (calls.empty() || groups.empty()) return;
        }
        if (calls.size() * groups.size() > 4096) return pair_by_probe(calls, groups);
        // Either every call pairs with the report in its place, or the
        // reports identical to calls here are theirs, in order or moved, and
        // the others pair: whichever leaves fewer findings, weighing a call
        // without a report and a line of no call as two. A run of values out
        // of step thus stays paired; reports that changed places do not.
        const bool at_end = hi == m_;
        Plan in_place = pair_closely(calls, groups, at_end);
        Plan by_identity;
        std::vector<bool> call_taken(calls.size()), group_taken(groups.size());
        for (size_t y = 0, after = 0; y < groups.size(); ++y)
            for (size_t x = after; x < calls.size(); ++x)
                if (fits(calls[x], groups[y].first) && lines_in_[calls[x]] <= groups[y].count) {
                    by_identity.pairs.emplace_back(x, y);
                    call_taken[x] = group_taken[y] = true;
                    after = x + 1;
                    break;
                }
        for (size_t y = 0; y < groups.size(); ++y) {
            for (size_t x = 0; x < calls.size() && !group_taken[y]; ++x)
                if (!call_taken[x] && fits(calls[x], groups[y].first) && lines_in_[calls[x]] <= groups[y].count) {
                    by_identity.moved.emplace_back(x, y);
                    call_taken[x] = group_taken[y] = true;
                }
            // The report of a call farther away, also without one.
            const size_t call = group_taken[y] ? Alignment::none : identical_elsewhere(groups[y].first);
            if (call != Alignment::none && !std::binary_search(calls.begin(), calls.end(), call)) {
                by_identity.moved_here.emplace_back(call, y);
                // Held until the plan is chosen, so that no other line takes it.
                result_.kind[call] = Alignment::moved;
                group_taken[y] = true;
            }
        }
        // The others pair in order between the identical reports in order,
        // never across one: a report that differs and sits before a call's
        // identical report is no report of a call after it.
        std::vector<std::pair<size_t, size_t>> anchors = by_identity.pairs;
        anchors.emplace_back(calls.size(), groups.size());
        for (size_t a = 0, x = 0, y = 0; a < anchors.size(); ++a) {
            std::vector<size_t> calls_left, calls_index, groups_index;
            std::vector<Group> groups_left;
            for (; x < anchors[a].first; ++x)
                if (!call_taken[x]) calls_left.push_back(calls[x]), calls_index.push_back(x);
            for (; y < anchors[a].second; ++y)
                if (!group_taken[y]) groups_left.push_back(groups[y]), groups_index.push_back(y);
            const bool last = a + 1 == anchors.size();
            for (const auto &[cx, gy] : pair_closely(calls_left, groups_left, at_end && last).pairs)
                by_identity.pairs.emplace_back(calls_index[cx], groups_index[gy]);
        }
        const Plan &best = score(by_identity, calls, groups, at_end) < score(in_place, calls, groups, at_end)
                               ? by_identity
                               : in_place;
        for (const auto &[x, y] : best.pairs) pair(calls[x], groups[y]);
        for (const auto &[x, y] : best.moved) place(calls[x], groups[y].first, lines_in_[calls[x]], Alignment::moved);
        if (&best != &by_identity && !by_identity.moved_here.empty()) {
            for (const auto &[call, y] : by_identity.moved_here) result_.kind[call] = Alignment::missing;
            free_.clear(); // it passed over them for good
        }
        for (const auto &[call, y] : best.moved_here) place(call, groups[y].first, lines_in_[call], Alignment::moved);
    }

    // Calls paired with groups, by their places in the lists of a gap.
    struct Plan {
        std::vector<std::pair<size_t, size_t>> pairs, moved;
        std::vector<std::pair<size_t, size_t>> moved_here; // calls of other gaps, by their numbers
    };

    // The findings a plan leaves, a call without a report and a line of no
    // call weighing two. Where the gap ends the transcript, the calls after
    // the last one placed weigh one: a transcript cut short leaves them
    // missing in order, and a plan that leaves holes before it is worse.
    unsigned score(const Plan &plan, const std::vector<size_t> &calls, const std::vector<Group> &groups,
                   bool at_end) const
    {
        const size_t placed = plan.pairs.size() + plan.moved.size();
        size_t last = 0; // one past the last call placed, by its place in `calls`
        for (const auto &[x, y] : plan.pairs) last = std::max(last, x + 1);
        for (const auto &[x, y] : plan.moved) last = std::max(last, x + 1);
        const size_t trailing = at_end ? calls.size() - last : 0;
        unsigned total = static_cast<unsigned>(2 * (calls.size() - placed) - trailing +
                                               2 * (groups.size() - placed - plan.moved_here.size()) +
                                               plan.moved.size() + plan.moved_here.size());
        for (const auto &[x, y] : plan.pairs)
            total += fits(calls[x], groups[y].first) ? 0 : groups[y].probe == probes_[calls[x]] ? 1 : 2;
        return total;
    }

    // A report in its place that agrees alone, among others that differ,
    // is identical all the same.
    void pair(size_t call, const Group &group)
    {
        const size_t count = std::min<size_t>(group.count, lines_in_[call]);
        const Alignment::Kind kind = fits(call, group.first)        ? Alignment::identical
                                     : group.probe == probes_[call] ? Alignment::differs
                                                                    : Alignment::wrong;
        place(call, group.first, count, kind);
    }

    // Fewest calls and reports unpaired, in order: a report of the call's
    // own probe pairs for nothing (identical) or little, of another probe for
    // less than leaving both. Where the gap ends the transcript, the calls
    // left after the last pair cost less than those left between pairs: a
    // transcript cut short is its calls in order.
    Plan pair_closely(const std::vector<size_t> &calls, const std::vector<Group> &groups, bool at_end) const
    {
        constexpr unsigned skip = 4, differ = 1, other = 6;
        const size_t a = calls.size(), b = groups.size();
        Plan plan;
        if (a == 0 || b == 0) return plan;
        // cost[x][y]: the least cost of pairing calls x.. with groups y..
        std::vector<unsigned> cost((a + 1) * (b + 1));
        const auto at = [&](size_t x, size_t y) -> unsigned & { return cost[x * (b + 1) + y]; };
        const auto pair_cost = [&](size_t x, size_t y) {
            return groups[y].probe != probes_[calls[x]] ? other : fits(calls[x], groups[y].first) ? 0u : differ;
        };
        for (size_t x = a + 1; x-- > 0;)
            for (size_t y = b + 1; y-- > 0;) {
                if (x == a || y == b) {
                    at(x, y) = static_cast<unsigned>(skip * (b - y) + (at_end ? skip / 2 : skip) * (a - x));
                    continue;
                }
                at(x, y) = std::min({pair_cost(x, y) + at(x + 1, y + 1), skip + at(x + 1, y), skip + at(x, y + 1)});
            }
        for (size_t x = 0, y = 0; x < a && y < b;) {
            if (at(x, y) == pair_cost(x, y) + at(x + 1, y + 1)) {
                plan.pairs.emplace_back(x++, y++);
            } else if (at(x, y) == skip + at(x + 1, y)) {
                ++x;
            } else {
                ++y;
            }
        }
        return plan;
    }

    // In a long stretch: each report pairs with the next call of its probe.
    void pair_by_probe(const std::vector<size_t> &calls, const std::vector<Group> &groups)
    {
        std::vector<std::deque<size_t>> waiting(kinds_);
        for (const size_t call : calls) waiting[static_cast<size_t>(probes_[call])].push_back(call);
        size_t after = 0;
        for (const Group &group : groups) {
            if (group.probe < 0 || static_cast<size_t>(group.probe) >= waiting.size()) continue;
            auto &queue = waiting[static_cast<size_t>(group.probe)];
            while (!queue.empty() && queue.front() < after) queue.pop_front();
            if (queue.empty()) continue;
            after = queue.front() + 1;
            pair(queue.front(), group);
            queue.pop_front();
        }
    }

    const Texts &expected_;
    const std::vector<int8_t> &probes_;
    size_t kinds_ = 0; // one more than the largest of probes_
    const Texts &lines_;
    int (*kind_of_)(std::string_view);
    const size_t n_, m_;
    std::vector<uint32_t> lines_in_;
    size_t longest_ = 0;          // the most lines of a report
    std::vector<uint32_t> sizes_; // the lines of some call's report, most first
    std::vector<Hash> report_hash_, line_hash_; // of each call's whole report, of each line
    std::optional<HashIndex> calls_by_hash_, lines_by_hash_;
    std::vector<size_t> free_;
    Alignment result_;
};

} // namespace

Alignment align(const Texts &expected, const std::vector<int8_t> &probe_of_call, const Texts &lines,
                int (*kind_of_line)(std::string_view))
{
    return Aligner(expected, probe_of_call, lines, kind_of_line).run();
}
