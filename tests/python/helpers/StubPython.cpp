// A stand-in for a Python shared library, for the start-up cases that need
// a particular version text or a missing version function.

#include <cstdlib>

#ifdef VALDORAN_STUB_HAS_VERSION
extern "C" __attribute__((visibility("default"))) char const* Py_GetVersion() {
  return std::getenv("STUB_PYTHON_VERSION");
}
#endif

extern "C" __attribute__((visibility("default"))) int valdoranStubPython() { return 1; }
