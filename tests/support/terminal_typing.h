// Typing into a test terminal and reading its whole screen.
#pragma once

#include <string>

#include "tests/support/terminal_support.h"

// Sends each byte of the text as a key.
inline void type_text(test_terminal &t, const std::string &text)
{
	for (unsigned char c : text)
		t.key(c);
}

// Every row of the screen array, each ended by a line feed.
inline std::string screen_text(test_terminal &t)
{
	std::string s;
	for (int y = 0; y < t.term->height; y++)
		s += t.row_text(y) + "\n";
	return s;
}
