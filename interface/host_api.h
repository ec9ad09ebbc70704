// What the module calls of the host, and the one function the host calls.
//
// The host owns every array; the module reaches them only through these
// operations. zntErrMsgIdAndTxt reports an error to the host's user and does
// not return: the host leaves the call of zntFunction from there (our own
// host throws an exception of its own). Nothing on that path may be noexcept.
//
// QUORB_EXPORT and QUORB_IMPORT are set by the build files for the platform:
// default visibility on Linux, dllexport/dllimport on Windows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef QUORB_EXPORT
#define QUORB_EXPORT
#endif
#ifndef QUORB_IMPORT
#define QUORB_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostArray HostArray;

QUORB_EXPORT void zntFunction(int32_t outputCount, HostArray* outputs[],
                              int32_t inputCount, const HostArray* inputs[]);

// libzn: the host's array library. The names are the host's own.
// NOLINTBEGIN(readability-identifier-naming)
QUORB_IMPORT const int32_t* znGetDimensions_700(const HostArray* array);
QUORB_IMPORT int32_t znGetNumberOfDimensions_700(const HostArray* array);
QUORB_IMPORT bool znIsUint8(const HostArray* array);
QUORB_IMPORT bool znIsDouble(const HostArray* array);
QUORB_IMPORT bool znIsEmpty(const HostArray* array);
QUORB_IMPORT bool znIsChar(const HostArray* array);
QUORB_IMPORT void* znGetData(const HostArray* array);
QUORB_IMPORT double* znGetPr(const HostArray* array);
QUORB_IMPORT size_t znGetM(const HostArray* array);  // first dimension
QUORB_IMPORT size_t znGetN(const HostArray* array);  // product of the others
// Copies the characters and a zero byte, within length; 0 when all fit.
QUORB_IMPORT int32_t znGetString_700(const HostArray* array, char* buffer,
                                     int32_t length);
QUORB_IMPORT void* znCalloc(size_t count, size_t size);
QUORB_IMPORT void znFree(void* memory);
// NOLINTEND(readability-identifier-naming)

// libznt: the host's extension library.
#if defined(__GNUC__)
__attribute__((noreturn))
#elif defined(_MSC_VER)
__declspec(noreturn)
#endif
QUORB_IMPORT void
zntErrMsgIdAndTxt(const char* identifier, const char* message, ...);

#ifdef __cplusplus
}
#endif
