/*
 * Writes the findings of a check as a JUnit XML report. groups_of reads the call list a second
 * time to split the calls into runs under the same "#" heading. write_junit makes one test case
 * per run, one catch-all case for findings of no call, and a case for the client when one is
 * given. It files each finding into the case whose run holds its call, builds the whole XML in
 * memory and writes it in one go, throwing a Failure with exit_host if the file cannot be written.
 */
#include "junit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "calls/failure.h"
#include "calls/system_text.h"

namespace {

// Text as XML character data or an attribute value. The findings show every
// byte that is not printable ASCII as an escape, and a comment of the list
// may hold any byte: those are shown as "?", as XML cannot hold them all.
std::string xml(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if ((byte < 0x20 && c != '\n') || byte >= 0x7f) out += '?';
        else out += c;
    }
    return out;
}

// Whether `text` holds a whole sentence: a full stop at its end or before a blank.
bool sentence_ended(std::string_view text)
{
    // "Floats. More" and "Floats." count as ended, but "3.5" and "e.g" do not, since their dot is
    // followed by neither a blank nor the end.
    return text.ends_with('.') || text.find(". ") != std::string_view::npos;
}

// The first sentence of `text`.
std::string first_sentence(const std::string &text)
{
    const size_t stop = text.find(". ");
    // stop + 1 keeps the full stop, so "Floats. More here" gives "Floats."; text with no ". " is
    // returned whole.
    return stop == std::string::npos ? text : text.substr(0, stop + 1);
}

struct Group {
    // This is an index into `calls`, not a line number of the list.
    size_t first_call; // the index of its first call
    std::string name;
};

// The groups of the list: each run of calls headed by the same comment. A
// list that cannot be read again (a pipe) is one group.
std::vector<Group> groups_of(const std::string &list, const std::vector<size_t> &calls)
{
    std::vector<Group> groups;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(open_for_reading(list), &std::fclose);
    std::string heading, block_first;
    bool in_block = false, heading_new = false;
    // `number` is the 1-based line number of the line being taken. `call` is the index of the next
    // call whose line is awaited, so `calls` must hold ascending line numbers.
    size_t number = 0, call = 0;
    const auto take = [&](std::string_view body) {
        ++number;
        if (body.ends_with('\r')) body.remove_suffix(1);
        if (!body.empty() && body.front() == '#') {
            // The block's lines joined, up to the end of its first sentence:
            // a name whole, though the sentence runs over several lines.
            body.remove_prefix(std::min(body.find_first_not_of("# "), body.size()));
            // A new block starts empty; once its text holds a whole sentence, its further lines
            // are not appended.
            if (!in_block) block_first.clear();
            if (!in_block || !sentence_ended(block_first))
                block_first += (block_first.empty() || body.empty() ? "" : " ") + std::string(body);
            in_block = true;
            return;
        }
        // Any non-comment line, even a blank one, closes the block. heading_new stays set until
        // the next call line, so only the first call under a heading starts a group.
        if (in_block) {
            heading = first_sentence(block_first);
            heading_new = true;
        }
        in_block = false;
        if (call < calls.size() && calls[call] == number) {
            // The first call always starts a group; with no heading seen yet, the group is named
            // after the list.
            if (groups.empty() || heading_new) groups.push_back({call, heading.empty() ? list : heading});
            heading_new = false;
            ++call;
        }
    };
    if (in) {
        std::string pending;
        char buffer[1 << 16];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
            pending.append(buffer, n);
            size_t at = 0;
            for (size_t end; (end = pending.find('\n', at)) != std::string::npos; at = end + 1)
                take(std::string_view(pending).substr(at, end - at));
            // A line split across two reads waits in `pending` until its line end arrives.
            pending.erase(0, at);
        }
        if (!pending.empty()) take(pending);
    }
    // If the list could not be opened, or not every call's line was met (as when a pipe was
    // already read), all calls fall into one group named after the list.
    if (groups.empty() || call != calls.size()) groups = {{0, list}};
    return groups;
}

} // namespace

void write_junit(const std::string &file, const std::string &list, const std::vector<size_t> &calls,
                 const std::vector<ReportedFinding> &findings, const ClientCase *client)
{
    const std::vector<Group> groups = groups_of(list, calls);
    struct Case {
        std::string name, failures, accepted;
        size_t failed = 0;
    };
    std::vector<Case> cases;
    for (size_t g = 0; g < groups.size(); ++g) {
        // A group runs up to the call before the next group's first call. A case name reads like
        // "Floats. (calls.txt:3-9)", using list line numbers.
        const size_t last = g + 1 < groups.size() ? groups[g + 1].first_call - 1 : calls.size() - 1;
        cases.push_back({groups[g].name + " (" + list + ":" + std::to_string(calls[groups[g].first_call]) + "-" +
                             std::to_string(calls[last]) + ")",
                         "", ""});
    }
    // The catch-all case is last while findings are filed, because the client case is pushed only
    // after the loop.
    cases.push_back({"the transcript's lines of no call and line ends", "", ""});
    for (const ReportedFinding &finding : findings) {
        size_t index = cases.size() - 1;
        // upper_bound finds the first group starting after the call, so the group before it holds
        // the call. With first calls 0, 4 and 9, call 5 goes to case 1.
        if (finding.call < calls.size())
            index = static_cast<size_t>(std::upper_bound(groups.begin(), groups.end(), finding.call,
                                                         [](size_t call, const Group &group) {
                                                             return call < group.first_call;
                                                         }) -
                                        groups.begin()) -
                    1;
        Case &into = cases[index];
        (finding.accepted ? into.accepted : into.failures) += finding.text + "\n";
        // Accepted findings go to system-out and do not make their case fail.
        into.failed += !finding.accepted;
    }
    if (client != nullptr)
        cases.push_back({"the client's end", client->failed ? client->verdict + "\n" : "",
                         client->failed ? "" : client->verdict + "\n", client->failed});
    size_t failed = 0;
    // The failures attribute counts failing cases, not findings.
    for (const Case &test : cases) failed += test.failed > 0;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string counts =
        " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failed) + "\" errors=\"0\"";
    out += "<testsuites name=\"quellot-call --check\"" + counts + ">\n";
    out += "  <testsuite name=\"" + xml(list) + "\"" + counts + ">\n";
    for (const Case &test : cases) {
        out += "    <testcase classname=\"" + xml(list) + "\" name=\"" + xml(test.name) + "\">\n";
        // The client case is recognised by address, as the last case, only when a client was
        // given.
        const bool ending = client != nullptr && &test == &cases.back();
        if (test.failed > 0 && ending)
            out += "      <failure type=\"client\" message=\"" + xml(client->verdict) + "\">" + xml(test.failures) +
                   "</failure>\n";
        else if (test.failed > 0)
            out += "      <failure type=\"findings\" message=\"" + std::to_string(test.failed) + " finding" +
                   (test.failed == 1 ? "" : "s") + "\">" + xml(test.failures) + "</failure>\n";
        if (ending && test.failed == 0) out += "      <system-out>" + xml(test.accepted) + "</system-out>\n";
        else if (!test.accepted.empty())
            out += "      <system-out>accepted:\n" + xml(test.accepted) + "</system-out>\n";
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> to(open_for_writing(file), &std::fclose);
    const auto refused = [&]() {
        return Failure{exit_host, "cannot write the JUnit report '" + file + "': " + std::strerror(errno)};
    };
    if (!to) throw refused();
    // Checking fflush catches a failed write, because the deleter drops fclose's result.
    if (std::fwrite(out.data(), 1, out.size(), to.get()) != out.size() || std::fflush(to.get()) != 0) throw refused();
}
