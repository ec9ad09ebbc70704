// The frames of a GIF as a viewer shows them, decoded by giflib and drawn
// one over the other with their positions, transparency and disposal.
// Writes frames x height x width x 3 bytes of RGB to OUT and prints
// "frames height width". The Python tests hold quorb's small files for
// still scenes to showing exactly their input frames.
//
// With --alpha, as a browser shows a GIF: RGBA, the screen transparent
// before frame 1, and a frame that restores the background (disposal 2)
// leaves its rectangle transparent.
//
//   gif_composite [--alpha] IN.gif OUT.rgb
#include <gif_lib.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const bool alpha = argc == 4 && std::string(argv[1]) == "--alpha";
  if (alpha) {
    ++argv;
    --argc;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: gif_composite [--alpha] IN.gif OUT.rgb\n");
    return 2;
  }
  const size_t channels = alpha ? 4 : 3;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
    std::fprintf(stderr, "giflib: %s\n",
                 GifErrorString(gif ? gif->Error : error));
    return 1;
  }
  const int width = gif->SWidth, height = gif->SHeight;
  const auto pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<unsigned char> canvas(pixels * channels, 0), saved;
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage& image = gif->SavedImages[k];
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, k, &control);
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    if (control.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        const int sx = d.Left + x, sy = d.Top + y;
        if (index == control.TransparentColor || sx >= width || sy >= height)
          continue;
        const GifColorType& c = map->Colors[index];
        unsigned char* at =
            &canvas[(size_t(sy) * size_t(width) + size_t(sx)) * channels];
        at[0] = c.Red;
        at[1] = c.Green;
        at[2] = c.Blue;
        if (alpha) at[3] = 255;
      }
    }
    std::fwrite(canvas.data(), 1, canvas.size(), out);
    if (control.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = d.Top; y < d.Top + d.Height && y < height; ++y) {
        for (int x = d.Left; x < d.Left + d.Width && x < width; ++x) {
          const GifColorType& c = gif->SColorMap->Colors[gif->SBackGroundColor];
          unsigned char* at =
              &canvas[(size_t(y) * size_t(width) + size_t(x)) * channels];
          at[0] = c.Red;
          at[1] = c.Green;
          at[2] = c.Blue;
          if (alpha) at[3] = 0;
        }
      }
    } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
      canvas = saved;
    }
  }
  std::fclose(out);
  std::printf("%d %d %d\n", gif->ImageCount, height, width);
  DGifCloseFile(gif, &error);
  return 0;
}
