#include "client_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "calls/failure.h"

#if defined(_WIN32)
#include <windows.h>

#include "calls/library.h"
#include "calls/system_text.h"
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace {

std::string timed_out_words(double timeout, const char *how)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeout);
    return std::string("did not end within ") + seconds + " s (--timeout): quellot-call ended it (" + how + ")";
}

// What the client writes, kept in blocks as it comes and joined once at the
// end: a transcript is copied once, never moved as it grows, and held twice
// only while it is joined.
class Received {
public:
    // Room for the next read.
    char *room()
    {
        if (blocks_.empty() || used_ == size) {
            blocks_.emplace_back(new char[size]);
            used_ = 0;
        }
        return blocks_.back().get() + used_;
    }
    size_t room_size() const { return size - used_; }
    void add(size_t n) { used_ += n; }

    std::string join()
    {
        std::string text;
        text.reserve(blocks_.empty() ? 0 : (blocks_.size() - 1) * size + used_);
        for (size_t k = 0; k < blocks_.size(); ++k)
            text.append(blocks_[k].get(), k + 1 < blocks_.size() ? size : used_);
        blocks_.clear();
        return text;
    }

private:
    static constexpr size_t size = size_t{4} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;
};

} // namespace

#if defined(_WIN32)

namespace {

// An argument as the C runtime's command-line parser reads it back: quoted
// when it holds a blank or a quote or is empty, each quote escaped, and the
// backslashes before a quote (or before the closing one) doubled.
std::wstring quoted_argument(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// The words of an exception that ended a process, for the few that a
// client's fault raises.
std::string exception_words(unsigned long code)
{
    switch (code) {
    case 0xC0000005: return "an access violation";
    case 0xC000001D: return "an illegal instruction";
    case 0xC000008E: return "a floating-point division by zero";
    case 0xC0000090: return "a floating-point invalid operation";
    case 0xC0000094: return "an integer division by zero";
    case 0xC00000FD: return "a stack overflow";
    case 0xC00002B4: return "floating-point faults (SSE)";
    case 0xC00002B5: return "floating-point traps (SSE)";
    case 0xC0000409: return "a fast fail: the C runtime ended it, as abort() does";
    default: return "";
    }
}

HANDLE inheritable(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

struct Watch {
    HANDLE process;
    DWORD milliseconds;
    HANDLE reader; // the thread that reads the pipe
    bool ended = false;
};

// Ends the client when it has not ended in time; the read of a pipe that a
// child of the client still holds open is cancelled.
DWORD WINAPI watch(void *context)
{
    Watch &it = *static_cast<Watch *>(context);
    if (WaitForSingleObject(it.process, it.milliseconds) != WAIT_TIMEOUT) return 0;
    it.ended = TerminateProcess(it.process, 1) != 0;
    WaitForSingleObject(it.process, 5000);
    CancelSynchronousIo(it.reader);
    return 0;
}

} // namespace

ClientEnd run_client(const std::vector<std::string> &command, double timeout, std::string &output)
{
    std::wstring line;
    for (const std::string &argument : command) line += (line.empty() ? L"" : L" ") + quoted_argument(wide(argument));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        throw Failure{exit_host, "cannot make a pipe for the client's output: " + Library::last_error()};
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(GetStdHandle(STD_INPUT_HANDLE));
    startup.hStdOutput = write_end;
    startup.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    PROCESS_INFORMATION process{};
    // A client that crashes ends at once, as on a machine without a desktop:
    // no error box waits for a click (the client inherits the error mode).
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const BOOL started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD error = GetLastError();
    CloseHandle(write_end);
    for (HANDLE handle : {startup.hStdInput, startup.hStdError})
        if (handle != nullptr) CloseHandle(handle);
    if (!started) {
        CloseHandle(read_end);
        SetLastError(error);
        throw Failure{exit_client, "cannot start the client '" + command.front() + "': " + Library::last_error()};
    }
    CloseHandle(process.hThread);

    HANDLE reader = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &reader, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    Watch watching{process.hProcess, static_cast<DWORD>(timeout * 1000), reader};
    HANDLE watcher = timeout > 0 ? CreateThread(nullptr, 0, watch, &watching, 0, nullptr) : nullptr;
    Received received;
    for (DWORD n = 0;;) {
        char *into = received.room();
        if (!ReadFile(read_end, into, static_cast<DWORD>(received.room_size()), &n, nullptr) || n == 0) break;
        received.add(n);
    }
    output = received.join();
    CloseHandle(read_end);
    // A client that closed its output and kept on is ended by the watcher too.
    if (watcher != nullptr) {
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(reader);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);

    ClientEnd end;
    end.code = code;
    if (watching.ended) {
        end.how = ClientEnd::timed_out;
        end.words = timed_out_words(timeout, "TerminateProcess");
    } else if (exception_words(code).empty()) {
        end.words = "ended with exit status " + std::to_string(code);
    } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", code);
        end.how = ClientEnd::crashed;
        end.words = std::string("was ended by exception ") + hex + " (" + exception_words(code) + ")";
    }
    return end;
}

void set_environment(const std::string &name, const std::string &value)
{
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

#else

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t batch = size_t{64} << 10; // a read this short found the pipe nearly empty
constexpr int pause_ms = 5;

struct Spawned {
    pid_t pid = -1;
    int read_end = -1;
};

// Starts the client with its standard output on a pipe, and every signal
// that quellot-call ignores (SIGPIPE) back to its default, as a shell starts it.
Spawned spawn(const std::vector<std::string> &command)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw Failure{exit_host, std::string("cannot make a pipe for the client's output: ") + std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char *> argv;
    for (const std::string &argument : command) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    Spawned spawned;
    const int error = posix_spawnp(&spawned.pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        throw Failure{exit_client, "cannot start the client '" + command.front() + "': " + std::strerror(error)};
    }
    spawned.read_end = ends[0];
    // Room for the writes of a few milliseconds, so that the client does
    // not wait while the pipe is left to fill (the size is a wish: a system
    // that allows less keeps its own).
    fcntl(ends[0], F_SETPIPE_SZ, static_cast<int>(size_t{1} << 20));
    return spawned;
}

} // namespace

ClientEnd run_client(const std::vector<std::string> &command, double timeout, std::string &output)
{
    const Spawned client = spawn(command);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    // Milliseconds left before the deadline, -1 for none.
    const auto left = [&]() -> int {
        if (timeout <= 0) return -1;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
    };
    bool late = false;
    Received received;
    for (;;) {
        pollfd readable{client.read_end, POLLIN, 0};
        const int ready = poll(&readable, 1, left());
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            late = true;
            break;
        }
        char *into = received.room();
        const ssize_t n = read(client.read_end, into, received.room_size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.add(static_cast<size_t>(n));
        // A pipe read as soon as each write arrives wakes this process for
        // every buffer the client writes (4 KiB for C's standard output): a
        // pipe nearly empty is left to fill for a few milliseconds first.
        if (static_cast<size_t>(n) < batch) poll(nullptr, 0, left() < 0 ? pause_ms : std::min(left(), pause_ms));
    }
    output = received.join();
    close(client.read_end);

    // A client that closed its output and kept on is waited for until the
    // deadline; one that ended just as it was killed keeps its own status.
    if (late) kill(client.pid, SIGKILL);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(client.pid, &status, late || timeout <= 0 ? 0 : WNOHANG);
        if (done == client.pid) break;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) throw Failure{exit_host, std::string("cannot wait for the client: ") + std::strerror(errno)};
        if (left() == 0) {
            late = true;
            kill(client.pid, SIGKILL);
            continue;
        }
        poll(nullptr, 0, std::min(left(), 10));
    }
    late = late && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;

    ClientEnd end;
    if (late) {
        end.how = ClientEnd::timed_out;
        end.code = SIGKILL;
        end.words = timed_out_words(timeout, "SIGKILL");
    } else if (WIFSIGNALED(status)) {
        end.how = ClientEnd::crashed;
        end.code = static_cast<unsigned long>(WTERMSIG(status));
        const char *name = sigabbrev_np(WTERMSIG(status));
        end.words = "was killed by " + (name ? "SIG" + std::string(name) : "signal " + std::to_string(end.code)) +
                    " (" + strsignal(WTERMSIG(status)) + ")";
    } else {
        end.code = static_cast<unsigned long>(WEXITSTATUS(status));
        end.words = "ended with exit status " + std::to_string(end.code);
    }
    return end;
}

void set_environment(const std::string &name, const std::string &value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

#endif
