// CL_CommandLine: an option table with its help text, and a parser of the
// arguments against it. Short options cluster ("-hp 2"); an option that
// takes an argument must end its cluster and takes the next argument
// whole, so "-p2" is an error. Long options are "--name" or "--name=value".
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

class CL_CommandLine {
 public:
  // Keys of the entries that are not options, and of positional arguments.
  static constexpr int REST_ARG = -2;
  static constexpr int GROUP = -3;
  static constexpr int DOC = -4;
  static constexpr int USAGE = -5;

  void add_usage(const std::string& usage);
  void add_doc(const std::string& doc);
  void add_group(const std::string& heading);
  // An option takes an argument exactly when argument_name is not empty.
  void add_option(int key, const std::string& long_name, const std::string& argument_name,
                  const std::string& description);

  // argv[0] names the program in the usage line; the rest fill the parsed
  // list, in command-line order. On the first fault nothing is kept and
  // CL_Error is raised with the message the user sees.
  void parse(int argc, const char* const* argv);

  // Steps to the next parsed pair; the first call gives the first.
  bool next();
  int get_key() const;
  const std::string& get_argument() const;

  void print_help() const;  // to std::cout, then flushed
  void print_help(std::ostream& out) const;

 private:
  enum class Kind { usage, doc, group, option };
  struct Entry {
    Kind kind;
    int key;
    std::string text;
    std::string long_name;
    std::string argument_name;
  };
  struct Parsed {
    int key;
    std::string argument;
  };

  const Entry* find_short(int key) const;
  const Entry* find_long(const std::string& name) const;
  static std::string option_column(const Entry& entry);

  std::vector<Entry> entries_;
  std::string program_name_;
  std::vector<Parsed> parsed_;
  size_t current_ = 0;  // one past the current pair; 0 before the first step
};
