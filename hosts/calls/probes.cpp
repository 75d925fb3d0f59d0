/*
 * Looks up a probe by its name, shows a call as messages print it, and resolves and then makes
 * calls through a loaded library. need() must run for a call's probe before call() makes it.
 * need() fills the one function pointer that matches the probe's ordinal, looking it up at most
 * once. call() dispatches on the same ordinal and does not check that pointer.
 */
#include "probes.h"


#include "call_list.h"
#include "failure.h"
#include "values.h"

const Probe &probe_named(std::string_view name)
{
    for (const Probe &probe : probes)
        if (name == probe.name) return probe;
    // Any name other than the four is refused as a usage error, and the message lists the accepted
    // names.
    throw usage("unknown probe " + quoted(name) +
                ": expected call_float, call_float_filename, call_double or call_double_filename");
}

std::string describe(const Call &call)
{
    // Only the file-name probes show their file name, escaped and quoted and followed by a comma.
    const std::string name = call.probe->filename ? "\"" + escape_filename(call.filename) + "\", " : "";
    // A float's bits print as 8 hex digits and a double's as 16.
    return std::string(call.probe->name) + "(" + name + "bits " +
           hex_digits(call.bits, call.probe->single ? 8 : 16) + ")";
}

void ResolvedProbes::need(const Probe &probe)
{
    const auto resolve = [&]<typename F>(F &function) {
        // A pointer that an earlier need() already resolved is kept.
        if (function != nullptr) return;
#if defined(_WIN32)
        function = by_ordinal_ ? library_.function<F>(probe.ordinal) : library_.function<F>(probe.name);
#else
        function = library_.function<F>(probe.name);
#endif
        if (function == nullptr)
            throw Failure{exit_load, "library '" + path_ + "' has no export " +
                                         (by_ordinal_ ? "with ordinal " + std::to_string(probe.ordinal)
                                                      : "'" + std::string(probe.name) + "'") +
                                         ": " + Library::last_error()};
    };
    // Ordinals 1 to 3 pick the double, double file-name and float pointers; any other ordinal
    // picks the float file-name one.
    switch (probe.ordinal) {
    case 1: return resolve(double_);
    case 2: return resolve(double_filename_);
    case 3: return resolve(float_);
    default: return resolve(float_filename_);
    }
}

int64_t ResolvedProbes::call(const Call &call) const
{
    const char *filename = call.filename;
    switch (call.probe->ordinal) {
    case 1: return double_(double_value(call.bits));
    case 2: return double_filename_(filename, double_value(call.bits));
    case 3: return float_(float_value(call.bits));
    default: return float_filename_(filename, float_value(call.bits));
    }
}
