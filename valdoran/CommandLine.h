#pragma once

#include <string>
#include <vector>

namespace Valdoran {

/// The command line of `valdoran`, read whole before anything runs, as
/// command-line programs read theirs: `-h` or `--help` anywhere after the
/// command asks for that command's usage and nothing else; an option the
/// command does not know refuses the whole line; after `--` every argument
/// is an operand, so that a file whose name begins with "-" can be named.
/// An option with a value takes it as the next argument or after "=".
class CommandLine {
 public:
  /// What the program does with the line.
  enum class Action {
    Run,        ///< runs `command()` with its options and operands
    ShowUsage,  ///< prints `usage()` on standard output and ends with exit code 0
    Refuse,     ///< prints `problem()` and `usage()` on standard error and ends with `UsageErrorCode`
  };

  /// Exit code of a command line that cannot be run as given.
  static constexpr int UsageErrorCode = 2;

  /// Reads the arguments after the program's name.
  static CommandLine parse(std::vector<std::string> const& arguments);

  Action action() const { return m_action; }
  /// The command; empty when none was given or it is not one of the program's.
  std::string const& command() const { return m_command; }
  /// What is wrong with the line, on one line, without the program's name.
  std::string const& problem() const { return m_problem; }
  /// The usage of the command, or the program's when no known command was given.
  std::string usage() const;

  std::vector<std::string> const& operands() const { return m_operands; }
  bool simus() const { return m_simus; }
  bool listWidgets() const { return m_listWidgets; }
  /// `--frames N`; 0 when not given.
  int frameLimit() const { return m_frameLimit; }

 /// A command and an option the program knows, with what its usage says of them.
  struct Command;
  struct Option;

 private:
  void readCommandArguments(Command const& command, std::vector<std::string> const& arguments);
  /// Reads the option at `arguments[index]`, and its value (advancing `index`
  /// past it when it is the next argument); false after refusing the line.
  bool readOption(Command const& command, std::vector<std::string> const& arguments, std::size_t& index);
  bool applyOption(Option const& option, std::string const& value);
  void checkOperands();
  void refuse(std::string problem);

  Action m_action = Action::Run;
  std::string m_command;
  std::string m_problem;
  std::vector<std::string> m_operands;
  bool m_simus = false;
  bool m_listWidgets = false;
  int m_frameLimit = 0;
};

}  // namespace Valdoran
