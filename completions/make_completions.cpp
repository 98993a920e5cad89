// Writes the bash, zsh and fish completions of trellisan into a directory,
// made from the option table (option_table.h), so that they name exactly
// the options the program takes. The build runs it; the files are
// installed from the build directory.
//   make_completions DIR   (writes DIR/trellisan.bash, DIR/_trellisan and
//                           DIR/trellisan.fish)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "option_table.h"

namespace {

// A key outside 0 to 255 marks an option with a long name alone. Callers test this before they
// cast the key to a char for the short form.
bool has_letter(const OptionEntry& entry) { return entry.key >= 0 && entry.key <= 255; }

std::string short_name(const OptionEntry& entry) {
  return std::string("-") + static_cast<char>(entry.key);
}

std::string long_name(const OptionEntry& entry) { return std::string("--") + entry.long_name; }

bool takes_value(const OptionEntry& entry) { return entry.kind != ValueKind::kNone; }

// These kinds get file names in all three shells. The remaining kinds with a value get their
// choices, if they have them, or no candidates at all.
bool completes_files(const OptionEntry& entry) {
  return entry.kind == ValueKind::kPath || entry.kind == ValueKind::kFileName ||
         entry.kind == ValueKind::kPngName;
}

// The values of a kChoice entry, separated by spaces.
std::string choice_words(const OptionEntry& entry) {
  std::string words;
  // The space goes before each word but the first, so nothing trails. A choice must hold no space
  // itself, as the shells split this list at spaces.
  for (const std::string& choice : entry.choices()) words += (words.empty() ? "" : " ") + choice;
  return words;
}

bool has_choices(const OptionEntry& entry) { return entry.kind == ValueKind::kChoice; }

// Text inside single quotes, for a shell that ends the quotes to take a
// quote (bash, zsh).
std::string posix_quoted(const std::string& text) {
  std::string out;
  // A quote closes the string, adds an escaped quote and opens the string again: it's becomes
  // it'\''s. The caller writes the outer quotes.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

// The names of the options whose value satisfies `want`, "a | b | c" for a
// bash case pattern.
template <typename Want>
std::string bash_pattern(Want want, bool with_equals_glob) {
  // Without the glob an option gives "-x | --long", to match the word before the cursor; with it,
  // "--long=*", to match the word being typed. At least one option must satisfy `want`, since bash
  // rejects a case arm with an empty pattern.
  std::string out;
  for (const OptionEntry& entry : option_table()) {
    if (!want(entry)) continue;
    const auto add = [&](const std::string& name) {
      out += (out.empty() ? "" : " | ") + name + (with_equals_glob ? "=*" : "");
    };
    // Only a long name is joined to its value by '=', so the glob form leaves the letter out.
    if (has_letter(entry) && !with_equals_glob) add(short_name(entry));
    add(long_name(entry));
  }
  return out;
}

std::string bash_completion() {
  std::string words;
  for (const OptionEntry& entry : option_table()) {
    if (has_letter(entry)) words += short_name(entry) + " ";
    words += long_name(entry) + (takes_value(entry) ? "= " : " ");
  }
  // Drops the space after the last name; the option table must not be empty.
  words.pop_back();
  const std::string files = bash_pattern(completes_files, false);
  // Options whose value can't be suggested. Their arm replies with nothing, which keeps file names
  // from being offered where, say, a number is due.
  const std::string values = bash_pattern(
      [](const OptionEntry& s) { return takes_value(s) && !completes_files(s) && !has_choices(s); },
      false);
  // An option with choices completes them after a space or after '='.
  std::string after_option, after_equals;
  for (const OptionEntry& entry : option_table()) {
    if (!has_choices(entry)) continue;
    const std::string compgen = "compgen -W '" + posix_quoted(choice_words(entry)) + "' -- ";
    after_option += "    " + long_name(entry) + ")\n      COMPREPLY=($(" + compgen +
                    "\"$cur\"))\n      return\n      ;;\n";
    // The generated ${cur#--*=} cuts the shortest prefix ending in '=', so only the part typed
    // after the first '=' is compared with the choices.
    after_equals += "    " + long_name(entry) + "=*)\n      COMPREPLY=($(" + compgen +
                    "\"${cur#--*=}\"))\n      ;;\n";
  }
  // Bash takes the first arm that matches, so order matters in the second case: the "--long=*"
  // arms for files and choices must precede the general "--*=*", which replies with nothing, and
  // that must precede "-*", which offers option names. The case on $prev runs first and returns,
  // so a word in a value's place is not taken for an option or the input prefix.
  return "# Bash completion for trellisan(1), made from its option table by the\n"
         "# build: its options, and file names for the input prefix and the\n"
         "# values that are paths.\n"
         "\n"
         "_trellisan() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "  # The options in the help's order; those that take a value end in '='.\n"
         "  local options='" +
         words +
         "'\n"
         "  case $prev in\n"
         "    " +
         files +
         ")\n"
         "      COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "      return\n"
         "      ;;\n" +
         after_option + "    " + values +
         ")\n"
         "      COMPREPLY=()\n"
         "      return\n"
         "      ;;\n"
         "  esac\n"
         "  case $cur in\n"
         "    " +
         bash_pattern(completes_files, true) +
         ")\n"
         "      COMPREPLY=($(compgen -f -- \"${cur#--*=}\"))\n"
         "      ;;\n" +
         after_equals +
         "    --*=*)\n"
         "      COMPREPLY=()\n"
         "      ;;\n"
         "    -*)\n"
         "      COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "      # An option that takes its value after '=' goes on without a space.\n"
         "      [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace\n"
         "      ;;\n"
         "    *)\n"
         "      COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "      ;;\n"
         "  esac\n"
         "}\n"
         "complete -o filenames -F _trellisan trellisan\n";
}

// What the value is, as zsh shows it while it is typed.
std::string value_message(const OptionEntry& entry) {
  // A range from 0 to 64 reads "number (0 to 64)". Kinds without a wording of their own show the
  // table's value name.
  switch (entry.kind) {
    case ValueKind::kRange:
      return "number (" + std::to_string(entry.min) + " to " + std::to_string(entry.max) + ")";
    case ValueKind::kColour:
      return "colour (R,G,B)";
    default:
      return entry.value_name;
  }
}

// An _arguments description: brackets and backslashes escaped.
std::string zsh_description(const std::string& text) {
  // Escaping must come before quoting: posix_quoted() adds backslashes of its own, and doubling
  // those would break the quotes. "a [b]" becomes "a \[b\]".
  std::string out;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return posix_quoted(out);
}

std::string zsh_completion() {
  // Every line made here ends in a backslash to continue the one _arguments command; -S stops
  // offering options after a "--" argument.
  std::string out =
      "#compdef trellisan\n"
      "# Zsh completion for trellisan(1), made from its option table by the\n"
      "# build. A value of a short option is the next word (-p 2, never -p2);\n"
      "# a long option takes it after '=' or as the next word.\n"
      "\n"
      "_arguments -S \\\n";
  for (const OptionEntry& entry : option_table()) {
    const std::string equals = takes_value(entry) ? "=" : "";
    std::string line = "  ";
    if (has_letter(entry)) {
      // A switch may come again (each -h writes its line); a value is set
      // once.
      line += takes_value(entry) ? "'(" + short_name(entry) + " " + long_name(entry) + ")'" : "'*'";
      // The braces stand outside the quotes so that zsh expands them into one spec for each name.
      // An option with a file value comes out as '(-x --long)'{-x,--long=}'[help]:message:_files'.
      line += "{" + short_name(entry) + "," + long_name(entry) + equals + "}'";
    } else {
      // The quote opened here, like the one after the braces above, stays open through the
      // description and value and is closed when the line is added to `out`.
      line += "'" + long_name(entry) + equals;
    }
    line += "[" + zsh_description(entry.help) + "]";
    if (takes_value(entry)) {
      line += ":" + posix_quoted(value_message(entry));
      if (completes_files(entry)) line += ":_files";
      if (has_choices(entry)) line += ":(" + posix_quoted(choice_words(entry)) + ")";
    }
    out += line + "' \\\n";
  }
  // The input prefix is the first positional argument. This line comes last and has no backslash,
  // which ends the command.
  out += "  '1:directory and file-name prefix:_files'\n";
  return out;
}

// Text inside fish's single quotes, where '\' escapes a quote and itself.
std::string fish_quoted(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string fish_completion() {
  std::string out =
      "# Fish completion for trellisan(1), made from its option table by the\n"
      "# build. The input prefix completes as a file name, as fish does by\n"
      "# default.\n";
  // Each option becomes a complete command of its own. -r demands a value and -F offers files for
  // it; -x demands a value and suppresses files, with -a listing the choices. A plain switch gets
  // none of these.
  for (const OptionEntry& entry : option_table()) {
    out += "complete -c trellisan";
    if (has_letter(entry)) out += " -s " + std::string(1, static_cast<char>(entry.key));
    // Fish adds the dashes itself, so the bare letter and name are given rather than short_name()
    // and long_name().
    out += std::string(" -l ") + entry.long_name;
    if (completes_files(entry)) {
      out += " -r -F";
    } else if (has_choices(entry)) {
      out += " -x -a '" + fish_quoted(choice_words(entry)) + "'";
    } else if (takes_value(entry)) {
      out += " -x";
    }
    out += " -d '" + fish_quoted(entry.help) + "'\n";
  }
  return out;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  // Closing before the test flushes the buffer, so a write that fails late, as on a full disk, is
  // still reported. A failed open also ends here, since the stream stays in a failed state.
  file.close();
  if (file) return true;
  std::cerr << "make_completions: cannot write " << path << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_completions DIR\n";
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  // The first failure stops the rest, but files already written stay. The directory must exist, as
  // opening a stream does not create it. The exit status is 1 for a failed write and 2 for wrong
  // usage.
  const bool written = write_file(dir + "trellisan.bash", bash_completion()) &&
                       write_file(dir + "_trellisan", zsh_completion()) &&
                       write_file(dir + "trellisan.fish", fish_completion());
  return written ? 0 : 1;
}
