// A mount namespace of the calling process's own, every mount in it private:
// what a test mounts there is seen by nobody else and goes with the
// namespace's last process. Root only.
#pragma once

#include <string>

// Moves the calling process (it should have no other threads) into a new
// mount namespace and makes every mount in it private. When the process's
// root is not the root of a mount (a chroot into a folder), the mount that
// holds that folder cannot be named from inside it, so the process walks up
// to the namespace's own root, makes everything below it private there and
// comes back to the root and the working folder it had. False, with the
// reason in *why, when the machine refuses (not root, no namespaces).
bool EnterPrivateMounts(std::string *why);
