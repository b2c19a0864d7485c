#include "TemporaryFile.h"

#include "Filesystem.h"
#include "Path.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace Valdoran::Filesystem {

/// One registered file. Its word packs the process that registered it and
/// a state; the other fields are written by the owner only while it holds
/// the slot, and read by a termination only once it has claimed it.
struct TemporaryFileSlot {
  std::atomic<std::uint64_t> word{0};
  int folder = -1;
  dev_t device = 0;
  ino_t inode = 0;
  char name[NAME_MAX + 1] = {};
};

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "a signal handler reads the slots' words");

enum State : std::uint64_t {
  /// Unused.
  Free,
  /// Its owner is making the file or moving it: a termination waits.
  Held,
  /// The file is there for a termination to claim.
  Ready,
  /// A termination is removing the file.
  Claimed,
  /// A termination removed it; the slot stays so.
  Removed,
};

std::uint64_t slotWord(pid_t process, State state) { return static_cast<std::uint64_t>(process) << 8 | state; }
pid_t processOf(std::uint64_t word) { return static_cast<pid_t>(word >> 8); }
State stateOf(std::uint64_t word) { return static_cast<State>(word & 0xff); }

/// Set by the first termination before it walks the slots: from then on no
/// slot is taken, so that a file made by another thread meanwhile cannot
/// appear behind the walk. The slots' words, the blocks' links and this
/// flag are used sequentially consistent where the two sides meet: a thread
/// that takes a slot and then finds no termination begun has its slot seen
/// by the walk.
std::atomic<bool> terminating{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

/// Slots come in blocks (`entries`, not `slots`: Qt defines that word as a
/// macro) that are never freed: a termination may walk them
/// at any moment.
struct Block {
  TemporaryFileSlot entries[64];
  std::atomic<Block*> next{nullptr};
};
Block firstBlock;

/// Fresh names tried before giving up: each is random, so a clash means
/// that somebody is filling the folder on purpose.
constexpr int kNameAttempts = 100;

constexpr int kTerminations[] = {SIGINT, SIGTERM};

sigset_t terminations() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kTerminations) sigaddset(&set, signal);
  return set;
}

/// SIGINT and SIGTERM blocked in the calling thread while it lives.
class TerminationsBlocked {
 public:
  TerminationsBlocked() {
    sigset_t const blocked = terminations();
    pthread_sigmask(SIG_BLOCK, &blocked, &m_previous);
  }
  ~TerminationsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  TerminationsBlocked(TerminationsBlocked const&) = delete;
  TerminationsBlocked& operator=(TerminationsBlocked const&) = delete;

 private:
  sigset_t m_previous{};
};

/// Removes the file of `slot` when `self` registered it and its name still
/// holds it; waits while its owner (or a termination in another thread)
/// has it. Only async-signal-safe calls.
void removeAtTermination(TemporaryFileSlot& slot, pid_t self) {
  std::uint64_t word = slot.word.load(std::memory_order_seq_cst);
  while (true) {
    State const state = stateOf(word);
    if (state == Free || state == Removed || processOf(word) != self) return;
    if (state == Ready) {
      if (slot.word.compare_exchange_weak(word, slotWord(self, Claimed), std::memory_order_acquire)) break;
      continue;
    }
    timespec const moment{0, 100000};
    nanosleep(&moment, nullptr);
    word = slot.word.load(std::memory_order_acquire);
  }
  struct stat info {};
  if (fstatat(slot.folder, slot.name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == slot.device &&
      info.st_ino == slot.inode)
    unlinkat(slot.folder, slot.name, 0);
  slot.word.store(slotWord(self, Removed), std::memory_order_release);
}

/// Removes every file this process registered, and keeps any from being
/// registered afterwards. Only async-signal-safe calls.
void removeAllAtTermination() {
  pid_t const self = getpid();
  terminating.store(true, std::memory_order_seq_cst);
  for (Block* block = &firstBlock; block; block = block->next.load(std::memory_order_seq_cst))
    for (TemporaryFileSlot& slot : block->entries) removeAtTermination(slot, self);
}

void onTermination(int signal) {
  removeAllAtTermination();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  // Blocked while the handler runs: it ends the process as soon as the
  // handler returns, as it would have without it.
  raise(signal);
}

bool hasHandler(struct sigaction const& action, void (*handler)(int)) {
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == handler;
}

/// Whether a program asked for removal on termination, and how many files
/// are registered; both under `registrationMutex`.
std::mutex registrationMutex;
bool removalAsked = false;
int registered = 0;

/// Gives SIGINT and SIGTERM the handler `to` where they have `from`.
void switchActions(void (*from)(int), void (*to)(int)) {
  for (int signal : kTerminations) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || !hasHandler(current, from)) continue;
    struct sigaction action {};
    action.sa_handler = to;
    action.sa_mask = terminations();
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

void enter() {
  std::lock_guard const lock(registrationMutex);
  if (registered++ == 0 && removalAsked) switchActions(SIG_DFL, onTermination);
}

void leave() {
  std::lock_guard const lock(registrationMutex);
  if (--registered == 0 && removalAsked) switchActions(onTermination, SIG_DFL);
}

/// A free slot, held by `self`; called with the terminations blocked.
TemporaryFileSlot& reserve(pid_t self) {
  for (Block* block = &firstBlock;;) {
    for (TemporaryFileSlot& slot : block->entries) {
      std::uint64_t word = slot.word.load(std::memory_order_relaxed);
      if (stateOf(word) == Free &&
          slot.word.compare_exchange_strong(word, slotWord(self, Held), std::memory_order_seq_cst))
        return slot;
    }
    Block* next = block->next.load(std::memory_order_acquire);
    if (!next) {
      auto* added = new Block;
      if (block->next.compare_exchange_strong(next, added, std::memory_order_seq_cst))
        next = added;
      else
        delete added;
    }
    block = next;
  }
}

/// A slot held by `self` for a new file, or none once a termination has
/// begun (which ends the process); called with the terminations blocked.
TemporaryFileSlot* reserveUnlessTerminating(pid_t self) {
  TemporaryFileSlot& slot = reserve(self);
  if (!terminating.load(std::memory_order_seq_cst)) return &slot;
  slot.word.store(slotWord(0, Free), std::memory_order_release);
  return nullptr;
}

}  // namespace

void TemporaryFile::removeOnTermination() {
  std::lock_guard const lock(registrationMutex);
  removalAsked = true;
  if (registered > 0) switchActions(SIG_DFL, onTermination);
}

void TemporaryFile::removeAllBeforeExit() { removeAllAtTermination(); }

TemporaryFile::TemporaryFile(int folder, std::string const& pattern, mode_t permissions) : m_process(getpid()) {
  m_folder = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (m_folder < 0) {
    m_error = errno;
    return;
  }
  enter();
  m_error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && m_error == EEXIST; ++attempt) {
    std::string const name = randomPath(Path(pattern)).string();
    m_error = name.size() > NAME_MAX ? ENAMETOOLONG : create(name, permissions);
  }
  if (m_error != 0) leave();
}

int TemporaryFile::create(std::string const& name, mode_t permissions) {
  // The file and its registration appear together for a termination: it
  // waits while the slot is held, and none comes in this thread meanwhile.
  TerminationsBlocked const blocked;
  TemporaryFileSlot* const reserved = reserveUnlessTerminating(m_process);
  if (!reserved) return EINTR;
  TemporaryFileSlot& slot = *reserved;
  slot.folder = m_folder;
  std::memcpy(slot.name, name.c_str(), name.size() + 1);
  // O_EXCL with O_NOFOLLOW: an existing entry of the name, a link included,
  // makes it pick another name, never write through it.
  int const fd = openat(m_folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
  int code = fd < 0 ? errno : 0;
  // A second descriptor keeps the file's inode from being reused while it
  // is registered, even once it is removed or the first one is closed: its
  // device and inode name this file and nothing made later.
  int const pin = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  struct stat info {};
  if (fd >= 0 && (pin < 0 || fstat(fd, &info) != 0)) {
    code = errno;
    unlinkat(m_folder, name.c_str(), 0);
    ::close(fd);
    if (pin >= 0) ::close(pin);
  }
  if (code != 0) {
    slot.word.store(slotWord(0, Free), std::memory_order_release);
    return code;
  }
  slot.device = info.st_dev;
  slot.inode = info.st_ino;
  slot.word.store(slotWord(m_process, Ready), std::memory_order_release);
  m_slot = &slot;
  m_fd = fd;
  m_pin = pin;
  m_name = name;
  return 0;
}

TemporaryFile::~TemporaryFile() {
  close();
  // A child forked meanwhile holds a copy of this object, not the file.
  if (m_slot && inOwnProcess() && isAt(m_name.c_str())) unlinkat(m_folder, m_name.c_str(), 0);
  forget();
  if (m_folder >= 0 && !m_taken) ::close(m_folder);
}

bool TemporaryFile::write(void const* data, std::size_t size) {
  auto const* bytes = static_cast<char const*>(data);
  while (size > 0) {
    ssize_t const n = ::write(m_fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool TemporaryFile::close() {
  if (m_fd < 0) return true;
  int const fd = m_fd;
  m_fd = -1;
  return ::close(fd) == 0;
}

bool TemporaryFile::isAt(char const* entry) const {
  if (!m_slot) return false;
  struct stat info {};
  return fstatat(m_folder, entry, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == m_slot->device &&
         info.st_ino == m_slot->inode;
}

bool TemporaryFile::hold() {
  if (!m_slot) return false;
  sigset_t const blocked = terminations();
  pthread_sigmask(SIG_BLOCK, &blocked, &m_mask);
  std::uint64_t ready = slotWord(m_process, Ready);
  if (m_slot->word.compare_exchange_strong(ready, slotWord(m_process, Held), std::memory_order_acquire)) return true;
  pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
  return false;
}

void TemporaryFile::unhold() {
  m_slot->word.store(slotWord(m_process, Ready), std::memory_order_release);
  pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
}

bool TemporaryFile::inOwnProcess() const { return getpid() == m_process; }

void TemporaryFile::forget() {
  if (!m_slot) return;
  if (!inOwnProcess()) {
    // The slot and the registration count are the parent's, copied at the
    // fork: another of its threads may have held the registration lock
    // then, and nothing in this process would ever release it. The child
    // only lets go of its copy of the descriptor that pins the file.
    m_slot = nullptr;
    ::close(m_pin);
    m_pin = -1;
    return;
  }
  std::uint64_t ready = slotWord(m_process, Ready);
  // A termination that has it ends the process; the folder stays open for it.
  m_taken = !m_slot->word.compare_exchange_strong(ready, slotWord(0, Free), std::memory_order_release);
  m_slot = nullptr;
  if (!m_taken) ::close(m_pin);
  m_pin = -1;
  leave();
}

}  // namespace Valdoran::Filesystem
