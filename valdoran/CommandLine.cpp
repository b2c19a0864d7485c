/*
 * Reads the arguments after the program's name against a fixed table of commands and options, and
 * builds every usage text from that same table. parse picks the command from the first argument;
 * readCommandArguments then answers a help request first, separates options from operands, and
 * passes each option to readOption. readOption finds the option's value and calls applyOption to
 * set a field, and checkOperands then counts the operands for the command. Each failure goes
 * through refuse, and reading stops at the first one.
 */
#include "CommandLine.h"

#include "host/core/String.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace Valdoran {

struct CommandLine::Option {
  // Matched exactly against the argument, or against its part before "=".
  char const* name;
  /// The value's name in the usage; null for an option without one.
  char const* value;
  /// What the value is, as the messages name it.
  char const* valueMeaning;
  char const* help;
};

struct CommandLine::Command {
  char const* name;
  std::vector<Option> options;
  /// The name of its operand in the usage; null for a command that takes none.
  char const* operand;
  // Changes only the usage, where the operand appears in brackets; the operand counts are checked
  // by command name in checkOperands.
  bool operandOptional;
  /// What it does, in lines of at most 68 characters.
  char const* summary;
};

namespace {

using Command = CommandLine::Command;

// Summaries and help texts break lines with '\n', and writeEntry indents each later line to the
// help column. commandUsage capitalises a summary's first character, so every summary must be
// non-empty.
Command const kCommands[] = {
    {"plugins", {}, nullptr, false, "load the plugins and list what each one registers"},
    {"run-script", {}, "FILE.py", false, "run a Python file in the Python plugin's interpreter"},
    {"demo",
     {{"--simus", nullptr, nullptr,
       "its echoes come from the SIMUS simulator (pymust in the Python\n"
       "environment), kept in a cache for the next runs"}},
     "OUTPUT.png",
     true,
     "image a simulated stream of a point-scatterer phantom live, writing\n"
     "numbered B-mode PNG frames beside OUTPUT (default ./valdoran-demo.png)\n"
     "and the last one at OUTPUT; with --simus its echoes come from SIMUS"},
    {"gui",
     {{"--simus", nullptr, nullptr, "its echoes come from the SIMUS simulator, as for demo"},
      {"--frames", "N", "a number of frames", "close the window after N frames shown (1 to 999999)"},
      {"--list-widgets", nullptr, nullptr,
       "print the window's named widgets and controllers with their places\n"
       "on the screen once the first frame is shown"}},
     nullptr,
     false,
     "the same live imaging in a window: the stream's and the processing's\n"
     "controllers beside the latest B-mode frame"},
};

constexpr char const* kHelpOption = "-h, --help";
// Help text starts at this column. With the two-space lead, a first part of up to 20 characters
// fits before it.
constexpr std::size_t kHelpColumn = 23;

Command const* findCommand(std::string const& name) {
  auto const found =
      std::find_if(std::begin(kCommands), std::end(kCommands), [&](Command const& c) { return name == c.name; });
  // An unknown name, or the empty m_command left by a refused or help-only line, finds nothing;
  // usage() relies on this.
  return found == std::end(kCommands) ? nullptr : found;
}

bool isHelp(std::string const& argument) { return argument == "-h" || argument == "--help"; }

/// Outside text as the messages show it: quoted, on one line, its control
/// characters escaped.
std::string quoted(std::string const& text) { return "\"" + String::printableLine(text, 200) + "\""; }

/// "--simus", "--frames N".
std::string spelled(CommandLine::Option const& option) {
  return option.value ? std::string(option.name) + " " + option.value : option.name;
}

/// "plugins", "demo [--simus] [OUTPUT.png]", ...; with `dashes`, the "[--]"
/// that may come before the operands.
std::string synopsis(Command const& command, bool dashes) {
  std::string line = command.name;
  for (auto const& option : command.options)
    line += " [" + spelled(option) + "]";
  if (command.operand) {
    // Only commandUsage asks for "[--]"; the program's usage lists plain synopses.
    line += dashes ? " [--] " : " ";
    line += command.operandOptional ? std::string("[") + command.operand + "]" : command.operand;
  }
  return line;
}

/// `text`'s lines, the first after `first` padded to the help column, the
/// others indented to it; a first part too long for the column goes on a
/// line of its own.
void writeEntry(std::ostream& out, std::string const& first, std::string const& text) {
  std::string const indent(kHelpColumn, ' ');
  out << "  " << first;
  // For example, "--frames N" (10 characters) gets 2 + 10 + 11 spaces and starts its help at
  // column 23. A 21-character first part goes on a line of its own.
  if (first.size() + 2 < kHelpColumn)
    out << std::string(kHelpColumn - 2 - first.size(), ' ');
  else
    out << "\n" << indent;
  std::istringstream lines(text);
  bool firstLine = true;
  for (std::string line; std::getline(lines, line); firstLine = false) out << (firstLine ? "" : indent) << line << "\n";
}

std::string programUsage() {
  std::ostringstream out;
  out << "usage: valdoran COMMAND [ARGUMENTS]\n"
         "commands:\n";
  for (auto const& command : kCommands) writeEntry(out, synopsis(command, false), command.summary);
  writeEntry(out, kHelpOption, "show this help; after a COMMAND, show that command's usage");
  return out.str();
}

std::string commandUsage(Command const& command) {
  std::ostringstream out;
  out << "usage: valdoran " << synopsis(command, true) << "\n";
  std::string summary = command.summary;
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  summary.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(summary.front())));
  out << summary << ".\n"
      << "options:\n";
  for (auto const& option : command.options)
    writeEntry(out, spelled(option), option.help);
  writeEntry(out, kHelpOption, "show this usage and do nothing else");
  if (command.operand)
    writeEntry(out, "--", std::string("take what follows as ") + command.operand +
                              ", even a name that\nbegins with \"-\"");
  return out.str();
}

}  // namespace

CommandLine CommandLine::parse(std::vector<std::string> const& arguments) {
  CommandLine line;
  if (arguments.empty()) {
    line.refuse("no command given");
    return line;
  }
  std::string const& name = arguments.front();
  // Help is checked before the command lookup, so a leading "-h" gives the program's usage and
  // leaves m_command empty.
  if (isHelp(name)) {
    line.m_action = Action::ShowUsage;
    return line;
  }
  Command const* command = findCommand(name);
  if (!command) {
    line.refuse("unknown command " + quoted(name));
    return line;
  }
  // m_command is set only for a known command, which lets usage() choose between the command's
  // usage and the program's.
  line.m_command = name;
  line.readCommandArguments(*command, {arguments.begin() + 1, arguments.end()});
  return line;
}

std::string CommandLine::usage() const {
  Command const* command = findCommand(m_command);
  return command ? commandUsage(*command) : programUsage();
}

void CommandLine::readCommandArguments(Command const& command, std::vector<std::string> const& arguments) {
  // A request for help is answered whatever else the line holds: it is how
  // a user finds out what a wrong line should have been.
  auto const options = std::find(arguments.begin(), arguments.end(), "--");
  // Only arguments before the first "--" can ask for help; after it, "-h" is an operand.
  if (std::any_of(arguments.begin(), options, isHelp)) {
    m_action = Action::ShowUsage;
    return;
  }
  // Only the first "--" switches modes; a later "--" is kept as an operand.
  bool onlyOperands = false;
  // An index loop, because readOption advances i past a value it takes from the next argument.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string const& argument = arguments[i];
    if (!onlyOperands && argument == "--") {
      onlyOperands = true;
    } else if (onlyOperands || argument.size() < 2 || argument.front() != '-') {
      // "-" alone is an operand, as it is for most programs.
      m_operands.push_back(argument);
    } else if (!readOption(command, arguments, i)) {
      // readOption has already refused, so the operands are left unchecked and the option's
      // problem is the one reported.
      return;
    }
  }
  checkOperands();
}

bool CommandLine::readOption(Command const& command, std::vector<std::string> const& arguments, std::size_t& index) {
  std::string const& argument = arguments[index];
  // Only an argument starting with "--" is split, at its first "=": "--frames=5" gives the name
  // "--frames" and the value "5". A single-dash argument keeps any "=" in its name and so matches
  // no option.
  std::size_t const equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
  std::string const name = argument.substr(0, equals);
  auto const option = std::find_if(command.options.begin(), command.options.end(),
                                   [&](Option const& o) { return name == o.name; });
  if (option == command.options.end()) {
    std::string problem = m_command + " does not take the option " + quoted(argument);
    if (command.operand)
      problem += std::string("; ") + command.operand + " goes after \"--\" when its name begins with \"-\"";
    refuse(problem);
    return false;
  }
  if (!option->value) {
    // A flag without "=" gets an empty value. "--simus=" is refused even though nothing follows
    // the "=", because the "=" is present.
    if (equals == std::string::npos) return applyOption(*option, {});
    refuse(name + " takes no value, not " + quoted(argument.substr(equals + 1)));
    return false;
  }
  // "--frames=" passes an empty value, which applyOption refuses.
  if (equals != std::string::npos) return applyOption(*option, argument.substr(equals + 1));
  if (index + 1 == arguments.size()) {
    refuse(name + " needs " + option->valueMeaning);
    return false;
  }
  // Takes the next argument whatever it is, even "--" or "-h"; for --frames a value that is not a
  // number is then refused.
  return applyOption(*option, arguments[++index]);
}

bool CommandLine::applyOption(Option const& option, std::string const& value) {
  std::string const name = option.name;
  if (name == "--simus") {
    m_simus = true;
  } else if (name == "--list-widgets") {
    m_listWidgets = true;
  } else if (name == "--frames") {
    // Allowing at most six digits keeps stoi within int range and the number at most 999999.
    // "000000" passes the digit test but fails the test against 1, and "0042" gives 42.
    bool const digits = !value.empty() && value.size() <= 6 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(value) < 1) {
      refuse(name + " needs " + option.valueMeaning + " from 1 to 999999, not " + quoted(value));
      return false;
    }
    m_frameLimit = std::stoi(value);
  }
  return true;
}

void CommandLine::checkOperands() {
  std::size_t const count = m_operands.size();
  // Each branch matches the operand given for that command in kCommands; demo's is optional, so it
  // takes zero or one.
  if (m_command == "plugins" && count != 0) {
    refuse("plugins takes no arguments");
  } else if (m_command == "run-script" && count != 1) {
    refuse("run-script takes one Python file, " + std::to_string(count) + " given");
  } else if (m_command == "demo" && count > 1) {
    refuse("demo takes at most one output file, " + std::to_string(count) + " given");
  } else if (m_command == "gui" && count != 0) {
    // Only the first operand is named in the message.
    refuse("gui does not take " + quoted(m_operands.front()));
  }
}

void CommandLine::refuse(std::string problem) {
  // Each path through parse refuses at most once, so the problem kept is the first one found.
  m_action = Action::Refuse;
  m_problem = std::move(problem);
}

}  // namespace Valdoran
