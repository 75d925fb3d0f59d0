// quellot-call --check: compares an FFI's transcript of a call list with the
// reports that the reference library prints for the same calls, and names
// the fault behind each difference.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

struct CheckRequest {
    std::string calls;      // the call list
    std::string transcript; // the FFI's transcript, "-" for standard input
    std::vector<std::string> client; // or a client to run, whose standard output is the transcript
    double timeout = 0;              // seconds the client may take, 0 for no limit
    std::string library;    // the library to make the reference with, or empty
    std::string main_library;  // the default when the transcript shows "%f" values
    std::string exact_library; // the default when it shows bit patterns, or with --exact
    std::string shapes_library; // the default for a shapes list
    bool exact = false;        // --exact: the exact library whatever the transcript shows
    std::set<std::string> accepted; // diagnosis ids that are known limitations
    std::string junit;              // a file for a JUnit report, or empty
    bool all = false; // --all: print and diagnose every finding
};

// Without --all, at most this many findings of each diagnosis are printed,
// and this many values that differ are diagnosed (each diagnosis costs some
// twenty calls of the reference); the others are counted, not kept: a
// transcript wrong throughout gets a short verdict, in bounded memory.
constexpr size_t shown_per_diagnosis = 100;
constexpr size_t diagnosed_most = 10000;

// The summary's last lines: how many findings are accepted, and how many
// were left out of the output (both checkers end with them).
void print_summary_end(size_t accepted, size_t findings, size_t left_out);

// Prints the findings on standard output; returns 0 when every call's report
// is identical or differs only in accepted ways, 1 otherwise (and when a
// probe of the reference returned non-zero, or the client did not end with
// status 0). Refuses a malformed call list (exit 2), a library that cannot
// be loaded (exit 3), a reference that cannot be captured (exit 4) and a
// client that cannot be started (exit 5) before printing anything. The
// client is given the reference's library and the call list, as the
// arguments {library} and {calls} and the environment's QUELLOT_LIBRARY and
// QUELLOT_CALLS.
int check(const CheckRequest &request);

// The whole transcript of `file` ("-": standard input); refuses (exit 2) one
// that cannot be read whole.
std::string read_transcript(const std::string &file);

// The client's command line with {library} and {calls} given their paths.
std::vector<std::string> client_command(const CheckRequest &request, const std::string &library);
