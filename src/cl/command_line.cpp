/*
 * Keeps usage lines, notes, headings and options in one list, in the order they were added, and
 * reads it both to match arguments and to print the help. The caller fills the table first, since
 * parse knows an option only from its entry, then calls parse, then steps with next and reads each
 * pair through get_key and get_argument. The help takes the program name from parse, so the name
 * is empty before that call.
 */
#include "cl/command_line.h"

#include <iostream>

#include "cl/assert.h"
#include "cl/error.h"

void CL_CommandLine::add_usage(const std::string& usage) {
  entries_.push_back({Kind::usage, USAGE, usage, "", ""});
}

void CL_CommandLine::add_doc(const std::string& doc) {
  entries_.push_back({Kind::doc, DOC, doc, "", ""});
}

void CL_CommandLine::add_group(const std::string& heading) {
  entries_.push_back({Kind::group, GROUP, heading, "", ""});
}

void CL_CommandLine::add_option(int key, const std::string& long_name,
                                const std::string& argument_name, const std::string& description) {
  entries_.push_back({Kind::option, key, description, long_name, argument_name});
}

const CL_CommandLine::Entry* CL_CommandLine::find_short(int key) const {
  for (const Entry& e : entries_) {
    // The other kinds of entry hold keys too, so the kind is tested as well. Of two options with
    // the same key, the one added first wins.
    if (e.kind == Kind::option && e.key == key) return &e;
  }
  return nullptr;
}

const CL_CommandLine::Entry* CL_CommandLine::find_long(const std::string& name) const {
  // An option without a long name must not answer to "--" or "--=value".
  if (name.empty()) return nullptr;
  for (const Entry& e : entries_) {
    if (e.kind == Kind::option && e.long_name == name) return &e;
  }
  return nullptr;
}

void CL_CommandLine::parse(int argc, const char* const* argv) {
  // Parse into a local list so that a fault leaves nothing half applied.
  std::vector<Parsed> parsed;
  // Set before anything below can throw, so help printed after a refused command line still shows
  // the name.
  program_name_ = argc > 0 && argv[0] ? argv[0] : "";

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_next = i + 1 < argc;

    if (arg.size() < 2 || arg[0] != '-') {
      parsed.push_back({REST_ARG, arg});  // also the lone "-"
      continue;
    }

    if (arg == "--") {
      for (++i; i < argc; ++i) parsed.push_back({REST_ARG, argv[i]});
      break;
    }

    if (arg[1] == '-') {
      // In "--size=a=b" the first "=" is at index 6, so the name is "size" and the argument is
      // "a=b".
      const size_t equals = arg.find('=', 2);
      const std::string name =
          arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const Entry* option = find_long(name);
      if (!option) throw CL_Error("unrecognized option '" + arg + "'");
      if (option->argument_name.empty()) {
        parsed.push_back({option->key, ""});
      } else if (equals != std::string::npos) {
        parsed.push_back({option->key, arg.substr(equals + 1)});
      } else if (has_next) {
        // The next argument is taken even when it starts with a dash, and the raised i keeps it
        // from being parsed again.
        parsed.push_back({option->key, argv[++i]});
      } else {
        throw CL_Error("option '" + arg + "' requires an argument");
      }
      continue;
    }

    // A cluster of short options. Letters are looked up as unsigned bytes,
    // so a byte above 127 can never pose as a negative entry key.
    for (size_t c = 1; c < arg.size(); ++c) {
      const Entry* option = find_short(static_cast<unsigned char>(arg[c]));
      if (!option) throw CL_Error(std::string("invalid option -- ") + arg[c]);
      if (option->argument_name.empty()) {
        parsed.push_back({option->key, ""});
        continue;
      }
      // In "-hp 2" the p is at index 2 of 3 characters, so it ends the cluster and takes "2".
      if (c + 1 != arg.size() || !has_next) {
        throw CL_Error(std::string("option requires an argument -- ") + arg[c]);
      }
      parsed.push_back({option->key, argv[++i]});
    }
  }

  // Reached only without a fault. The new list replaces that of an earlier parse, and next starts
  // again at its first pair.
  parsed_ = std::move(parsed);
  current_ = 0;
}

bool CL_CommandLine::next() {
  // At the end current_ stays where it is, so the getters still give the last pair after next has
  // returned false.
  if (current_ >= parsed_.size()) return false;
  ++current_;
  return true;
}

int CL_CommandLine::get_key() const {
  cl_assert(current_ > 0 && current_ <= parsed_.size());
  return parsed_[current_ - 1].key;
}

const std::string& CL_CommandLine::get_argument() const {
  cl_assert(current_ > 0 && current_ <= parsed_.size());
  return parsed_[current_ - 1].argument;
}

std::string CL_CommandLine::option_column(const Entry& entry) {
  // A key outside the byte range has no letter to show: the column is the
  // long name alone, with its argument as a long name carries it.
  const bool has_letter = entry.key >= 0 && entry.key <= 255;
  // Key 'p' with name "pad" and argument "N" gives "-p, --pad=N"; without the name it is "-p N",
  // and with key 256 "--pad=N".
  std::string column;
  if (has_letter) column = std::string("-") + static_cast<char>(entry.key);
  if (!entry.long_name.empty()) column += (has_letter ? ", --" : "--") + entry.long_name;
  if (!entry.argument_name.empty()) {
    column += (entry.long_name.empty() ? " " : "=") + entry.argument_name;
  }
  return column;
}

void CL_CommandLine::print_help() const { print_help(std::cout); }

void CL_CommandLine::print_help(std::ostream& out) const {
  constexpr size_t column_width = 18;
  bool first_usage = true;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    switch (e.kind) {
      case Kind::usage:
        out << (first_usage ? "Usage: " : "or:    ") << program_name_ << " " << e.text << "\n";
        first_usage = false;
        break;
      case Kind::doc:
      case Kind::group:
        if (i != 0) out << "\n";
        out << e.text << "\n";
        break;
      case Kind::option: {
        const std::string column = option_column(e);
        out << "  " << column;
        // The test keeps the unsigned difference from wrapping. A column of 11 characters gets 7
        // spaces; one longer than 18 pushes its text to the right.
        if (column.size() < column_width) out << std::string(column_width - column.size(), ' ');
        out << " " << e.text << "\n";
        break;
      }
    }
  }
  out << "\n";
  out.flush();
}
