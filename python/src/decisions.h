#ifndef ORLIVANE_PYTHON_DECISIONS_H
#define ORLIVANE_PYTHON_DECISIONS_H

#include <pybind11/pybind11.h>

namespace orlivane {

// The regions library's functions, under private names the Python layer wraps.
void addDecisions(pybind11::module_& m);

}  // namespace orlivane

#endif
