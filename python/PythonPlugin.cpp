#include "PythonPlugin.h"

namespace Valdoran {
namespace {

char const* const kPluginId = "Valdoran.Python";

}  // namespace

PythonPlugin::PythonPlugin() = default;
PythonPlugin::~PythonPlugin() = default;

char const* PythonPlugin::id() { return kPluginId; }

std::string PythonPlugin::description() const { return "Python integration"; }

int PythonPlugin::init() { return 0; }

}  // namespace Valdoran
