// ending_client: an FFI's client that ends as real clients do, for testing
// `quellot-call --check CALLS -- CLIENT`.
//
//     ending_client LIBRARY CALLS HOW [N]
//
// Makes the calls of the call list CALLS through LIBRARY, loaded at run time
// as an FFI loads it, and flushes the C runtime's standard output. HOW:
//   clean   every call, then exit status 0: the reference client
//   trap    unmasks the invalid-operation exception first, as some language
//           runtimes do, and dies in the first call that computes with a
//           signalling NaN (the main library's float probes widen theirs)
//   abort   after N calls, abort(): SIGABRT on Linux, status 3 on Windows
//   crash   after N calls, a write through a null pointer: SIGSEGV on Linux,
//           an access violation on Windows
//   status  after N calls, exit status 217
//   hang    after N calls, waits for ever
//   closed  after N calls, closes its standard output and waits for ever
// N is half the calls by default. Every call but the clean client's is
// flushed at once, so that what it printed shows up to where it ended.
#include <cfenv>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "calls/call_list.h"
#include "calls/failure.h"
#include "calls/library.h"
#include "calls/probes.h"

#if defined(_WIN32)
#include <float.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
// An exception that nothing handles ends a Windows process with the
// exception's code as its status. Wine starts its debugger instead, which
// writes its report to standard output: this ends the process as Windows does.
LONG WINAPI end_as_windows_does(EXCEPTION_POINTERS *exception)
{
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

void unmask_invalid_operation()
{
#if defined(_WIN32)
    _controlfp(_MCW_EM & ~static_cast<unsigned>(_EM_INVALID), _MCW_EM);
#else
    feenableexcept(FE_INVALID);
#endif
}

[[noreturn]] void hang()
{
    for (;;) {
#if defined(_WIN32)
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

int run(int argc, char **argv)
{
    if (argc != 4 && argc != 5)
        throw usage("usage: ending_client LIBRARY CALLS clean|trap|abort|crash|status|hang|closed [N]");
    const std::string path = argv[1], how = argv[3];
    if (how != "clean" && how != "trap" && how != "abort" && how != "crash" && how != "status" && how != "hang" &&
        how != "closed")
        throw usage("unknown way to end '" + how + "'");
    const CallList calls = CallList::read(argv[2]);
    size_t after = calls.size() / 2;
    if (argc == 5) {
        const std::string_view n = argv[4];
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), after);
        if (ec != std::errc() || end != n.data() + n.size()) throw usage("N '" + std::string(n) + "' is not a whole number");
    }
    std::string error;
    const Library library = Library::open(path, error);
    if (!library) throw Failure{exit_load, "cannot load library '" + path + "': " + error};
    ResolvedProbes resolved(library, path, false);
    for (const Call &call : calls) resolved.need(*call.probe);
#if defined(_WIN32)
    SetUnhandledExceptionFilter(end_as_windows_does);
#endif
    if (how == "trap") unmask_invalid_operation();

    size_t made = 0;
    for (const Call &call : calls) {
        if (made == after && how != "clean" && how != "trap") {
            if (how == "abort") std::abort();
            if (how == "crash") {
                volatile int *volatile nowhere = nullptr;
                *nowhere = 1;
            }
            if (how == "status") std::exit(217);
            if (how == "closed") std::fclose(stdout);
            hang();
        }
        resolved.call(call);
        ++made;
        if (how != "clean") std::fflush(stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : exit_host;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "ending_client: %s\n", failure.message.c_str());
        return failure.code;
    }
}
