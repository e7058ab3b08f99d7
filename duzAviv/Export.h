#pragma once

// The classes the library exports, whole.
#if defined(_WIN32)
#  if defined(DUZAVIV_BUILDING_LIBRARY)
#    define DUZAVIV_API __declspec(dllexport)
#  else
#    define DUZAVIV_API __declspec(dllimport)
#  endif
#else
#  define DUZAVIV_API __attribute__((visibility("default")))
#endif
