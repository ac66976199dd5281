#pragma once
// The number of files this process may hold open.

namespace platform {

// Raises the soft limit on open descriptors to the hard limit, the most the
// system allows this process without privileges. False when it cannot.
bool raiseDescriptorLimit();

}  // namespace platform
