#pragma once

// The "click" command: one synthetic left mouse click at a screen point.
namespace orvo::route {

// Posts a move, a press and a release of the left button at (x, y), global display coordinates,
// 80 ms between move and press and 60 ms between press and release. An event that cannot be
// created is skipped; the pauses happen regardless. Never fails.
void click(double x, double y);

}  // namespace orvo::route
