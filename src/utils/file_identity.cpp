/*
 * Turns what fstat (for an open descriptor) or stat (for a name) reports into a FileIdentity of
 * device, inode and a character-device flag; a failed call, and any call on Windows, gives
 * nothing.
 */
#include "utils/file_identity.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace utils {

#ifdef _WIN32

std::optional<FileIdentity> IdentityOf(int) { return std::nullopt; }
std::optional<FileIdentity> IdentityOf(const std::string&) { return std::nullopt; }

#else

namespace {
FileIdentity Identity(const struct stat& st) {
  // The flag takes no part in equality, which compares only device and inode.
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          S_ISCHR(st.st_mode)};
}
}  // namespace

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Identity(st);
}

std::optional<FileIdentity> IdentityOf(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  return Identity(st);
}

#endif

}  // namespace utils
