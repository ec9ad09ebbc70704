#include "encoder/color_stage.h"

#include "encoder/encoder.h"

namespace quorb {

std::unique_ptr<ColorStage> makeColorStage(Encoder& /*encoder*/,
                                           Outcome& made) {
  made = {QUORB_ERROR_FRAME_KIND, 0};
  return nullptr;
}

}  // namespace quorb
