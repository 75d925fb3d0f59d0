// What a shapes export costs, against a printf of the same line made directly:
// one export of each family (see shape_loops.h).
//
//   shape_cost export FAMILY N   N calls of the family's export from the
//                                shapes library beside this program
//   shape_cost printf FAMILY N   N of the same line's printf, made directly
//   shape_cost families          the families and their exports, one a line
//
// Run under an instruction counter (see run_bench.py); standard output, where
// the lines go, is best sent to a null device.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calls/library.h"
#include "shape_loops.h"

namespace {

int family_index(std::string_view name)
{
    for (int i = 0; i < SHAPE_FAMILIES; ++i)
        if (name == shape_families[i]) return i;
    std::fprintf(stderr, "shape_cost: unknown family %.*s\n", static_cast<int>(name.size()), name.data());
    std::exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "families" && argc == 2) {
        for (int i = 0; i < SHAPE_FAMILIES; ++i) std::printf("%s\t%s\n", shape_families[i], shape_exports[i]);
        return 0;
    }
    if ((mode != "export" && mode != "printf") || argc != 4) {
        std::fprintf(stderr, "usage: shape_cost export|printf FAMILY N | families\n");
        return 2;
    }
    const int which = family_index(argv[2]);
    const long n = std::atol(argv[3]);
    if (mode == "printf") {
        shape_loop(which, nullptr, n);
        return 0;
    }
    std::string error;
    const Library library = Library::open(Library::beside_executable(QUELLOT_SHAPES_LIBRARY_FILE), error);
    if (!library) {
        std::fprintf(stderr, "shape_cost: cannot load %s: %s\n", QUELLOT_SHAPES_LIBRARY_FILE, error.c_str());
        return 3;
    }
    const auto function = library.function<void (*)()>(shape_exports[which]);
    if (function == nullptr) {
        std::fprintf(stderr, "shape_cost: no export %s\n", shape_exports[which]);
        return 3;
    }
    shape_loop(which, function, n);
    return 0;
}
