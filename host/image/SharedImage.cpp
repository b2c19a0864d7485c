/*
 * Keeps one image in several representations: a map from each representation's dynamic type to the
 * image, plus a flag saying whether it is current, all guarded by one mutex. The memory copy is
 * the hub. ensureMem downloads it from a current representation or allocates deferred pixels, and
 * sharedImageImpl converts other kinds from it on demand. After writing a representation, setDirty
 * marks it as the only current one, and assign replaces them all.
 */
#include "SharedImage.h"

#include <stdexcept>

namespace Valdoran {
namespace {

// All memory images share this one key whatever their TypedImage type, which is why the
// constructors and assign test for MemImage before choosing a key.
std::type_index const kMemKind(typeid(MemImage));

}  // namespace

SharedImage::SharedImage(ImageDescriptor const& descriptor) : SharedImage(MemImage::create(descriptor)) {}

SharedImage::SharedImage(std::unique_ptr<MemImage> memory) : SharedImage(std::shared_ptr<MemImage>(std::move(memory))) {}

SharedImage::SharedImage(std::shared_ptr<MemImage> memory) {
  if (!memory) throw std::invalid_argument("SharedImage needs an image");
  m_representations[kMemKind] = {std::move(memory), true};
}

SharedImage::SharedImage(std::shared_ptr<Image> representation) {
  if (!representation) throw std::invalid_argument("SharedImage needs an image");
  if (auto memory = std::dynamic_pointer_cast<MemImage>(representation))
    m_representations[kMemKind] = {memory, true};
  else {
    std::type_index const kind(typeid(*representation));
    m_representations[kind] = {std::move(representation), true};
  }
}

// Holds only the descriptor; ensureMem allocates the zeroed pixels when they are first needed.
SharedImage::SharedImage(ImageDescriptor const& descriptor, Deferred) : m_deferredDescriptor(descriptor) {}

SharedImage::~SharedImage() = default;

std::unique_ptr<SharedImage> SharedImage::clone(int options) const {
  std::unique_ptr<SharedImage> copy;
  if (options & AttributesOnly) {
    // No pixels yet: callers replace the content right away, so memory is
    // only allocated if somebody reads the copy before that.
    copy.reset(new SharedImage(descriptor(), Deferred{}));
  } else {
    auto memory = ensureMem();
    if (!memory) throw std::runtime_error("SharedImage::clone: the image has no content that can be copied");
    copy = std::make_unique<SharedImage>(memory->clone());
  }
  copy->m_mask = m_mask;
  copy->m_modality = m_modality;
  copy->m_matrix = m_matrix;
  return copy;
}

// Called with the mutex held. Prefers the memory copy, otherwise takes the first current entry in
// map order.
SharedImage::Representation const* SharedImage::anyCurrent() const {
  auto mem = m_representations.find(kMemKind);
  if (mem != m_representations.end() && mem->second.current) return &mem->second;
  for (auto const& [kind, r] : m_representations)
    if (r.current) return &r;
  return nullptr;
}

ImageDescriptor SharedImage::descriptor() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto const* r = anyCurrent();
  if (r) return r->image->descriptor();
  return m_deferredDescriptor.value_or(ImageDescriptor());
}

std::shared_ptr<MemImage> SharedImage::ensureMem() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto& mem = m_representations[kMemKind];
  if (mem.image && mem.current) return std::static_pointer_cast<MemImage>(mem.image);
  // Downloading keeps the source representation current too, so both count as up to date
  // afterwards. The download runs under the mutex, so other readers wait for it.
  for (auto const& [kind, r] : m_representations) {
    if (kind != kMemKind && r.current) {
      auto downloaded = r.image->toMem();
      if (!downloaded) return nullptr;
      mem = {downloaded, true};
      return downloaded;
    }
  }
  // Only a copy made with AttributesOnly reaches here with a pending descriptor; once the pixels
  // are allocated the descriptor is dropped, so descriptor() reads it from the image.
  if (!mem.image && m_deferredDescriptor) {
    mem = {std::shared_ptr<MemImage>(MemImage::create(*m_deferredDescriptor)), true};
    m_deferredDescriptor.reset();
  }
  return std::static_pointer_cast<MemImage>(mem.image);
}

MemImage* SharedImage::mem() { return ensureMem().get(); }
MemImage const* SharedImage::mem() const { return ensureMem().get(); }
std::shared_ptr<MemImage> SharedImage::sharedMem() { return ensureMem(); }
std::shared_ptr<MemImage const> SharedImage::sharedMem() const { return ensureMem(); }

void SharedImage::setDirtyMem() { setDirty(kMemKind); }

void SharedImage::setDirty(std::type_index kind) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Every entry is marked stale except the named kind, which stays current only if it has an
  // image; naming a kind with no entry leaves none current.
  for (auto& [k, r] : m_representations) r.current = (k == kind) && r.image;
}

std::shared_ptr<Image> SharedImage::current(std::type_index kind) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_representations.find(kind);
  return it != m_representations.end() && it->second.current ? it->second.image : nullptr;
}

std::shared_ptr<Image> SharedImage::sharedImageImpl(std::type_index kind, Converter const& converter) const {
  // The conversion runs outside the mutex, so a slow converter does not block other readers.
  if (kind == kMemKind) return ensureMem();
  if (auto existing = current(kind)) return existing;
  auto memory = ensureMem();
  if (!memory) return nullptr;
  auto converted = converter(*memory);
  if (!converted) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto& r = m_representations[kind];
  // Another thread may have converted meanwhile; keep the first one.
  if (!(r.image && r.current)) r = {converted, true};
  return r.image;
}

void SharedImage::assign(std::shared_ptr<Image> representation) {
  if (!representation) throw std::invalid_argument("SharedImage::assign needs an image");
  // Memory images are routed to the other overload so that they land under kMemKind rather than
  // under their TypedImage type.
  if (auto memory = std::dynamic_pointer_cast<MemImage>(representation)) return assign(memory);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_representations.clear();
  m_deferredDescriptor.reset();
  std::type_index const kind(typeid(*representation));
  m_representations[kind] = {std::move(representation), true};
}

void SharedImage::assign(std::shared_ptr<MemImage> memory) {
  if (!memory) throw std::invalid_argument("SharedImage::assign needs an image");
  std::lock_guard<std::mutex> lock(m_mutex);
  m_representations.clear();
  m_deferredDescriptor.reset();
  m_representations[kMemKind] = {std::move(memory), true};
}

}  // namespace Valdoran
