// One character cell of a screen or of a formatted document.
#pragma once

// A character byte and an attribute: bits 0-2 the foreground colour, bits 3-5 the background,
// bit 6 brightness, bit 7 line drawing (the character is a CP437 frame character).
struct screen_cell {
	unsigned char character;
	unsigned char attribute;
};

constexpr unsigned char CELL_BRIGHT = 0x40;
constexpr unsigned char CELL_LINE_DRAWING = 0x80;

// The attribute of a foreground (0-15; bit 3 becomes the bright bit) on a background (0-7).
constexpr int cell_color_attribute(int foreground, int background)
{
	return (foreground & 7) | ((background & 7) << 3) | ((foreground & 8) ? CELL_BRIGHT : 0);
}
