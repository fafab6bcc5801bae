// Typed URLs: turning what a user types (example.org, user@host, C:\dir\file, ../notes.txt) into
// a URL, guessing the scheme where the text has none and joining relative file paths to a
// working directory.
#pragma once

// A new URL for the typed text, normalised and with "#!" fragments rewritten, or none when the
// text is refused. A relative file path is joined to the working directory (none or "" for no
// joining).
[[nodiscard]] char *url_from_input(const char *text, const char *working_directory);

// 1 when the typed text should not be kept in the history of typed URLs: url_from_input refuses
// it (with the directory "/"), its result does not parse, or the result carries a password
// (an empty one too).
int url_unfit_for_history(const char *text);
