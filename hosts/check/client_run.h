// quellot-call --check LIST -- CLIENT ARGS...: starts an FFI's client, reads
// its standard output as it runs and says how it ended. The one place where
// starting, reading and ending a process differ between Linux and Windows.
#pragma once

#include <string>
#include <vector>

struct ClientEnd {
    enum How { exited, crashed, timed_out };
    How how = exited;
    unsigned long code = 0; // the exit status, the signal (Linux) or the exception (Windows)
    std::string words;      // how it ended, after "the client": "was killed by SIGFPE (Floating point exception)"

    bool normal() const { return how == exited && code == 0; }
};

// Starts `command` (the program, found as a shell finds it, then its
// arguments) with quellot-call's standard input and standard error and its
// own environment, reads everything it writes to its standard output through
// a pipe into `output` until it ends, and says how it ended. With `timeout`
// seconds (0: none), a client that has not ended by then is ended (its
// pid killed with SIGKILL, or its handle terminated) and its output taken as
// it stands. Refuses (exit_client) a program that cannot be started.
ClientEnd run_client(const std::vector<std::string> &command, double timeout, std::string &output);

// Sets a variable of quellot-call's own environment, which the client inherits.
void set_environment(const std::string &name, const std::string &value);
