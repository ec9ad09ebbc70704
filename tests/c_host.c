/* A host in plain C, for checking quorb.so on another system: it exports
 * the host operations from its executable (link with -rdynamic), loads the
 * module by the path it is given, writes a two-frame animation with it, and
 * makes one call that fails, whose error call leaves by longjmp.
 *   cc -std=c99 -rdynamic c_host.c -ldl -o c_host && ./c_host quorb.so out.gif
 * Prints the file's size and the error's identifier; exits 0 when the file
 * starts with "GIF89a" and ends with the trailer and the error is
 * badFilename. */
#include <dlfcn.h>
#include <setjmp.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef enum { kUint8, kDouble, kChar } Type;
typedef struct HostArray {
  Type type;
  int32_t rank;
  int32_t dims[4];
  void* data;
} HostArray;

/* Only the first rank dimensions count, so the zeros that fill dims for a matrix don't matter. The
   image has 8 * 4 * 1 * 2 = 64 elements; a zero among the used dimensions gives 0. */
static size_t elements(const HostArray* a) {
  size_t n = 1;
  for (int32_t i = 0; i < a->rank; ++i) n *= (size_t)a->dims[i];
  return n;
}

const int32_t* znGetDimensions_700(const HostArray* a) { return a->dims; }
int32_t znGetNumberOfDimensions_700(const HostArray* a) { return a->rank; }
bool znIsUint8(const HostArray* a) { return a->type == kUint8; }
bool znIsDouble(const HostArray* a) { return a->type == kDouble; }
bool znIsEmpty(const HostArray* a) { return elements(a) == 0; }
bool znIsChar(const HostArray* a) { return a->type == kChar; }
void* znGetData(const HostArray* a) { return a->data; }
double* znGetPr(const HostArray* a) { return (double*)a->data; }
size_t znGetM(const HostArray* a) { return (size_t)a->dims[0]; }
/* The columns are all dimensions after the first taken together: 64 / 8 = 8 for the image. The
   test for zero rows avoids a division by zero. */
size_t znGetN(const HostArray* a) {
  return a->dims[0] == 0 ? 0 : elements(a) / (size_t)a->dims[0];
}
/* Returns 0 when the whole text fits and 1 when it was cut or the buffer has no room. Ten
   characters into 8 bytes copy 7 and a zero. The array's text isn't terminated itself, so its
   length comes from the dimensions. */
int32_t znGetString_700(const HostArray* a, char* buffer, int32_t length) {
  size_t n = elements(a);
  if (length <= 0) return 1;
  if (n > (size_t)length - 1) n = (size_t)length - 1;
  memcpy(buffer, a->data, n);
  buffer[n] = '\0';
  return n == elements(a) ? 0 : 1;
}
void* znCalloc(size_t count, size_t size) { return calloc(count, size); }
void znFree(void* memory) { free(memory); }

static jmp_buf errorJump;
static char errorIdentifier[128];
/* The module doesn't get control back from this call. The identifier is copied before the jump,
   and errorJump must have been set by a setjmp in a function that is still running. */
void zntErrMsgIdAndTxt(const char* identifier, const char* message, ...) {
  (void)message;
  snprintf(errorIdentifier, sizeof errorIdentifier, "%s", identifier);
  longjmp(errorJump, 1);
}

typedef void (*ZntFunction)(int32_t, HostArray**, int32_t, const HostArray**);

/* The array points at the caller's variable, which has to outlive it. Several inputs in main share
   zero this way. */
static HostArray scalar(double* value) {
  HostArray a = {kDouble, 2, {1, 1, 0, 0}, value};
  return a;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: c_host MODULE OUT.gif\n");
    return 2;
  }
  /* RTLD_NOW resolves the module's functions at loading, so a host operation missing from this
     executable fails here with a message and not in the middle of a call. */
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  /* ISO C has no conversion from an object pointer to a function pointer, so the result of dlsym
     is stored through a void**. */
  ZntFunction zntFunction;
  *(void**)&zntFunction = dlsym(module, "zntFunction");
  if (zntFunction == NULL) return 1;

  enum { kWidth = 8, kHeight = 4, kFrames = 2 };
  static uint8_t pixels[kWidth * kHeight * kFrames];
  for (int i = 0; i < kWidth * kHeight * kFrames; ++i)
    pixels[i] = (uint8_t)(i % 4);
  double colors[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  double zero = 0, none = -1, delay = 10, loop = 0;
  double leftTop[2] = {0, 0}, screen[2] = {kWidth, kHeight};
  HostArray image = {kUint8, 4, {kWidth, kHeight, 1, kFrames}, pixels};
  HostArray colormap = {kDouble, 2, {3, 4, 0, 0}, colors};
  HostArray name = {kChar, 2, {1, (int32_t)strlen(argv[2]), 0, 0}, argv[2]};
  HostArray mode = scalar(&zero), user = scalar(&zero),
            disposal = scalar(&zero);
  HostArray delayTime = scalar(&delay), transparent = scalar(&none);
  HostArray comment = {kChar, 2, {0, 0, 0, 0}, NULL};
  HostArray background = scalar(&zero), aspect = scalar(&zero);
  HostArray loops = scalar(&loop);
  HostArray position = {kDouble, 2, {1, 2, 0, 0}, leftTop};
  HostArray size = {kDouble, 2, {1, 2, 0, 0}, screen};
  /* The module gets its arguments by position, so this order matters. */
  const HostArray* inputs[14] = {
      &image,    &colormap,  &name,        &mode,    &user,
      &disposal, &delayTime, &transparent, &comment, &background,
      &aspect,   &loops,     &position,    &size};
  /* setjmp gives 0 when first called and 1 when the error call jumps back. This first write has to
     succeed, so a jump ends the program. */
  if (setjmp(errorJump) == 0) {
    zntFunction(0, NULL, 14, inputs);
  } else {
    fprintf(stderr, "the write failed: %s\n", errorIdentifier);
    return 1;
  }

  HostArray badName = {kDouble, 2, {1, 1, 0, 0}, &zero};
  inputs[2] = &badName;
  /* Clearing the identifier makes sure that what is compared at the end comes from this call. The
     jump buffer is set again, and both outcomes go on to the checks below. */
  errorIdentifier[0] = '\0';
  if (setjmp(errorJump) == 0) zntFunction(0, NULL, 14, inputs);

  FILE* file = fopen(argv[2], "rb");
  if (file == NULL) return 1;
  unsigned char head[6] = {0};
  size_t got = fread(head, 1, 6, file);
  /* From one byte before the end, fgetc reads the last byte and moves to the end, so ftell then
     gives the file's length. */
  fseek(file, -1, SEEK_END);
  const int last = fgetc(file);
  const long length = ftell(file);
  fclose(file);
  printf("wrote %ld bytes; the failing call reported %s\n", length,
         errorIdentifier);
  dlclose(module);
  return got == 6 && memcmp(head, "GIF89a", 6) == 0 && last == 0x3B &&
                 strcmp(errorIdentifier, "ZANTRO:GIF:badFilename") == 0
             ? 0
             : 1;
}
