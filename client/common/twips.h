#pragma once

namespace korve {

// The windows were laid out in twips; at 15 twips to a logical pixel they keep their proportions
// on any screen.
inline constexpr int kTwipsPerPixel = 15;

// Logical pixels for a length in twips, rounded to the nearest pixel.
constexpr int Twips(int t) {
  const int half = kTwipsPerPixel / 2;
  return t >= 0 ? (t + half) / kTwipsPerPixel : -((-t + half) / kTwipsPerPixel);
}

}  // namespace korve
