// The image commands a batch conversion runs on every picture it converts
// (the commands of the image context menu: flips, grayscale, negative,
// colour depth, resize, colour corrections, filter, swap colours, the
// rotations and import palette), each with its argument block as the
// viewer's second phase reads it.  They work on every frame of every page.
#pragma once

#include <cstdint>
#include <string>

#include "app/commands/commands.h"
#include "core/image.h"
#include "core/profile.h"

namespace lmx {

struct BatchCommand {
  int32_t command = 0;
  CommandArgs block;
};

// True for the commands a batch can run.
bool IsBatchCommand(int32_t command);

// Colour Corrections given by a preset name get the preset's values from
// `profile` (false when the preset cannot be read), so that a run needs no
// settings while it works.
bool ResolveColourPreset(BatchCommand& entry, const Profile& profile);

// Runs the command on the image; false with a message when the command
// fails (the image is then unchanged or whole, never half-edited).
bool RunBatchCommand(const BatchCommand& entry, ImageRecord** image, std::string* message);

}  // namespace lmx
