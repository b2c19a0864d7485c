// The C entry point through which the Python plugin creates the interpreter.

#include "EmbeddedPythonInterpreter.h"

#include <new>

extern "C" __attribute__((visibility("default"))) Valdoran::PythonInterpreter* createPythonInterpreter(
    char const* pythonLibraryPath, char const* pluginFolder, wchar_t const* pythonExecutable,
    char const* virtualEnvironment) {
  return new Valdoran::PythonEmbedding::EmbeddedPythonInterpreter(
      pythonLibraryPath ? pythonLibraryPath : "", pluginFolder ? pluginFolder : "",
      pythonExecutable ? pythonExecutable : L"", virtualEnvironment ? virtualEnvironment : "");
}
