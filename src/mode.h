// Mode: what the two modes hold and set up alike, their common base: the
// inputs, the settings, and the scheduler whose items keep within the
// memory budget.
#pragma once

#include <string>
#include <utility>

#include "inputs.h"
#include "memory_budget.h"
#include "mode_settings.h"
#include "scheduler.h"

class Mode {
 protected:
  Mode(std::string input_prefix, std::string output_base, const ModeSettings& settings)
      : inputs_(std::move(input_prefix), std::move(output_base)),
        settings_(settings),
        budget_(settings.memory_budget),
        scheduler_(settings.jobs, &budget_) {}
  ~Mode() = default;

  InputSet inputs_;
  const ModeSettings settings_;
  MemoryBudget budget_;
  Scheduler scheduler_;
};
