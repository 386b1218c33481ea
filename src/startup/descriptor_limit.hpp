#pragma once

namespace quernix::startup {

// Raises the soft limit of open file descriptors to the hard limit, so that many
// connections can be open at once. Failure leaves the limit as it was.
void raise_descriptor_limit();

}  // namespace quernix::startup
