#include "SyncObject.h"

#include "ContextManager.h"

namespace Valdoran::GL {

SyncObject::SyncObject() {
  m_sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glFlush();
}

SyncObject::~SyncObject() {
  if (!m_sync) return;
  // Fences belong to the share group: any context may delete one, and a
  // thread without a current context (one that drops a queued frame, say)
  // deletes it in its own.
  GLsync const sync = m_sync;
  ContextManager::get().runWithOpenGL([sync] { glDeleteSync(sync); });
}

void SyncObject::wait() const {
  if (m_sync) glWaitSync(m_sync, 0, GL_TIMEOUT_IGNORED);
}

bool SyncObject::clientWait(GLuint64 timeoutNanoseconds) const {
  if (!m_sync) return false;
  GLenum const status = glClientWaitSync(m_sync, GL_SYNC_FLUSH_COMMANDS_BIT, timeoutNanoseconds);
  return status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED;
}

}  // namespace Valdoran::GL
