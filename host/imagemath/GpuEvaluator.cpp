/*
 * Runs an expression tree on the GPU when it can. accepts checks the global switch, a current GL
 * context, the node's device strategy, masks, leaf textures and the destination format. assign
 * then builds or reuses a compute program, binds the tree's values and the destination, and
 * dispatches one invocation per pixel. A false return tells the caller to evaluate on the CPU
 * instead. Compiled programs are cached per EGL context and source text.
 */
#include "GpuEvaluator.h"

#include "ArrayGlBase.h"
#include "ExprShader.h"

#include "imagemath/ExprInterface.h"
#include "imagemath/nodes/checkMasksPresent.h"

#include "host/core/Log.h"
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/gl/Program.h"
#include "host/image/SharedImage.h"

#include <epoxy/egl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace Valdoran::ImageMath::internal {
namespace {

// A process-wide switch, atomic so that setEnabled and CpuOnlyScope can run while other threads
// evaluate.
std::atomic<bool> g_enabled{true};

/// Programs by context and source text; a program's uniforms are its own,
/// so threads (each with its own context) never share one.
class ProgramCache {
 public:
  GL::Program* get(std::string const& source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The current context is part of the key because each program belongs to the context it was
    // built in.
    auto key = std::make_pair(eglGetCurrentContext(), source);
    if (auto it = m_programs.find(key); it != m_programs.end()) return it->second.get();
    // Sources differ only by tree shape and a few literals; keep the cache small.
    if (m_programs.size() >= kCapacity) m_programs.clear();
    auto program = GL::Program::createComputeFromSource(source);
    // A failed build is not cached, so the next call with the same source tries again.
    if (!program) return nullptr;
    return m_programs.emplace(std::move(key), std::move(program)).first->second.get();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_programs.clear();
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_programs.size();
  }

 private:
  static constexpr std::size_t kCapacity = 64;
  std::mutex m_mutex;
  std::map<std::pair<EGLContext, std::string>, std::unique_ptr<GL::Program>> m_programs;
};

ProgramCache& programs() {
  static ProgramCache cache;
  return cache;
}

/// True when every image leaf of the tree reads a shared image that a texture can hold.
bool leavesHaveTextures(GlExprInterface const& node) {
  // Image leaves end the recursion: they need a source image whose pixel type and channel count
  // GlImage supports.
  if (auto const* leaf = dynamic_cast<ArrayGlBase const*>(&node)) {
    auto const* image = leaf->glSourceImage();
    if (!image) return false;
    ImageDescriptor const d = image->descriptor();
    return GlImage::supports(d.pixelType(), d.channels());
  }
  for (auto const* child : node.children())
    if (!leavesHaveTextures(*child)) return false;
  return true;
}

bool accepts(SharedImage const& destination, GlExprInterface const& expression) {
  if (!g_enabled.load()) return false;
  if (!GL::ContextManager::get().hasCurrent()) return false;
  auto const* face = expression.exprInterface();
  if (!face || face->deviceStrategy() == DeviceStrategy::CpuOnly) return false;
  if (!allMasksPresent(expression) || !leavesHaveTextures(expression)) return false;
  ImageDescriptor const d = destination.descriptor();
  // An empty extent in any axis is rejected. The destination needs both a shader image format and
  // GlImage support.
  return d.width() > 0 && d.height() > 0 && d.slices() > 0 && ExprShader::supportsDestination(d) &&
         GlImage::supports(d.pixelType(), d.channels());
}

}  // namespace

bool GpuEvaluator::assign(SharedImage& destination, bool raw, GlExprInterface const& expression) {
  if (!accepts(destination, expression)) return false;
  ImageDescriptor const d = destination.descriptor();
  // Building the source runs the naming pass, which must happen before setArguments because
  // binding looks values up by the names it assigns.
  GL::Program* program = programs().get(ExprShader::source(expression, d, raw));
  if (!program) {
    VALDORAN_LOG(Log::Error, "ImageMath", "The expression shader could not be built; evaluating on the CPU");
    return false;
  }
  auto texture = destination.sharedCustomMutable<GlImage>();
  if (!texture) return false;

  program->enable();
  // The empty index list and prefix match those that ExprShader::source used, so the bound names
  // match the declared ones.
  expression.setArguments(*program, {}, "");
  program->setArgument("valdoranSize", Eigen::Vector3i(d.width(), d.height(), d.slices()));
  if (!raw) {
    program->setArgument("valdoranDestinationShift", d.shift());
    program->setArgument("valdoranDestinationScale", d.scale());
  }
  program->bindImage("valdoranDestination", *texture, GL_WRITE_ONLY);
  // Group counts round up: a width of 20 gives 3 groups covering 24 columns, and the shader's
  // bounds test skips the extra 4.
  program->dispatchCompute(static_cast<GLuint>((d.width() + 7) / 8), static_cast<GLuint>((d.height() + 7) / 8),
                           static_cast<GLuint>(d.slices()));
  // Without the barrier, later reads of the texture could miss the shader's image stores.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  program->unbindImages();
  program->disable();
  destination.setDirty<GlImage>();
  return true;
}

void GpuEvaluator::setEnabled(bool enabled) { g_enabled.store(enabled); }

bool GpuEvaluator::isEnabled() { return g_enabled.load(); }

// exchange disables the switch and keeps the prior value, so nested scopes restore correctly as
// they unwind.
GpuEvaluator::CpuOnlyScope::CpuOnlyScope() : m_previous(g_enabled.exchange(false)) {}

GpuEvaluator::CpuOnlyScope::~CpuOnlyScope() { g_enabled.store(m_previous); }

void GpuEvaluator::clearPrograms() { programs().clear(); }

std::size_t GpuEvaluator::cachedPrograms() { return programs().size(); }

}  // namespace Valdoran::ImageMath::internal
