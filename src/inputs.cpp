// Placeholder so the tree links while this file is being written.
#include "inputs.h"
#include "cl/error.h"

InputSet::InputSet(std::string in, std::string out) : input_prefix(std::move(in)), output_base(std::move(out)) {}
void InputSet::scan_inputs() {}
