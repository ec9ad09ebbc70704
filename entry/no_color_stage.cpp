// The module writes indexed frames alone: it carries no color layer, and an
// encoder of its would refuse color frames.
#include "encoder/color_stage.h"

namespace quorb {

std::unique_ptr<ColorStage> makeColorStage(Encoder& /*encoder*/,
                                           Outcome& made) {
  made = {QUORB_ERROR_FRAME_KIND, 0};
  return nullptr;
}

}  // namespace quorb
