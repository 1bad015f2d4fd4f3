// The tool's output file: written at a link's target, in place when it is
// a device or a FIFO, else through a temporary file beside it that becomes
// the output only when complete. SIGINT, SIGTERM and SIGHUP end the tool
// with one line and status 128 + N, and take the temporary file with them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>

// Installs the signal handlers; `name` starts the line they print.
void end_cleanly_on_signals(const char* name);

// `path` with its chain of symbolic links followed; false (errno ELOOP)
// for a loop.
bool link_target(const std::string& path, std::string& target);

class OutputFile {
 public:
  // Prepares the output at `path`: false with errno set when it cannot be
  // written (a folder, a folder that refuses the temporary file).
  bool open(const std::string& path);
  // Writes all of `bytes` and puts them in place; false with errno set.
  bool commit(const uint8_t* bytes, size_t size);
  // Removes the temporary file, if any.
  ~OutputFile();

 private:
  std::string target_;
  bool in_place_ = false;
};
