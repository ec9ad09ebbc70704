/* One file written by the cgif of a checkout (bench/cgif_source.h), built
 * with it into a module whose only visible symbol is this function. The
 * same settings as Debian's cgif gets in bench/lzw_bench.cpp: one global
 * table, no loop, each frame added as it is, no optimisations. */
#include <cgif.h>
#include <stddef.h>
#include <stdint.h>

__attribute__((visibility("default"))) int quorb_cgif_source_write(
    const char* path, const uint8_t* palette, int paletteEntries, int width,
    int height, const uint8_t* frames, int frameCount, int animated) {
  CGIF_Config config = {0};
  config.pGlobalPalette = (uint8_t*)palette;
  config.path = path;
  config.attrFlags = animated ? CGIF_ATTR_IS_ANIMATED | CGIF_ATTR_NO_LOOP : 0;
  config.width = (uint16_t)width;
  config.height = (uint16_t)height;
  config.numGlobalPaletteEntries = (uint16_t)paletteEntries;
  CGIF* gif = cgif_newgif(&config);
  if (gif == NULL) return -1;
  const size_t pixels = (size_t)width * (size_t)height;
  for (int f = 0; f < frameCount; ++f) {
    CGIF_FrameConfig frame = {0};
    frame.pImageData = (uint8_t*)frames + (size_t)f * pixels;
    frame.delay = 4;
    if (cgif_addframe(gif, &frame) != CGIF_OK) {
      cgif_close(gif);
      return -1;
    }
  }
  return cgif_close(gif) == CGIF_OK ? 0 : -1;
}
