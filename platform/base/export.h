#pragma once

// The one export macro of the platform's libraries. Everything is built with hidden
// visibility; what a library offers its users carries this mark. On ELF the same mark
// serves the library that defines a name and the code that uses it.
#define HOSTKIT_EXPORT __attribute__((visibility("default")))
