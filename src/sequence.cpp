// Placeholder so the tree links while this file is being written.
#include "sequence.h"
#include "cl/error.h"

Sequence::Sequence(std::string in, std::string out) : inputs_(std::move(in), std::move(out)) {}
void Sequence::run() {}
void Sequence::bounds_pass() {}
void Sequence::write_pass() {}
std::string sequence_output_path(const InputSet&, const std::string& f) { return f; }
