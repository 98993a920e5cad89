// Frame-sheet mode: each input is a grid of cells, rebuilt with every cell
// cut to the sheet's own shared rect.
#pragma once

#include <string>

#include "cl/rect.h"
#include "inputs.h"

class Single {
 public:
  Single(std::string input_prefix, std::string output_base);
  virtual ~Single() = default;

  // Lists the sheets and optimises each in turn. Raises CL_Error before
  // the first sheet when a frame count is below 1.
  void run();

  const InputSet& inputs() const { return inputs_; }

 private:
  void optimize_sheet(std::string name);

  InputSet inputs_;
  Rect shared_rect;
};
