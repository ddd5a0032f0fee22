/* Symbol visibility for the Vindrel library. The library is built with hidden
 * visibility; only what carries VINDREL_API is exported. */
#ifndef VINDREL_EXPORT_H
#define VINDREL_EXPORT_H

#if defined(_WIN32)
#if defined(VINDREL_BUILDING)
#define VINDREL_API __declspec(dllexport)
#else
#define VINDREL_API __declspec(dllimport)
#endif
#else
#define VINDREL_API __attribute__((visibility("default")))
#endif

#endif /* VINDREL_EXPORT_H */
