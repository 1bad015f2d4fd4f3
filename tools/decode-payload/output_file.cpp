/*
 * Delivers a tool's result so that a regular file is replaced in one step or not at all.
 * OutputFile::open follows links and creates a temporary file beside the target; commit fills it
 * and renames it over the target, while other nodes are written directly. The temporary name and
 * its flag are file-wide state shared with the signal handler, so only one OutputFile can be in
 * use at a time. end_cleanly_on_signals has to run before open for an interrupted run to remove
 * the temporary file.
 */
#include "tools/decode-payload/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Links followed before a path is called a loop, as the kernel does.
constexpr int LINK_LIMIT = 40;

const char* tool_name = "";
// The temporary file's name while it exists; read by the signal handler.
char temporary[PATH_MAX + 8];
volatile sig_atomic_t temporary_exists = 0;

const char* signal_name(int signum) {
  switch (signum) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

void put(const char* text) {
  const ssize_t n = write(STDERR_FILENO, text, strlen(text));
  (void)n;
}

// Can interrupt the tool at almost any point, even inside malloc or stdio, so it keeps to calls
// such as unlink, write and _exit. SIGINT is 2 and gives status 130.
void on_signal(int signum) {
  if (temporary_exists) unlink(temporary);
  put(tool_name);
  put(": interrupted by ");
  put(signal_name(signum));
  put("\n");
  _exit(128 + signum);
}

// Keeps the signals off while the temporary file and its flag change together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : SIGNALS) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  // Restores the earlier mask instead of unblocking, so signals that were already blocked stay so.
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

bool write_all(int fd, const uint8_t* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return sets no errno, and the caller prints errno.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void end_cleanly_on_signals(const char* name) {
  tool_name = name;
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Blocks the other handled signals while one is handled, so that their lines cannot mix.
  for (int s : SIGNALS) sigaddset(&action.sa_mask, s);
  for (int s : SIGNALS) sigaction(s, &action, nullptr);
}

bool link_target(const std::string& path, std::string& target) {
  target = path;
  for (int i = 0; i < LINK_LIMIT; ++i) {
    struct stat info;
    // A name that does not exist yet is a valid target: the output will be created there.
    if (lstat(target.c_str(), &info) != 0) return errno != ELOOP;
    if (!S_ISLNK(info.st_mode)) return true;
    char link[PATH_MAX];
    const ssize_t n = readlink(target.c_str(), link, sizeof(link) - 1);
    if (n < 0) return true;
    link[n] = '\0';
    const size_t slash = target.rfind('/');
    // A relative link counts from the folder that holds it: "out/a" linking to "b" becomes
    // "out/b".
    target = link[0] == '/' || slash == std::string::npos
                 ? std::string(link)
                 : target.substr(0, slash + 1) + link;
  }
  errno = ELOOP;
  return false;
}

bool OutputFile::open(const std::string& path) {
  if (!link_target(path, target_)) return false;
  struct stat info;
  if (stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      return false;
    }
    in_place_ = true;
    return true;
  }
  const std::string name = target_ + ".XXXXXX";
  if (name.size() >= sizeof(temporary)) {
    errno = ENAMETOOLONG;
    return false;
  }
  SignalsHeld held;
  memcpy(temporary, name.c_str(), name.size() + 1);
  // mkstemp replaces the X's in the buffer itself, so the handler then finds the real name there.
  const int fd = mkstemp(temporary);
  if (fd < 0) return false;
  temporary_exists = 1;
  close(fd);
  return true;
}

bool OutputFile::commit(const uint8_t* bytes, size_t size) {
  if (in_place_) {
    // No O_CREAT or O_TRUNC: the node is written as it is.
    const int fd = ::open(target_.c_str(), O_WRONLY);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes, size);
    int saved = errno;
    if (close(fd) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    errno = saved;
    return ok;
  }
  const int fd = ::open(temporary, O_WRONLY);
  if (fd < 0) return false;
  // umask can only be read by setting it, so it is put back at once. mkstemp made the file 0600; a
  // mask of 022 turns it into the usual 0644.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes, size);
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) {
    SignalsHeld held;
    ok = rename(temporary, target_.c_str()) == 0;
    saved = errno;
    // The temporary name is gone now, so nothing may unlink it later. After a failed rename the
    // flag stays set and the destructor removes the file.
    if (ok) temporary_exists = 0;
  }
  errno = saved;
  return ok;
}

OutputFile::~OutputFile() {
  SignalsHeld held;
  if (temporary_exists) unlink(temporary);
  temporary_exists = 0;
}
