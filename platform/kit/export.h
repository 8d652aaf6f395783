/*
 * Gives symbols marked HOSTKIT_EXPORT default visibility, with or without HOSTKIT_BUILD.
 */
#pragma once

#if defined(HOSTKIT_BUILD)
#define HOSTKIT_EXPORT __attribute__((visibility("default")))
#else
#define HOSTKIT_EXPORT __attribute__((visibility("default")))
#endif
