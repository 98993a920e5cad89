// The front door: what each mode is given from the command line and the
// environment, the order in which the two are read, and the job count's
// rule.
#include "run_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cl/error.h"
#include "memory_budget.h"
#include "scheduler.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// read_run_config on "prog" and the arguments, with standard output (the
// banner, the help) kept out of the test's own.
std::optional<RunConfig> read(std::vector<std::string> args, const char* jobs) {
  // These pointers borrow the characters of args, which is a by-value parameter and so outlives
  // the call below. No null pointer ends the array; the count passed with it is its only bound.
  std::vector<const char*> argv{"prog"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  Environment environment;
  environment.jobs = jobs;
  // gtest allows one capture of standard output at a time, so both the return and the rethrow must
  // end this one, or the next call to read would abort.
  CaptureStdout();
  try {
    std::optional<RunConfig> config =
        read_run_config(static_cast<int>(argv.size()), argv.data(), environment);
    GetCapturedStdout();
    return config;
  } catch (...) {
    GetCapturedStdout();
    throw;
  }
}

// Only a CL_Error is turned into its message; any other exception passes through and fails the
// calling test.
std::string error_of(std::vector<std::string> args, const char* jobs) {
  try {
    read(std::move(args), jobs);
  } catch (const CL_Error& e) {
    return e.message();
  }
  return "";
}

// What a null job count should give. It depends on the machine, so it is worked out here and not
// written into the table.
int default_jobs() { return hardware_threads() < kMaxJobs ? hardware_threads() : kMaxJobs; }

TEST(ReadRunConfig, GivesEachModeWhatTheCommandLineAndTheEnvironmentSay) {
  const PixelRule no_key{};
  const PixelRule magenta{true, 0xFFFF00FF};
  const struct {
    std::vector<std::string> args;
    const char* jobs;
    std::string input_prefix, output_base;
    bool frame_sheets;
    int32_t padding, frames_x, frames_y;
    PixelRule rule;
    int expected_jobs;
  } cases[] = {
      {{"Birds*", "-o", "Cropped", "-p", "2"}, "3", "Birds*", "Cropped", false, 2, 1, 1, no_key, 3},
      {{"sheet.bmp", "-x", "5", "-t", "255,0,255", "-p", "-1"},
       nullptr,
       "sheet.bmp",
       "sheet.bmp",
       true,
       -1,
       5,
       1,
       magenta,
       default_jobs()},
      {{"in", "-y", "2"}, "999", "in", "in", true, 0, 1, 2, no_key, kMaxJobs},
      {{"in", "-x", "0"}, "1", "in", "in", false, 0, 0, 1, no_key, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::optional<RunConfig> config = read(c.args, c.jobs);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->input_prefix, c.input_prefix);
    EXPECT_EQ(config->output_base, c.output_base);
    EXPECT_EQ(config->frame_sheets, c.frame_sheets);

    const ModeSettings& settings = config->settings;
    EXPECT_EQ(settings.padding, c.padding);
    EXPECT_EQ(settings.frames_x, c.frames_x);
    EXPECT_EQ(settings.frames_y, c.frames_y);
    EXPECT_EQ(settings.rule.use_colour_key, c.rule.use_colour_key);
    EXPECT_EQ(settings.rule.colour_key, c.rule.colour_key);
    EXPECT_EQ(settings.jobs, c.expected_jobs);
    EXPECT_EQ(settings.memory_budget, default_memory_budget());
  }
}

TEST(ReadRunConfig, TheHelpEndsTheRunBeforeTheEnvironmentIsRead) {
  // Both job counts here would be refused if parsed, so an empty result instead of an exception
  // shows they were not looked at.
  EXPECT_FALSE(read({}, "none"));
  EXPECT_FALSE(read({"-p", "3", "-h"}, "0"));
}

TEST(ReadRunConfig, TheCommandLineIsCheckedBeforeTheJobCount) {
  // The same bad count is used twice: it is reported when the arguments are good, and gives way to
  // the option's error when they are not.
  EXPECT_EQ(error_of({"in"}, "0"),
            "Error, TRELLISAN_JOBS must be a positive number of jobs, not \"0\"");
  EXPECT_EQ(error_of({"in", "-q"}, "0"), "invalid option -- q");
}

TEST(ParseJobCount, TakesPositiveNumbersOnly) {
  EXPECT_EQ(parse_job_count("1"), 1);
  EXPECT_EQ(parse_job_count("8"), 8);
  EXPECT_EQ(parse_job_count("007"), 7);
  EXPECT_EQ(parse_job_count("256"), kMaxJobs);
  EXPECT_EQ(parse_job_count("257"), kMaxJobs);
  // Too large for 64 bits, so the parser must cap the value without letting it wrap round.
  EXPECT_EQ(parse_job_count("99999999999999999999999"), kMaxJobs);
  // Several of these, such as " 2", "+2" and "2x", would get through strtol; here every character
  // must be a digit and the value above zero.
  for (const char* bad : {"", "0", "000", "-1", "+2", " 2", "2 ", "2x", "0x10", "1e3", "four"}) {
    try {
      parse_job_count(bad);
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const CL_Error& e) {
      EXPECT_EQ(e.message(), std::string("Error, TRELLISAN_JOBS must be a positive number of "
                                         "jobs, not \"") +
                                 bad + "\"");
    }
  }
}

}  // namespace
