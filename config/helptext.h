// The help text that "-help" prints: six consecutive pieces of one fixed text.
#pragma once

extern const char *const help_text_pieces[6];
