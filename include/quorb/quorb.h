/* quorb: a GIF89a encoder.
 *
 * An encoder is made with the file's settings and a sink (where its bytes
 * go), takes frames one at a time, and is then finished (the trailer is
 * written and the file put in place), aborted (nothing is left behind) or
 * cancelled (from another thread or a signal handler).
 *
 *     quorb_options options;
 *     quorb_options_init(&options);
 *     options.screen_width = 64;
 *     options.screen_height = 48;
 *     options.global_colors = palette;     (count triples of red, green, blue)
 *     options.global_count = 4;
 *     options.loop = 0;                    (loop forever)
 *     quorb_sink sink = {QUORB_SINK_PATH};
 *     sink.path = "out.gif";
 *     quorb_encoder* encoder;
 *     quorb_code code = quorb_encoder_new(&options, &sink, &encoder);
 *     for (each frame) {
 *       quorb_frame frame;
 *       quorb_frame_init(&frame);
 *       frame.pixels = indices; frame.width = 64; frame.height = 48;
 *       frame.delay = 10;
 *       if (code == QUORB_OK) code = quorb_add_frame(encoder, &frame);
 *     }
 *     if (code == QUORB_OK) code = quorb_finish(encoder);
 *     if (code != QUORB_OK) fprintf(stderr, "%s\n", quorb_strerror(code));
 *     quorb_encoder_free(encoder);
 *
 * What crosses this header is a code: no call throws, aborts or jumps. An
 * argument out of range is refused with a code that names it before
 * anything is written, and the encoder stays usable. Any other failure
 * (memory, the file, a cancel) is sticky: the encoder keeps its first code
 * and the errno that came with it (quorb_status), every later call returns
 * it, and the output is dropped as quorb_abort drops it.
 *
 * The caller's buffers are read during the call that takes them and never
 * kept, unless a frame sets QUORB_FRAME_KEEP_PIXELS.
 *
 * Threads: one encoder is used by one thread at a time (a call made while
 * another thread is in a call on the same encoder returns QUORB_ERROR_BUSY
 * and changes nothing), and any number of encoders may run at once.
 * quorb_cancel alone may be called from any thread or a signal handler at
 * any time. Frames are compressed on the process's worker threads while the
 * caller goes on, and written in the order they were added; the bytes are
 * the same at any number of threads.
 *
 * The header compiles as C99 and as C++. Every name starts with quorb_ or
 * QUORB_. */
#ifndef QUORB_QUORB_H
#define QUORB_QUORB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QUORB_API
#elif defined(__GNUC__)
#define QUORB_API __attribute__((visibility("default")))
#else
#define QUORB_API
#endif

/* The results of every call. quorb_strerror gives each a sentence. */
typedef enum quorb_code {
  QUORB_OK = 0,

  /* An argument out of range: nothing was written, the encoder goes on. */
  QUORB_ERROR_NULL = 1,      /* a pointer that is required is NULL */
  QUORB_ERROR_STRUCT_SIZE,   /* struct_size not set by an init call */
  QUORB_ERROR_SCREEN,        /* screen width or height above 65535 */
  QUORB_ERROR_GLOBAL_TABLE,  /* global_count not 0 to 256, or no colors */
  QUORB_ERROR_BACKGROUND,    /* background not 0 to 255 */
  QUORB_ERROR_ASPECT,        /* aspect not 0 to 255 */
  QUORB_ERROR_LOOP,          /* loop not -1 to 65535 */
  QUORB_ERROR_COMMENT,       /* comment_length with no comment, or 2^31 */
  QUORB_ERROR_THREADS,       /* threads negative */
  QUORB_ERROR_SINK,          /* an unknown sink, or one missing its field */
  QUORB_ERROR_RECTANGLE,     /* left, top not 0 to 65535, width, height */
                             /* not 1 to 65535 */
  QUORB_ERROR_STRIDE,        /* stride below the row's bytes */
  QUORB_ERROR_TABLE,         /* a frame's table count not 1 to 256, or */
                             /* no table: no global one and none of its own */
  QUORB_ERROR_PIXELS,        /* an index at or above the table's size */
  QUORB_ERROR_DELAY,         /* delay not 0 to 65535 */
  QUORB_ERROR_DISPOSAL,      /* disposal or reserved not 0 to 7 */
  QUORB_ERROR_TRANSPARENT,   /* transparent not -1 to 255 */
  QUORB_ERROR_CHANNELS,      /* a color frame's channels not 1 to 4 */
  QUORB_ERROR_COLOR_SETTING, /* quality, dither, palette, mode, lookahead, */
                             /* alpha_threshold, lossy: out of range, or */
                             /* max_bytes with STREAMED */
  QUORB_ERROR_FRAME_SIZE,    /* a color frame of another size than the */
                             /* first, or larger than the screen */
  QUORB_ERROR_FRAME_KIND,    /* indexed and color frames in one encoder */
  QUORB_ERROR_OPTION,        /* differences or bands not -1 to 1 */

  /* The order of calls. */
  QUORB_ERROR_ENDED = 40, /* a call after quorb_finish or quorb_abort */
  QUORB_ERROR_BUSY,       /* another thread is in a call on it */
  QUORB_ERROR_NO_FRAMES,  /* quorb_finish with no frame added */
  QUORB_ERROR_NOT_MEMORY, /* quorb_take_memory on another sink */

  /* Sticky failures: the output is dropped. */
  QUORB_CANCELLED = 60,      /* quorb_cancel was called */
  QUORB_ERROR_OUT_OF_MEMORY, /* memory could not be had */
  QUORB_ERROR_OPEN,          /* the file could not be made or put in place */
  QUORB_ERROR_WRITE,         /* writing failed (a full disk, the callback) */
  QUORB_ERROR_APPEND_OPEN,   /* the file to append to cannot be opened for */
                             /* reading and writing, or positioned */
  QUORB_ERROR_NOT_GIF89A,    /* it is not a GIF89a stream ending in its */
                             /* trailer */
  QUORB_ERROR_MAX_BYTES,     /* no setting reaches max_bytes */
  QUORB_ERROR_INTERNAL       /* a fault of quorb's own */
} quorb_code;

/* A sentence for a code; never NULL, for any value. */
QUORB_API const char* quorb_strerror(quorb_code code);
/* "MAJOR.MINOR.PATCH" of the library. */
QUORB_API const char* quorb_version(void);

/* Where the bytes go. */
typedef enum quorb_sink_kind {
  /* A path: the file is made whole under a temporary name no one else can
   * guess (an unnamed file where the system has them), mode 0600, and put
   * in place by quorb_finish: renamed over the target, or copied into it
   * when a rename would change what the user sees of it (not a regular
   * file, more than one link, another owner, a group the new file cannot
   * have, a folder the caller may not create files in; space for the copy
   * is reserved first). A failure, an abort or a kill leaves the old file
   * as it was. The new file gets mode 0666 less the umask, or the old
   * file's mode. */
  QUORB_SINK_PATH = 1,
  /* An open descriptor, written from where it stands; never closed. */
  QUORB_SINK_FD,
  /* Memory: a buffer that grows, taken with quorb_take_memory after
   * quorb_finish. */
  QUORB_SINK_MEMORY,
  /* A callback, given the bytes in order in chunks. */
  QUORB_SINK_CALLBACK,
  /* A path opened with fopen(path, "wb") when the first frame is written,
   * and written in place as the frames come: a failure leaves the file cut
   * short where it failed. For callers that owe exactly that behaviour. */
  QUORB_SINK_IN_PLACE
} quorb_sink_kind;

/* Takes size bytes; returns 0, or an errno value (which fails the encoder
 * with QUORB_ERROR_WRITE and that errno). Called on one of quorb's threads,
 * never two at once for one encoder. */
typedef int (*quorb_write_fn)(void* user, const void* bytes, size_t size);

typedef struct quorb_sink {
  quorb_sink_kind kind;
  const char* path;     /* PATH and IN_PLACE; copied */
  int fd;               /* FD */
  quorb_write_fn write; /* CALLBACK */
  void* user;           /* CALLBACK: its first argument */
} quorb_sink;

/* How color frames are turned into indices and tables. */
typedef enum quorb_dither {
  QUORB_DITHER_AUTO = 0, /* what measures best for the clip */
  QUORB_DITHER_NONE,
  QUORB_DITHER_ORDERED,  /* a still pattern */
  QUORB_DITHER_DIFFUSION /* Floyd-Steinberg */
} quorb_dither;

typedef enum quorb_palette {
  QUORB_PALETTE_AUTO = 0, /* one shared, and a frame's own where that is */
                          /* much closer */
  QUORB_PALETTE_GLOBAL,   /* one for the clip */
  QUORB_PALETTE_FRAME     /* one per frame */
} quorb_palette;

typedef enum quorb_color_mode {
  /* Every frame is held until quorb_finish, which makes the palette from
   * all of them. */
  QUORB_COLOR_GATHERED = 0,
  /* The palette comes from the first lookahead frames; later frames that
   * it serves badly get their own. Memory stays bounded. quality, dither
   * and lossy apply as they do gathered. */
  QUORB_COLOR_STREAMED
} quorb_color_mode;

typedef struct quorb_color_options {
  int quality; /* 1 to 100 (default 90): how closely frame */
               /* differences follow the input; 100 exact */
  quorb_dither dither;
  quorb_palette palette;
  quorb_color_mode mode;
  int lookahead;       /* STREAMED: frames the palette is made from, 1 to */
                       /* 4096 (default 16) */
  int alpha_threshold; /* 0 to 256 (default 128): alpha below it is */
                       /* transparent */
  int lossy;           /* 0 (default, off) to 100: lossy LZW: pixels */
                       /* taken for colors close to them where that */
                       /* compresses better; never transparency, never a */
                       /* clip that keeps its colors */
  uint64_t max_bytes;  /* GATHERED: the best-looking file within this many */
                       /* bytes, quality lowered (its table's colors too) */
                       /* until it fits, lossy as given but where quality */
                       /* 1 does not fit; QUORB_ERROR_MAX_BYTES at finish */
                       /* where none does (quorb_smallest_bytes then says */
                       /* what the smallest reaches). 0 (default): none */
} quorb_color_options;

typedef struct quorb_options {
  size_t struct_size; /* set by quorb_options_init */

  /* The logical screen, written as given. */
  int screen_width; /* 0 to 65535; -1 and -1 (default): the first */
                    /* frame's size */
  int screen_height;
  /* The global table: global_count triples of red, green, blue, 1 to 256,
   * written padded with black to a power of two; or none (NULL and 0),
   * and every frame then brings its own. Copied. Color frames make their
   * own tables and need none. */
  const uint8_t* global_colors;
  int global_count;
  int background; /* 0 to 255 */
  int aspect;     /* 0 to 255, the pixel aspect ratio byte */
  int loop;       /* -1 (default): plays once, no looping extension; */
                  /* 0 loops forever; n repeats n times */
  /* A comment extension unless comment_length is 0; any bytes; copied. */
  const char* comment;
  size_t comment_length;

  /* At most this many threads for this encoder (0: the process's budget,
   * the CPUs it may use). The bytes do not depend on it. */
  int threads;
  /* Frame differences: frames 2 on as the rectangle that changed, with
   * pixels the screen already shows left transparent where there is an
   * index to spare. -1 (default): on for color frames, off for indexed
   * ones (whose bytes are then exactly the frames given); 0 off; 1 on.
   * Indexed frames with 1: every frame the first one's size and place,
   * with no transparent index and disposal 0 (each is refused otherwise,
   * with the code of the field); a pixel counts as changed where its
   * index changed (two frames on the global table) or its color did;
   * every frame keeps what it drew (disposal 1), so a decoder shows
   * exactly the frames given. */
  int differences;
  /* 1: a large frame is cut into bands of rows compressed on every core,
   * each band from a clear code: a little larger, much faster, read by
   * every decoder, but not the bytes of a serial encoder. 0: never. -1
   * (default): for color frames where it pays, never for indexed ones. */
  int bands;

  quorb_color_options color;
} quorb_options;

/* Defaults: no screen size (the first frame's), no global table, background
 * and aspect 0, loop -1, no comment, threads 0, differences -1, bands -1;
 * quality 90, dither and palette auto, gathered, lookahead 16, alpha
 * threshold 128, lossy 0, no byte budget. */
QUORB_API void quorb_options_init(quorb_options* options);

typedef struct quorb_encoder quorb_encoder;

/* A new encoder. Checks the options and opens the sink (a PATH sink makes
 * its temporary file here; IN_PLACE opens at the first frame). On failure
 * *encoder is NULL and nothing is left behind. */
QUORB_API quorb_code quorb_encoder_new(const quorb_options* options,
                                       const quorb_sink* sink,
                                       quorb_encoder** encoder);

/* Frame flags. */
#define QUORB_FRAME_KEEP_PIXELS 1u /* the pixels stay valid and unchanged */
                                   /* until quorb_finish or quorb_abort has */
                                   /* returned: they are read then, uncopied */

/* An indexed frame: a rectangle of the screen and its color indices. */
typedef struct quorb_frame {
  size_t struct_size; /* set by quorb_frame_init */
  const uint8_t* pixels;
  size_t stride;     /* bytes from one row to the next; 0: width */
  int left, top;     /* 0 to 65535 */
  int width, height; /* 1 to 65535 */
  /* The frame's own table (a local table), table_count triples of red,
   * green, blue, 1 to 256; or NULL and 0 for the global one. */
  const uint8_t* table;
  int table_count;
  int delay;       /* hundredths of a second, 0 to 65535 */
  int disposal;    /* 0 none given, 1 keep, 2 restore the background, */
                   /* 3 restore what was there; 4 to 7 as given */
  int reserved;    /* 0 to 7: the graphic control's three reserved bits */
  int transparent; /* an index, or -1 (default) for none */
  int user_input;  /* nonzero sets the user input flag */
  unsigned flags;
} quorb_frame;

/* Defaults: nothing to draw, stride 0, at 0, 0, the global table, delay 0,
 * disposal 0, reserved 0, transparent -1, user input 0, flags 0. */
QUORB_API void quorb_frame_init(quorb_frame* frame);

/* Adds an indexed frame; every index must be below the size of the table
 * in force (its count rounded up to a power of two, at least 2). */
QUORB_API quorb_code quorb_add_frame(quorb_encoder* encoder,
                                     const quorb_frame* frame);

/* A color frame: gray (1 channel), gray and alpha (2), RGB (3) or RGBA
 * (4), 8 bits each. Its indices, tables, rectangle and disposal are the
 * color layer's. Frames of one encoder may mix channel counts.
 *
 * Frame differences need every frame at the first one's left and top and
 * set the disposals themselves: with differences 1, a frame at another
 * place (QUORB_ERROR_RECTANGLE) or giving a disposal (QUORB_ERROR_DISPOSAL)
 * is refused; with -1, a GATHERED clip in which some frame does either is
 * written without differences, each frame with the disposal it gives (0
 * included). A frame before one that turns pixels transparent must
 * restore the background, 2 (or 0 where the color layer chooses, in a
 * clip of no disposals given), else that later frame is refused with
 * QUORB_ERROR_DISPOSAL. In a STREAMED clip a frame that gives a disposal,
 * or another place, is drawn whole with it, and the frame after it too. */
typedef struct quorb_color_frame {
  size_t struct_size; /* set by quorb_color_frame_init */
  const uint8_t* pixels;
  size_t stride;     /* bytes from one row to the next; 0: width x channels */
  int width, height; /* 1 to 65535, every frame alike, within the screen */
  int channels;      /* 1 to 4 */
  int left, top;     /* where it lies on the screen, 0 to 65535 (0, 0) */
  int delay;         /* hundredths of a second, 0 to 65535 */
  int disposal;      /* 0 (default): the color layer's; 1 to 7 as given */
  int user_input;
  /* QUORB_FRAME_KEEP_PIXELS: gathered frames that lie one after the other
   * (rows packed, one channel count) are read where they lie, uncopied */
  unsigned flags;
} quorb_color_frame;

QUORB_API void quorb_color_frame_init(quorb_color_frame* frame);

/* Adds a color frame, by options.color. */
QUORB_API quorb_code quorb_add_color(quorb_encoder* encoder,
                                     const quorb_color_frame* frame);

/* Writes what is left and the trailer and puts the file in place. After
 * it, the encoder takes no frame. */
QUORB_API quorb_code quorb_finish(quorb_encoder* encoder);

/* A MEMORY sink's bytes, after quorb_finish: *bytes is the caller's, to be
 * released with quorb_free. Once. */
QUORB_API quorb_code quorb_take_memory(quorb_encoder* encoder, void** bytes,
                                       size_t* size);
QUORB_API void quorb_free(void* bytes);

/* Drops the output: a PATH sink's temporary file goes, the old file stays
 * as it was. What a FD, CALLBACK or IN_PLACE sink was given stays given. */
QUORB_API void quorb_abort(quorb_encoder* encoder);

/* Makes the encoder fail with QUORB_CANCELLED as soon as it can: the call
 * in progress on it (a frame, color frames being converted, quorb_finish
 * before the file starts going into place, a write blocked on a pipe)
 * returns QUORB_CANCELLED. Safe from
 * any thread and from a signal handler. Once quorb_finish has begun to put
 * the file in place, it finishes that first. */
QUORB_API void quorb_cancel(quorb_encoder* encoder);

/* The encoder's sticky code (QUORB_OK while none), and the errno that came
 * with it (0 where none did) in *error_number when it is not NULL. */
QUORB_API quorb_code quorb_status(const quorb_encoder* encoder,
                                  int* error_number);

/* Frames written so far, and about how many bytes (exactly, for a path or
 * memory); for progress. Safe from any thread. */
QUORB_API quorb_code quorb_progress(const quorb_encoder* encoder,
                                    uint64_t* frames_written,
                                    uint64_t* bytes_written);

/* After quorb_finish has failed with QUORB_ERROR_MAX_BYTES: in *bytes,
 * about the bytes of the file at the smallest settings it tried (0 before).
 * Safe from any thread. */
QUORB_API quorb_code quorb_smallest_bytes(const quorb_encoder* encoder,
                                          uint64_t* bytes);

/* Releases the encoder, aborting it first unless it was finished. NULL is
 * allowed. */
QUORB_API void quorb_encoder_free(quorb_encoder* encoder);

/* Appends one frame to the GIF89a file at path, in place of its trailer,
 * with a code size of 8 and the frame's own table, if it has one (a frame
 * with none is drawn with the file's global table). Only bytes 3 to 5 and
 * the last byte are read. A failed write puts the file back as it was. */
QUORB_API quorb_code quorb_append(const char* path, const quorb_frame* frame,
                                  int* error_number);

/* QUORB_OK when each of count indices is below entries (1 to 256), else
 * QUORB_ERROR_PIXELS; scanned on the process's worker threads. */
QUORB_API quorb_code quorb_check_indices(const uint8_t* pixels, uint64_t count,
                                         int entries);

/* An image of 8-bit channels (1 to 4, alpha last with 2 and 4) resized to
 * out_width x out_height by an area filter: each output pixel the mean of
 * the input area it covers, colors weighted by alpha. Shrinking averages
 * every input pixel in; growing gives sharp blocks blended at their edges.
 * Strides of 0 mean width x channels. Refuses a size not 1 to 65535
 * (QUORB_ERROR_RECTANGLE), a stride below a row (QUORB_ERROR_STRIDE),
 * channels not 1 to 4 (QUORB_ERROR_CHANNELS); QUORB_ERROR_OUT_OF_MEMORY
 * when its buffer cannot be had. Part of libquorb, not of the module. */
QUORB_API quorb_code quorb_resize(const uint8_t* pixels, size_t stride,
                                  int width, int height, int channels,
                                  uint8_t* out, size_t out_stride,
                                  int out_width, int out_height);

#ifdef __cplusplus
}
#endif

#endif /* QUORB_QUORB_H */
