// The reader sets one threshold for a whole row when it looks for linear symbols, from
// that row's histogram: under uneven light, or beside a darker symbol on the same row,
// the threshold misses thin modules, or shifts their edges far enough for a misread.
// Divided by the paper's tone around each pixel, the paper is white everywhere and half
// its tone is a fair threshold at every place.
#pragma once

#include "LinearSymbols.h"

namespace vindrel {

// The picture with its paper brought to white: each pixel divided by the brightest tone
// around it (a few percent of the picture's larger side), so that the reader's fixed
// threshold cuts every symbol at half its paper's tone.
LumPicture EvenedLight(const LumPicture& picture);

} // namespace vindrel
