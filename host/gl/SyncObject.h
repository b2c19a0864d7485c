#pragma once

#include <epoxy/gl.h>

namespace Valdoran::GL {

/// A fence placed in the command stream of the current context; another
/// context of the share group waits for it to know that the commands before
/// it (writes to shared textures, say) are done.
class SyncObject {
 public:
  /// Places the fence and flushes, so that other contexts can wait for it.
  SyncObject();
  ~SyncObject();
  SyncObject(SyncObject const&) = delete;
  SyncObject& operator=(SyncObject const&) = delete;

  /// Makes the current context wait for the fence before its later commands.
  void wait() const;
  /// Blocks the calling thread until the fence is signalled or
  /// `timeoutNanoseconds` passed; true when signalled.
  bool clientWait(GLuint64 timeoutNanoseconds) const;

 private:
  GLsync m_sync = nullptr;
};

}  // namespace Valdoran::GL
