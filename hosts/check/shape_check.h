// quellot-call --check of a shapes list: lines an FFI's transcript up with
// the lines the reference host prints through the shapes library and names,
// for each call that differs, the arguments, struct fields, returns and
// callback arguments that arrived wrong and the fault behind them.
#pragma once

#include "checker.h"

// As check(), for a shapes list: prints the findings, returns 0 when every
// line is identical (or differs only in accepted ways) and 1 otherwise.
// The reference is the shapes library (request.shapes_library unless
// --library names another).
int check_shapes(const CheckRequest &request);
