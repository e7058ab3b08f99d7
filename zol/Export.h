#pragma once

// Symbols of the shared library that its users may call.
#if defined(_WIN32)
#  if defined(DUZAVIV_BUILDING_LIBRARY)
#    define ZOL_API __declspec(dllexport)
#  else
#    define ZOL_API __declspec(dllimport)
#  endif
#else
#  define ZOL_API __attribute__((visibility("default")))
#endif
