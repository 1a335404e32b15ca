#pragma once
// Which file a name or an open descriptor is, as the system knows it: its
// device and inode. Names cannot always tell two files apart or say that two
// are one (a bind mount, a path too long to resolve, a shell's redirection);
// the open files can.

#include <optional>
#include <string>

namespace utils {

struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool characterDevice = false;  // a terminal, /dev/null: many writers share it by design
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// Nothing when it cannot be told (a closed descriptor, a name that does not
// exist; always on Windows).
std::optional<FileIdentity> IdentityOf(int fd);
std::optional<FileIdentity> IdentityOf(const std::string& name);

}  // namespace utils
