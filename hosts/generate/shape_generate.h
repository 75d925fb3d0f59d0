// quellot-call --generate N --shapes [--seed S] [--wider-formats]: a shapes
// list of N calls over every shape of the shapes table and every class of
// value per field.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes the list to `out`: a comment that says how it was made, and then
// the calls in groups of 1,000, each headed by a comment. Without `wider`,
// the shapes whose meaning differs by target (the wider formats) are left
// out, and a seed gives the same bytes on every target; with it, they are
// drawn in this target's formats too, and the list is this target's.
void generate_shape_calls(uint64_t count, uint64_t seed, bool wider, std::FILE *out);
