// quellot-call --check --junit FILE: the findings as a JUnit XML report, one
// test case per group of the call list, for a CI to show.
#pragma once

#include <cstddef>
#include <string>
#include <vector>


struct ReportedFinding {
    size_t call;      // index of the call, or SIZE_MAX for a finding of no call
    std::string text; // the finding as --check prints it
    bool accepted;    // accepted findings do not fail their test case
};

// How the client that --check ran ended, for a test case of its own.
struct ClientCase {
    std::string verdict; // the sentence that --check prints
    bool failed;         // it did not end with status 0
};

// Writes the report to `file`. `call_lines` holds each call's line in the
// call list `list` (of the four probes or of shapes), in order. A group is
// a run of calls headed by the same comment (the first sentence of the last
// block of "#" lines before them, read from `list`); calls headed by none
// form a group named after the list. Findings of no call form a test case
// of their own, and so does the client, where there is one. Refuses (exit
// 4) a file that cannot be written.
void write_junit(const std::string &file, const std::string &list, const std::vector<size_t> &call_lines,
                 const std::vector<ReportedFinding> &findings, const ClientCase *client = nullptr);
