// quorb._host.Encoder: quorb's encoder (include/quorb/quorb.h) for Python.
#pragma once

#include <pybind11/pybind11.h>

namespace quorb::python {

// Adds Encoder and EncodeError to the module.
void bindEncoder(pybind11::module_& module);

}  // namespace quorb::python
