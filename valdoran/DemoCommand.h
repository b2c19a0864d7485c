#pragma once

#include "host/image/SharedImage.h"

#include <ostream>
#include <string>

namespace Valdoran {

/// `valdoran demo [--simus] [OUTPUT.png]`: live image formation on data the
/// system makes itself (the chain of `DemoChain`), written to files.
///
/// `FrameCount` frames leaving the chain are written as OUTPUT-001.png,
/// OUTPUT-002.png, ... (OUTPUT without its ".png"), the last one also as
/// OUTPUT, with a progress line per frame and the frame rate reached at the
/// end of the chain. Each file is written whole or not at all: a write that
/// fails ends the run with exit code 1, naming the file, and leaves the file
/// of an earlier run as it was. Only regular files are replaced: anything
/// else found at a name, before imaging or when the file is put in place,
/// is kept and ends the run the same way. A SIGINT or SIGTERM that ends the
/// run (by the signal, as its default action does) leaves no temporary file
/// in the output folder.
///
/// The plugins must be loaded before `run`.
class DemoCommand {
 public:
  static constexpr char const* DefaultOutputPath = "valdoran-demo.png";
  /// B-mode frames written.
  static constexpr int FrameCount = 8;
  /// Exit code when the user interrupted SIMUS (Ctrl-C): 128 + SIGINT, as a
  /// shell reports a program that SIGINT ended.
  static constexpr int InterruptedExitCode = 130;

  explicit DemoCommand(std::string outputPath = DefaultOutputPath, bool simus = false)
      : m_outputPath(std::move(outputPath)), m_simus(simus) {}

  /// Runs the demonstration; reports progress to `out` and problems to `err`.
  /// Returns the program's exit code (0 on success).
  int run(std::ostream& out, std::ostream& err) const;

  /// Whether every output image can be written, tried before anything is
  /// computed: the folder exists and takes new files, and each name (OUTPUT
  /// and every numbered frame) is free or a regular file that can be
  /// written. Anything else there (a link of any kind, a folder, a FIFO, a
  /// socket, a device) is refused, as writing would replace it. Reports to
  /// `err`, naming the file and what it is, when not. Nothing is opened or
  /// created at the names, and nothing is left behind by the check.
  bool canWriteOutput(std::ostream& err) const;

  /// The path of frame `frame` (from 1): OUTPUT with "-NNN" before ".png".
  std::string framePath(int frame) const;

 private:
  /// Writes the first slice as an 8-bit gray PNG (`DemoChain::grayImage`)
  /// through a temporary file beside `path`, renamed into place once every
  /// byte is written; false after reporting to `err`.
  bool writePng(SharedImage const& image, std::string const& path, std::ostream& err) const;

  std::string m_outputPath;
  bool m_simus = false;
};

}  // namespace Valdoran
