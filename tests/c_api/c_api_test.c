/* The C API from C: every sink gives the same bytes, arguments out of range
 * are refused with the encoder going on, a failing callback keeps its
 * errno, an abort and a cancel (from a signal handler) leave the old file
 * as it was. Built with -std=c99 -pedantic against the installed package. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <quorb/quorb.h>

/* Failed checks are counted here instead of ending the run, so one run reports as many failures as
   it can. main turns the count into the exit status. */
static int failures = 0;

/* The do-while makes the macro one statement that takes a semicolon, so it can be the body of a
   loop without braces, as in the quorb_strerror loop below. */
#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__,      \
              #condition);                                            \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* The call's result is kept in have_ because the message needs it twice, and calls such as
   quorb_finish change the encoder and must run once. */
#define CHECK_CODE(call, want)                                        \
  do {                                                                \
    quorb_code have_ = (call);                                        \
    if (have_ != (want)) {                                            \
      fprintf(stderr, "%s:%d: %s gave %d (%s), want %s\n", __FILE__,  \
              __LINE__, #call, (int)have_, quorb_strerror(have_),     \
              #want);                                                 \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* These are enum constants because C needs constant expressions for the bounds of file-scope
   arrays, and a const int isn't one in C99. */
enum { kWidth = 24, kHeight = 16, kFrames = 5 };
static const uint8_t kColors[4 * 3] = {0, 0, 0, 255, 0, 0, 0, 255, 0,
                                       255, 255, 255};
static uint8_t pixels[kFrames][kHeight][kWidth];

/* Each index is from 0 to 3, inside the four-color table. For x = 7, y = 5, k = 1 it is (2 + 2 +
   1) % 4 = 1. Adding k shifts the pattern, so consecutive frames differ. main calls this before
   the tests. */
static void make_pixels(void) {
  int k, y, x;
  for (k = 0; k < kFrames; ++k)
    for (y = 0; y < kHeight; ++y)
      for (x = 0; x < kWidth; ++x)
        pixels[k][y][x] = (uint8_t)((x / 3 + y / 2 + k) % 4);
}

/* The defaults come first, then the fields the tests care about. The colors and the comment have
   static storage, so the pointers stay good after this function returns. The comment's length is
   11, without its terminating zero. */
static void options_of(quorb_options* options) {
  quorb_options_init(options);
  options->global_colors = kColors;
  options->global_count = 4;
  options->loop = 0;
  options->comment = "made from C";
  options->comment_length = strlen(options->comment);
}

/* kFrames frames, frame 2 a rectangle of its own with its own table. */
static quorb_code add_frames(quorb_encoder* encoder) {
  int k;
  /* The first refused frame ends the loop and its code is returned, so an error isn't hidden by
     later frames. */
  for (k = 0; k < kFrames; ++k) {
    quorb_frame frame;
    quorb_code code;
    quorb_frame_init(&frame);
    frame.pixels = &pixels[k][0][0];
    frame.width = kWidth;
    frame.height = kHeight;
    frame.delay = 5 + k;
    if (k == 2) {
      frame.left = 2;
      frame.top = 1;
      frame.width = kWidth - 4;
      frame.height = kHeight - 2;
      /* Rows here are 20 pixels wide but start 24 apart in the array, so the stride has to be the
         full width; each row then skips its last four pixels. left and top place the rectangle on
         the screen and don't move the start of the pixels. */
      frame.stride = kWidth;
      frame.table = kColors;
      frame.table_count = 3; /* indices 0 to 3 stay below its 4 entries */
      frame.transparent = 3;
      frame.disposal = 2;
    }
    code = quorb_add_frame(encoder, &frame);
    if (code != QUORB_OK) return code;
  }
  return QUORB_OK;
}

/* One complete encoding into the given sink. The first error is the one returned: a refused frame
   skips quorb_finish, but the encoder is freed either way. When creating it fails there is nothing
   to free. */
static quorb_code write_with(const quorb_sink* sink) {
  quorb_options options;
  quorb_encoder* encoder = NULL;
  quorb_code code;
  options_of(&options);
  code = quorb_encoder_new(&options, sink, &encoder);
  if (code != QUORB_OK) return code;
  code = add_frames(encoder);
  if (code == QUORB_OK) code = quorb_finish(encoder);
  quorb_encoder_free(encoder);
  return code;
}

/* Returns the number of bytes read, or -1 if the file can't be opened. A file longer than room is
   cut at room, and the bytes aren't terminated with a zero. */
static long read_file(const char* path, uint8_t* bytes, size_t room) {
  FILE* file = fopen(path, "rb");
  size_t got;
  if (file == NULL) return -1;
  got = fread(bytes, 1, room, file);
  fclose(file);
  return (long)got;
}

struct collected {
  uint8_t bytes[1 << 16];
  size_t size;
  int fail_with;
};

/* The callback returns 0 for success or an errno value for failure. A set fail_with is returned
   before anything is stored, and a write that would overrun the buffer gives ENOSPC and stores
   none of it. */
static int collect(void* user, const void* bytes, size_t size) {
  struct collected* c = (struct collected*)user;
  if (c->fail_with != 0) return c->fail_with;
  if (c->size + size > sizeof c->bytes) return ENOSPC;
  memcpy(c->bytes + c->size, bytes, size);
  c->size += size;
  return 0;
}

/* Static storage keeps these 64 KiB buffers off the stack and starts them at zero, so by_callback
   is empty and has no failure set. */
static struct collected by_callback, by_fd;
static uint8_t by_path[1 << 16];

static void every_sink_gives_the_same_bytes(const char* folder) {
  quorb_options options;
  quorb_encoder* encoder = NULL;
  quorb_sink sink;
  void* memory = NULL;
  size_t size = 0;
  char path[4096];
  long length;
  int fd;

  options_of(&options);
  /* Zeroing the sink leaves the fields of the other kinds as zero or null; each kind then fills in
     just its own. */
  memset(&sink, 0, sizeof sink);
  sink.kind = QUORB_SINK_MEMORY;
  CHECK_CODE(quorb_encoder_new(&options, &sink, &encoder), QUORB_OK);
  CHECK_CODE(add_frames(encoder), QUORB_OK);
  /* Taking the memory before the finish is refused, and the encoder goes on: the finish and the
     second take succeed. */
  CHECK_CODE(quorb_take_memory(encoder, &memory, &size),
             QUORB_ERROR_NOT_MEMORY);
  CHECK_CODE(quorb_finish(encoder), QUORB_OK);
  CHECK_CODE(quorb_take_memory(encoder, &memory, &size), QUORB_OK);
  /* The bytes taken outlive the encoder. They are the reference for the path, callback and
     descriptor outputs, so quorb_free comes last in this function. */
  quorb_encoder_free(encoder);
  CHECK(size > 13 && memcmp(memory, "GIF89a", 6) == 0);
  CHECK(((const uint8_t*)memory)[size - 1] == 0x3B);

  snprintf(path, sizeof path, "%s/path.gif", folder);
  memset(&sink, 0, sizeof sink);
  sink.kind = QUORB_SINK_PATH;
  sink.path = path;
  CHECK_CODE(write_with(&sink), QUORB_OK);
  length = read_file(path, by_path, sizeof by_path);
  CHECK(length == (long)size && memcmp(by_path, memory, size) == 0);

  memset(&sink, 0, sizeof sink);
  sink.kind = QUORB_SINK_CALLBACK;
  sink.write = collect;
  sink.user = &by_callback;
  CHECK_CODE(write_with(&sink), QUORB_OK);
  CHECK(by_callback.size == size &&
        memcmp(by_callback.bytes, memory, size) == 0);

  snprintf(path, sizeof path, "%s/fd.gif", folder);
  fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  CHECK(fd >= 0 && write(fd, "x", 1) == 1); /* written from where it stands */
  memset(&sink, 0, sizeof sink);
  sink.kind = QUORB_SINK_FD;
  sink.fd = fd;
  CHECK_CODE(write_with(&sink), QUORB_OK);
  CHECK(write(fd, "y", 1) == 1); /* still open: the caller's to close */
  close(fd);
  length = read_file(path, by_fd.bytes, sizeof by_fd.bytes);
  /* The layout is x at 0, the GIF from 1 to size, and y at size + 1, hence size + 2 bytes. The y
     directly after the GIF shows that the shared file position was left at its end. */
  CHECK(length == (long)size + 2 && by_fd.bytes[0] == 'x' &&
        memcmp(by_fd.bytes + 1, memory, size) == 0 &&
        by_fd.bytes[size + 1] == 'y');
  quorb_free(memory);
}

/* Each case has one field out of range and the others valid, so the code returned can be tied to
   that field. The bad values are just past a limit: 65535 for position and delay, 7 for disposal,
   255 for the transparent index, and at least 1 for the width. */
static void arguments_out_of_range_leave_the_encoder_going(void) {
  static const struct {
    int left, width, delay, disposal, transparent;
    quorb_code want;
  } cases[] = {
      {0, 0, 0, 0, -1, QUORB_ERROR_RECTANGLE},
      {65536, 4, 0, 0, -1, QUORB_ERROR_RECTANGLE},
      {0, 4, 65536, 0, -1, QUORB_ERROR_DELAY},
      {0, 4, 0, 8, -1, QUORB_ERROR_DISPOSAL},
      {0, 4, 0, 0, 256, QUORB_ERROR_TRANSPARENT},
  };
  quorb_options options;
  quorb_encoder* encoder = NULL;
  quorb_sink sink;
  quorb_frame frame;
  /* The global table has four colors, so index 4 is the first one outside it. */
  uint8_t too_large[4] = {0, 1, 4, 2};
  size_t i;

  options_of(&options);
  memset(&sink, 0, sizeof sink);
  sink.kind = QUORB_SINK_MEMORY;
  options.loop = 65536;
  CHECK_CODE(quorb_encoder_new(&options, &sink, &encoder), QUORB_ERROR_LOOP);
  CHECK(encoder == NULL);
  options.loop = 0;
  CHECK_CODE(quorb_encoder_new(&options, &sink, &encoder), QUORB_OK);
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    quorb_frame_init(&frame);
    frame.pixels = &pixels[0][0][0];
    frame.left = cases[i].left;
    frame.width = cases[i].width;
    frame.height = 1;
    frame.delay = cases[i].delay;
    frame.disposal = cases[i].disposal;
    frame.transparent = cases[i].transparent;
    CHECK_CODE(quorb_add_frame(encoder, &frame), cases[i].want);
  }
  quorb_frame_init(&frame);
  frame.pixels = too_large;
  frame.width = 4;
  frame.height = 1;
  CHECK_CODE(quorb_add_frame(encoder, &frame), QUORB_ERROR_PIXELS);
  /* Six refused frames leave the status as it was. The finish without frames is also refused
     without ending the encoder, as the frames added next show. Once a finish has succeeded, adding
     gives QUORB_ERROR_ENDED, so these calls must keep their order. */
  CHECK_CODE(quorb_status(encoder, NULL), QUORB_OK);
  CHECK_CODE(quorb_finish(encoder), QUORB_ERROR_NO_FRAMES);
  CHECK_CODE(add_frames(encoder), QUORB_OK);
  CHECK_CODE(quorb_finish(encoder), QUORB_OK);
  CHECK_CODE(add_frames(encoder), QUORB_ERROR_ENDED);
  quorb_encoder_free(encoder);
  /* This walks the codes by number from 0, so it covers those up to QUORB_ERROR_INTERNAL. */
  for (i = 0; i <= QUORB_ERROR_INTERNAL; ++i)
    CHECK(quorb_strerror((quorb_code)i) != NULL);
}

static void a_failing_callback_keeps_its_errno(void) {
  quorb_sink sink;
  quorb_options options;
  quorb_encoder* encoder = NULL;
  int error_number = 0;
  struct collected* failing = calloc(1, sizeof *failing);
  /* The callback fails from its first call. The result of add_frames is ignored below because the
     test doesn't depend on whether the failure shows up there or in quorb_finish. */
  failing->fail_with = EIO;
  options_of(&options);
  memset(&sink, 0, sizeof sink);
  sink.kind = QUORB_SINK_CALLBACK;
  sink.write = collect;
  sink.user = failing;
  CHECK_CODE(quorb_encoder_new(&options, &sink, &encoder), QUORB_OK);
  (void)add_frames(encoder);
  CHECK_CODE(quorb_finish(encoder), QUORB_ERROR_WRITE);
  CHECK_CODE(quorb_status(encoder, &error_number), QUORB_ERROR_WRITE);
  CHECK(error_number == EIO);
  CHECK_CODE(quorb_finish(encoder), QUORB_ERROR_WRITE); /* sticky */
  /* The encoder goes first, since its sink still points at failing. */
  quorb_encoder_free(encoder);
  free(failing);
}

/* A signal handler receives just the signal's number, so the encoder it cancels has to be at file
   scope. */
static quorb_encoder* to_cancel = NULL;
static void on_signal(int signal_number) {
  (void)signal_number;
  quorb_cancel(to_cancel);
}

/* ls -A lists hidden names but not "." and "..", so a leftover dot file is counted too. Into a
   pipe it prints one name per line. A failed popen gives -1, which can't equal the count main
   expects. */
static int files_in(const char* folder) {
  char command[4200];
  FILE* listing;
  int count = 0;
  char line[4096];
  snprintf(command, sizeof command, "ls -A '%s'", folder);
  listing = popen(command, "r");
  if (listing == NULL) return -1;
  while (fgets(line, sizeof line, listing) != NULL) ++count;
  pclose(listing);
  return count;
}

static void abort_and_cancel_leave_the_old_file(const char* folder) {
  static const char old[] = "the old file";
  char path[4096];
  char kept[64] = {0};
  quorb_options options;
  quorb_sink sink;
  FILE* file;
  int pass;
  snprintf(path, sizeof path, "%s/old.gif", folder);
  /* The first pass aborts and the second cancels. Each writes the old file anew, so the second
     doesn't depend on what the first left behind. */
  for (pass = 0; pass < 2; ++pass) {
    file = fopen(path, "wb");
    fputs(old, file);
    fclose(file);
    options_of(&options);
    memset(&sink, 0, sizeof sink);
    sink.kind = QUORB_SINK_PATH;
    sink.path = path;
    CHECK_CODE(quorb_encoder_new(&options, &sink, &to_cancel), QUORB_OK);
    CHECK_CODE(add_frames(to_cancel), QUORB_OK);
    if (pass == 0) {
      quorb_abort(to_cancel);
      CHECK_CODE(quorb_finish(to_cancel), QUORB_ERROR_ENDED);
    } else {
      signal(SIGUSR1, on_signal);
      /* raise returns after the handler has run, so the cancel is in place before quorb_finish is
         called. */
      raise(SIGUSR1);
      CHECK_CODE(quorb_finish(to_cancel), QUORB_CANCELLED);
      CHECK_CODE(quorb_status(to_cancel, NULL), QUORB_CANCELLED);
    }
    quorb_encoder_free(to_cancel);
    to_cancel = NULL;
    /* The file is read after the encoder is freed, so the check covers the cleanup as well.
       Reading at most 63 bytes leaves the zero that strcmp needs at the end of kept. */
    CHECK(read_file(path, (uint8_t*)kept, sizeof kept - 1) ==
              (long)strlen(old) &&
          strcmp(kept, old) == 0);
  }
}

int main(void) {
  /* This must be an array, not a pointer to a literal, because mkdtemp replaces the X's in place. */
  char folder[] = "/tmp/quorb-c-api-XXXXXX";
  char command[64];
  /* Exit status 2 means the folder couldn't be made and nothing was tested; failed checks give 1. */
  if (mkdtemp(folder) == NULL) return 2;
  make_pixels();
  every_sink_gives_the_same_bytes(folder);
  arguments_out_of_range_leave_the_encoder_going();
  a_failing_callback_keeps_its_errno();
  abort_and_cancel_leave_the_old_file(folder);
  /* path.gif, fd.gif, old.gif, and no temporary file left beside them */
  CHECK(files_in(folder) == 3);
  snprintf(command, sizeof command, "rm -rf '%s'", folder);
  if (system(command) != 0) ++failures;
  if (failures == 0) printf("C API: every check passed (quorb %s)\n",
                            quorb_version());
  return failures == 0 ? 0 : 1;
}
