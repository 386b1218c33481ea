#pragma once

// Whether the Linux forms of the platform functions are built: on Linux, unless the build
// forces the POSIX fallbacks (QUERNIX_PORTABLE_FALLBACKS) so that they run and are tested here.
// Read by the sources of this module only.
#if defined(__linux__) && !defined(QUERNIX_PORTABLE_FALLBACKS)
#define QUERNIX_LINUX_FORMS 1
#else
#define QUERNIX_LINUX_FORMS 0
#endif
