/* A C program that writes an animation through quorb's C API: 60 frames of
 * a moving plasma, 640 x 480, one table of 256 colors, looping forever.
 *
 *     cc -std=c99 c_encoder.c $(pkg-config --cflags --libs quorb) -lm
 *     ./a.out plasma.gif */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <quorb/quorb.h>

enum { kWidth = 640, kHeight = 480, kFrames = 60 };

static void draw(uint8_t* pixels, int k) {
  int x, y;
  for (y = 0; y < kHeight; ++y) {
    for (x = 0; x < kWidth; ++x) {
      double v = sin(x / 23.0 + k / 5.0) + sin(y / 17.0 - k / 7.0) +
                 sin((x + y) / 31.0 + k / 9.0);
      pixels[y * kWidth + x] = (uint8_t)((v + 3.0) / 6.0 * 255.0);
    }
  }
}

int main(int argc, char** argv) {
  static uint8_t colors[256 * 3];
  quorb_options options;
  quorb_sink sink = {QUORB_SINK_PATH, NULL, -1, NULL, NULL};
  quorb_encoder* encoder = NULL;
  quorb_code code;
  uint8_t* pixels = malloc((size_t)kWidth * kHeight);
  int i, k;
  if (pixels == NULL) return 1;
  for (i = 0; i < 256; ++i) {
    colors[3 * i] = (uint8_t)i;
    colors[3 * i + 1] = (uint8_t)(255 - i);
    colors[3 * i + 2] = (uint8_t)(i < 128 ? 2 * i : 511 - 2 * i);
  }
  quorb_options_init(&options);
  options.global_colors = colors;
  options.global_count = 256;
  options.loop = 0;
  sink.path = argc > 1 ? argv[1] : "plasma.gif";
  code = quorb_encoder_new(&options, &sink, &encoder);
  for (k = 0; k < kFrames && code == QUORB_OK; ++k) {
    quorb_frame frame;
    quorb_frame_init(&frame);
    draw(pixels, k);
    frame.pixels = pixels; /* copied by the call: drawn over next time */
    frame.width = kWidth;
    frame.height = kHeight;
    frame.delay = 4;
    code = quorb_add_frame(encoder, &frame);
  }
  if (code == QUORB_OK) code = quorb_finish(encoder);
  if (code != QUORB_OK) {
    int error_number = 0;
    quorb_status(encoder, &error_number);
    fprintf(stderr, "%s: %s (errno %d)\n", sink.path, quorb_strerror(code),
            error_number);
  } else {
    printf("wrote %s\n", sink.path);
  }
  quorb_encoder_free(encoder);
  free(pixels);
  return code == QUORB_OK ? 0 : 1;
}
