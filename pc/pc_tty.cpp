// The console as a terminal: key and mouse decoding, raw mode, the screen drawn through a shadow.
#include "pc/pc_tty.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Turns the bytes a terminal sends into key codes and mouse reports, and draws an in-memory screen
// of character and attribute cells as escape sequences. Input from handle 0 passes through a
// resumable decoder, whose sink queues keys in a ring and moves the mouse model. Output compares
// the cells with a shadow of what was last sent and writes the differences. Both directions share
// one glyph table. A single static record holds the decoder, queue, mouse, screen and saved
// settings; drawing has no effect until the console is taken, and those settings are put back on
// release, at exit or on an ending signal.
const int cp437_glyphs[256] = {
	0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
	0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
	0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020,
	0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
	0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036,
	0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041,
	0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C,
	0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
	0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062,
	0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D,
	0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078,
	0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
	0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
	0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
	0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1,
	0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
	0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
	0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
	0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
	0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
	0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
	0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1,
	0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F,
	0x00B2, 0x25A0, 0x00A0,
};

static int glyphs[256];
// Set by the first lookup or by pc_set_glyphs; without it a later lookup would overwrite a table
// the caller had set.
static bool glyphs_set;

static const int *glyph_table()
{
	if (!glyphs_set) {
		memcpy(glyphs, cp437_glyphs, sizeof glyphs);
		glyphs_set = true;
	}
	return glyphs;
}

void pc_set_glyphs(const int unicode[256])
{
	memcpy(glyphs, unicode, sizeof glyphs);
	glyphs_set = true;
}

int pc_byte_of_unicode(int code_point)
{
	// ASCII stands for itself whatever the table holds. Above it the first match from 128 wins:
	// with the default table 0x00E9 gives 130.
	if (code_point >= 32 && code_point < 127)
		return code_point;
	const int *g = glyph_table();
	for (int b = 128; b < 256; b++)
		if (g[b] == code_point)
			return b;
	return -1;
}

// ---- Decoding what the terminal sends ----

// Scan codes of Alt with a character (the BIOS's), 0 for none.
static int alt_scan_code(int c)
{
	// Each string lists keys in keyboard order, so a code is the row's first code plus the
	// position: 's' is at 1 in home and gives 31.
	static const char rows[] = "qwertyuiop[]";
	static const char home[] = "asdfghjkl;'`";
	static const char bottom[] = "zxcvbnm,./";
	static const char digits[] = "1234567890-=";
	if (c >= 'A' && c <= 'Z')
		c += 32;
	// strchr also finds the terminating null, so without the test of c a zero byte would match at
	// position 12 and give 28, the code of Enter.
	if (const char *p = c ? strchr(rows, c) : nullptr)
		return 16 + (int)(p - rows);
	if (const char *p = c ? strchr(home, c) : nullptr)
		return 30 + (int)(p - home);
	if (const char *p = c ? strchr(bottom, c) : nullptr)
		return 44 + (int)(p - bottom);
	if (const char *p = c ? strchr(digits, c) : nullptr)
		return 120 + (int)(p - digits);
	switch (c) {
	case '\\':
		return 43;
	case ' ':
		return 57;
	case 8:
	case 127:
		return 14;
	case 13:
		return 28;
	case 9:
		return 165;
	default:
		return 0;
	}
}

// The movement and editing keys: plain, Ctrl, Alt scan codes (0: none).
enum tty_key { K_UP, K_DOWN, K_RIGHT, K_LEFT, K_HOME, K_END, K_INS, K_DEL, K_PGUP, K_PGDN, K_NONE };
// Rows follow the order of tty_key, so a key added there needs its row at the same place; K_NONE
// serves as the row count.
static const unsigned char key_scans[K_NONE][3] = {
	{72, 141, 152}, {80, 145, 160}, {77, 116, 157}, {75, 115, 155}, {71, 119, 151},
	{79, 117, 159}, {82, 146, 162}, {83, 147, 163}, {73, 132, 153}, {81, 118, 161},
};

// The xterm modifier parameter: 2 Shift, 3 Alt, 5 Ctrl, and their sums.
enum { MOD_PLAIN, MOD_SHIFT, MOD_CTRL, MOD_ALT };
static int modifier_of(int parameter)
{
	if (parameter < 2)
		return MOD_PLAIN;
	// The parameter is one more than a set of bits. 6 gives 5, Ctrl with Shift, and counts as
	// Ctrl: Ctrl wins over Alt, and Alt over Shift.
	int bits = parameter - 1;
	if (bits & 4)
		return MOD_CTRL;
	if (bits & 2)
		return MOD_ALT;
	if (bits & 1)
		return MOD_SHIFT;
	return MOD_PLAIN;
}

static int editing_key_code(tty_key k, int modifier)
{
	// Shift has no column of its own, so Shift+Up gives the same code as Up, 0x100 | 72.
	int column = modifier == MOD_CTRL ? 1 : modifier == MOD_ALT ? 2 : 0;
	return 0x100 | key_scans[k][column];
}

// F1 .. F12 with a modifier.
static int function_key_code(int n, int modifier)
{
	// F11 and F12 do not continue the codes of F1 to F10 and need their own bases. Both arrays are
	// indexed by the MOD_ values in their enum order: Ctrl+F3 is 94 + 2 = 96, Alt+F12 is 139 + 1 =
	// 140.
	if (n <= 10) {
		static const int base[4] = {59, 84, 94, 104};
		return 0x100 | (base[modifier] + n - 1);
	}
	static const int base[4] = {133, 135, 137, 139};
	return 0x100 | (base[modifier] + n - 11);
}

// The key of a final character shared by CSI and SS3 sequences: the cursor keys, Home, End
// and F1 to F4; -1 for another.
static int cursor_or_function_key(unsigned char final, int modifier)
{
	switch (final) {
	case 'A':
		return editing_key_code(K_UP, modifier);
	case 'B':
		return editing_key_code(K_DOWN, modifier);
	case 'C':
		return editing_key_code(K_RIGHT, modifier);
	case 'D':
		return editing_key_code(K_LEFT, modifier);
	case 'H':
		return editing_key_code(K_HOME, modifier);
	case 'F':
		return editing_key_code(K_END, modifier);
	case 'P':
	case 'Q':
	case 'R':
	case 'S':
		return function_key_code(final - 'P' + 1, modifier);
	default:
		return -1;
	}
}

// PARSE_DONE means that *used bytes are finished with, even if they produced no key; PARSE_MORE
// leaves them all in place until more bytes or the timeout come.
enum parse_result { PARSE_DONE, PARSE_MORE };

static void emit_key(const tty_decoder_sink *sink, int code)
{
	// A negative code marks a character or sequence without a key, so callers can pass lookup
	// results on unchecked.
	if (code >= 0)
		sink->key(sink->data, code);
}

static void emit_mouse(tty_decoder *d, const tty_decoder_sink *sink, int b, bool release, int x,
		       int y)
{
	if (b & 64 || x < 0 || y < 0)
		return; // the wheel is no button of the driver
	int button = b & 3;
	// Bit 32 marks motion; button 3 then means that no button is held, which the sink gets as -1.
	if (b & 32) {
		sink->mouse(sink->data, button == 3 ? -1 : button, TTY_MOUSE_MOVE, x, y);
		return;
	}
	if (button == 3) {
		// An X10 release names no button: every button it reported down goes up.
		for (int i = 0; i < 3; i++)
			if (d->x10_buttons & (1 << i))
				sink->mouse(sink->data, i, TTY_MOUSE_RELEASE, x, y);
		d->x10_buttons = 0;
		return;
	}
	// Only SGR reports set release; an X10 release has come as button 3 and was handled above.
	sink->mouse(sink->data, button, release ? TTY_MOUSE_RELEASE : TTY_MOUSE_PRESS, x, y);
}

// A CSI sequence from k[2] on (k[0] ESC, k[1] "["): its length in *used.
static parse_result parse_csi(tty_decoder *d, const unsigned char *k, int n, int *used,
			      const tty_decoder_sink *sink)
{
	if (n < 3)
		return PARSE_MORE;
	if (k[2] == 'M') {
		// X10 mouse: button, column and row bytes, each plus 32 (cells from 1).
		if (n < 6)
			return PARSE_MORE;
		*used = 6;
		int b = k[3] - 32;
		// Only real presses are remembered, not motion or the wheel, so that the later nameless
		// release lifts the right buttons.
		if (!(b & 32) && !(b & 64) && (b & 3) != 3)
			d->x10_buttons |= 1 << (b & 3);
		// Cells count from 1 on the wire and from 0 here, hence 33 and not 32: a column byte of 43
		// is x 10.
		emit_mouse(d, sink, b, false, k[4] - 33, k[5] - 33);
		return PARSE_DONE;
	}
	if (k[2] == '[') {
		// The Linux console's F1 to F5.
		if (n < 4)
			return PARSE_MORE;
		*used = 4;
		if (k[3] >= 'A' && k[3] <= 'E')
			emit_key(sink, function_key_code(k[3] - 'A' + 1, MOD_PLAIN));
		return PARSE_DONE;
	}
	bool sgr = k[2] == '<';
	int i = sgr ? 3 : 2;
	int p[4] = {0, 0, 0, 0}, count = 0;
	for (;; i++) {
		// A sequence that fills the whole buffer without a final byte is dropped at once, since
		// waiting for more could never succeed.
		if (i >= n)
			return n >= TTY_DECODER_BYTES ? (*used = n, PARSE_DONE) : PARSE_MORE;
		unsigned char c = k[i];
		if (c >= '0' && c <= '9') {
			// The limit keeps the number from overflowing: 99999 can still grow to 999999, after
			// which further digits are ignored. Parameters past the fourth are skipped.
			if (count < 4 && p[count] < 100000)
				p[count] = p[count] * 10 + (c - '0');
		} else if (c == ';') {
			count++;
		} else if (c >= 0x20 && c < 0x40) {
			// other parameter and intermediate bytes
		} else {
			break;
		}
	}
	*used = i + 1;
	unsigned char final = k[i];
	if (final < 0x40 || final > 0x7E)
		return PARSE_DONE; // a broken sequence: dropped
	if (sgr) {
		// count is the number of semicolons, so 2 means three parameters. ESC [ < 0 ; 11 ; 6 M is
		// a left press at cell 10, 5; a final m would be its release.
		if ((final == 'M' || final == 'm') && count == 2)
			emit_mouse(d, sink, p[0], final == 'm', p[1] - 1, p[2] - 1);
		return PARSE_DONE;
	}
	// The modifier is the second parameter in both forms: 1;5A is Ctrl+Up and 5;3~ is Alt+PgUp.
	// When absent it is 0, which means plain.
	int modifier = modifier_of(p[1]);
	switch (final) {
	case 'Z':
		emit_key(sink, 0x10F); // Shift+Tab
		break;
	case '~': {
		static const tty_key editing[9] = {K_NONE, K_HOME, K_INS, K_DEL, K_END,
						   K_PGUP, K_PGDN, K_HOME, K_END};
		// The numbers leave gaps at 16 and 22, so the amount subtracted changes: 15 is F5, 17 is
		// F6, 21 is F10 and 23 is F11.
		int v = p[0];
		if (v >= 1 && v <= 8)
			emit_key(sink, editing_key_code(editing[v], modifier));
		else if (v >= 11 && v <= 15)
			emit_key(sink, function_key_code(v - 10, modifier));
		else if (v >= 17 && v <= 21)
			emit_key(sink, function_key_code(v - 11, modifier));
		else if (v == 23 || v == 24)
			emit_key(sink, function_key_code(v - 12, modifier));
		break;
	}
	default:
		emit_key(sink, cursor_or_function_key(final, modifier));
		break;
	}
	return PARSE_DONE;
}

// An SS3 sequence (k[0] ESC, k[1] "O"), with an optional modifier digit before the final.
static parse_result parse_ss3(const unsigned char *k, int n, int *used,
			      const tty_decoder_sink *sink)
{
	if (n < 3)
		return PARSE_MORE;
	int i = 2, modifier = MOD_PLAIN;
	if (k[2] >= '1' && k[2] <= '9') {
		if (n < 4)
			return PARSE_MORE;
		// The digit has the same meaning as the CSI modifier, so ESC O 5 P is Ctrl+F1.
		modifier = modifier_of(k[2] - '0');
		i = 3;
	}
	*used = i + 1;
	// M is Enter on the keypad and gives the same code as the main Enter key.
	emit_key(sink, k[i] == 'M' ? 13 : cursor_or_function_key(k[i], modifier));
	return PARSE_DONE;
}

// The length of a UTF-8 sequence by its first byte; 0 for a byte that begins none.
static int utf8_length(unsigned char c)
{
	// 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would lie beyond
	// Unicode, so neither starts a character.
	if (c >= 0xC2 && c <= 0xDF)
		return 2;
	if (c >= 0xE0 && c <= 0xEF)
		return 3;
	if (c >= 0xF0 && c <= 0xF4)
		return 4;
	return 0;
}

// One key or report from the front of the bytes.
static parse_result parse_one(tty_decoder *d, const unsigned char *k, int n, int *used,
			      const tty_decoder_sink *sink)
{
	unsigned char c = k[0];
	*used = 1;
	if (c == 27) {
		// A lone ESC may be the Esc key or the start of a sequence; tty_decoder_timeout settles
		// which.
		if (n == 1)
			return PARSE_MORE;
		if (k[1] == '[')
			return parse_csi(d, k, n, used, sink);
		if (k[1] == 'O')
			return parse_ss3(k, n, used, sink);
		// Terminals send Alt with a character as ESC and that character. This test comes after '['
		// and 'O', which are taken as the start of a sequence.
		int scan = alt_scan_code(k[1]);
		if (scan) {
			*used = 2;
			emit_key(sink, 0x100 | scan);
			return PARSE_DONE;
		}
		// ESC and something without an Alt code: the Esc key, then the rest on its own.
		emit_key(sink, 27);
		return PARSE_DONE;
	}
	if (c >= 0x80) {
		int length = utf8_length(c);
		if (!length)
			return PARSE_DONE; // not a character: dropped
		if (n < length)
			return PARSE_MORE;
		// The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
		// four bytes. C3 A9 gives 3 << 6 | 0x29 = 0xE9.
		int code = c & (0x7F >> length);
		for (int i = 1; i < length; i++) {
			// *used is still 1 here, so the byte that broke the sequence is decoded next on its
			// own and is not lost.
			if ((k[i] & 0xC0) != 0x80)
				return PARSE_DONE; // broken: the lead byte is dropped
			code = code << 6 | (k[i] & 0x3F);
		}
		*used = length;
		emit_key(sink, pc_byte_of_unicode(code));
		return PARSE_DONE;
	}
	// Terminals differ in which of the two bytes Backspace sends, so both become 8. Other control
	// bytes pass unchanged, such as 9 for Tab and 13 for Enter.
	if (c == 127 || c == 8)
		emit_key(sink, 8);
	else if (c == 0)
		emit_key(sink, 0x103); // Ctrl+@
	else
		emit_key(sink, c);
	return PARSE_DONE;
}

void tty_decoder_init(tty_decoder *d)
{
	d->count = 0;
	d->waiting_since = 0;
	d->x10_buttons = 0;
}

static void decode_waiting(tty_decoder *d, int64_t now, const tty_decoder_sink *sink)
{
	int start = 0;
	while (start < d->count) {
		int used = 1;
		if (parse_one(d, d->bytes + start, d->count - start, &used, sink) == PARSE_MORE)
			break;
		start += used;
	}
	// The clock restarts only when something was consumed. A sequence arriving in pieces keeps its
	// first time, so slow bytes cannot prolong the wait.
	if (start) {
		memmove(d->bytes, d->bytes + start, (size_t)(d->count - start));
		d->count -= start;
		d->waiting_since = now;
	}
}

void tty_decoder_feed(tty_decoder *d, const unsigned char *bytes, int length, int64_t now,
		      const tty_decoder_sink *sink)
{
	if (!d->count)
		d->waiting_since = now;
	while (length > 0) {
		int room = TTY_DECODER_BYTES - d->count;
		if (!room) {
			// A sequence this long is no sequence: its first byte goes on its own.
			d->bytes[0] = 0x80;
			decode_waiting(d, now, sink);
			continue;
		}
		// Input longer than the free room is taken in portions, each decoded before the next is
		// copied.
		int n = length < room ? length : room;
		memcpy(d->bytes + d->count, bytes, (size_t)n);
		d->count += n;
		bytes += n;
		length -= n;
		decode_waiting(d, now, sink);
	}
}

int tty_decoder_wait_ms(const tty_decoder *d, int64_t now)
{
	if (!d->count)
		return -1;
	int64_t left = d->waiting_since + TTY_ESCAPE_MS - now;
	return left < 0 ? 0 : (int)left;
}

void tty_decoder_timeout(tty_decoder *d, int64_t now, const tty_decoder_sink *sink)
{
	if (!d->count || now - d->waiting_since < TTY_ESCAPE_MS)
		return;
	// The first waiting byte is given up: an ESC becomes the Esc key, anything else (a cut
	// UTF-8 sequence) is dropped; the rest is decoded anew.
	if (d->bytes[0] == 27)
		emit_key(sink, 27);
	// ESC and '[' left alone for TTY_ESCAPE_MS thus become the Esc key and then a plain '['.
	memmove(d->bytes, d->bytes + 1, (size_t)(d->count - 1));
	d->count--;
	decode_waiting(d, now, sink);
	// If the rest is again incomplete and nothing was consumed, its time is still the old one and
	// the next byte is given up at once; otherwise the restarted clock ends the recursion.
	if (d->count)
		tty_decoder_timeout(d, now, sink);
}

// ---- The screen on the terminal ----

static void add_number(std::string *out, int n)
{
	char digits[12];
	int i = 0;
	do
		digits[i++] = (char)('0' + n % 10);
	while ((n /= 10) && i < 11);
	// The digits were produced lowest first and are written back to front.
	while (i)
		out->push_back(digits[--i]);
}

static void add_move(std::string *out, int row, int column)
{
	out->append("\033[");
	add_number(out, row + 1);
	out->push_back(';');
	add_number(out, column + 1);
	out->push_back('H');
}

static void add_utf8(std::string *out, int c)
{
	if (c < 0x80) {
		out->push_back((char)c);
	} else if (c < 0x800) {
		out->push_back((char)(0xC0 | c >> 6));
		out->push_back((char)(0x80 | (c & 0x3F)));
	} else if (c < 0x10000) {
		out->push_back((char)(0xE0 | c >> 12));
		out->push_back((char)(0x80 | (c >> 6 & 0x3F)));
		out->push_back((char)(0x80 | (c & 0x3F)));
	} else {
		out->push_back((char)(0xF0 | c >> 18));
		out->push_back((char)(0x80 | (c >> 12 & 0x3F)));
		out->push_back((char)(0x80 | (c >> 6 & 0x3F)));
		out->push_back((char)(0x80 | (c & 0x3F)));
	}
}

// PC colour (1 blue, 4 red) to the terminal's (1 red, 4 blue).
static int ansi_color(int c)
{
	// Green keeps its bit while red and blue change places: PC brown, 6, becomes 3, the terminal's
	// yellow.
	return (c & 2) | (c & 1) << 2 | (c & 4) >> 2;
}

static void add_attribute(std::string *out, int a)
{
	// The leading 0 resets everything, or bold from the previous cell would remain. Attribute 0x1F
	// gives 0;37;44;1; the top bit is masked off and has no effect.
	out->append("\033[0;3");
	out->push_back((char)('0' + ansi_color(a & 7)));
	out->append(";4");
	out->push_back((char)('0' + ansi_color(a >> 4 & 7)));
	if (a & 8)
		out->append(";1");
	out->push_back('m');
}

void tty_screen_update_stream(std::string *out, unsigned char *shown, const unsigned char *cells,
			      int columns, int rows, int cursor_row, int cursor_column,
			      int *shown_cursor_row, int *shown_cursor_column)
{
	const int *g = glyph_table();
	// -1 matches no position or attribute, so the first cell drawn always gets both a move and a
	// colour.
	int at_row = -1, at_column = -1, attribute = -1;
	for (int y = 0; y < rows; y++) {
		for (int x = 0; x < columns; x++) {
			size_t i = ((size_t)y * (size_t)columns + (size_t)x) * 2;
			if (shown && shown[i] == cells[i] && shown[i + 1] == cells[i + 1])
				continue;
			// Neighbouring cells need no move, as the terminal advances by itself. After the last
			// column at_column equals columns, so the next row gets its own move and nothing
			// depends on line wrap.
			if (y != at_row || x != at_column)
				add_move(out, y, x);
			if (cells[i + 1] != attribute) {
				attribute = cells[i + 1];
				add_attribute(out, attribute);
			}
			int c = g[cells[i]];
			// No control character ever reaches the terminal.
			add_utf8(out, c < 32 || (c >= 127 && c < 160) ? ' ' : c);
			if (shown) {
				shown[i] = cells[i];
				shown[i + 1] = cells[i + 1];
			}
			at_row = y;
			at_column = x + 1;
		}
	}
	if (attribute != -1)
		out->append("\033[0m");
	if (cursor_row >= 0 && cursor_row < rows && cursor_column >= 0 && cursor_column < columns) {
		// Drawing leaves the terminal's cursor after the last cell, so the old shown position
		// counts only when nothing was drawn.
		bool drawn = attribute != -1;
		bool moved = cursor_row != *shown_cursor_row || cursor_column != *shown_cursor_column;
		if ((drawn && (cursor_row != at_row || cursor_column != at_column)) ||
		    (!drawn && moved))
			add_move(out, cursor_row, cursor_column);
	}
	*shown_cursor_row = cursor_row;
	*shown_cursor_column = cursor_column;
}

// ---- Taking the console ----

struct tty_console {
	bool active;
	bool saved; // the settings found when the console was first taken
	struct termios original;
	tty_decoder decoder;
	int keys[256];
	int key_first, key_count;
	bool input_ended;
	pc_mouse_model mouse;
	pc_cell_screen screen;
	bool screen_ready;
	unsigned char shown[PC_MAX_COLUMNS * PC_MAX_ROWS * 2];
	bool shown_valid;
	int shown_cursor_row, shown_cursor_column;
	bool size_changed;
	struct sigaction old_winch;
};
static tty_console console;
// The signal handler does no more than set this; check_window_size does the work later, outside
// the handler.
static volatile sig_atomic_t window_changed;
static bool exit_restore_registered;

// Enters the alternate screen, turns on button and drag reports in SGR form, and clears. The leave
// sequence undoes these in reverse order.
static const char enter_sequence[] = "\033[?1049h\033[?1000h\033[?1002h\033[?1006h\033[0m\033[H\033[2J";
static const char leave_sequence[] = "\033[?1006l\033[?1002l\033[?1000l\033[0m\033[?1049l";

// Writes everything, waiting while the terminal takes no more; what a failing terminal could not
// take is lost.
static void write_fully(const char *bytes, size_t length)
{
	while (length) {
		ssize_t r = write(1, bytes, length);
		if (r > 0) {
			bytes += r;
			length -= (size_t)r;
			continue;
		}
		if (r < 0 && errno == EINTR)
			continue;
		// The handle may be non-blocking; poll waits up to 100 ms for room and the write is tried
		// again.
		if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			struct pollfd p = {1, POLLOUT, 0};
			(void)poll(&p, 1, 100);
			continue;
		}
		return;
	}
}

static void terminal_size(int *columns, int *rows)
{
	struct winsize w;
	if (!ioctl(1, TIOCGWINSZ, &w) && w.ws_col && w.ws_row) {
		*columns = w.ws_col;
		*rows = w.ws_row;
	} else {
		*columns = 80;
		*rows = 25;
	}
}

pc_cell_screen *tty_screen()
{
	// Created on first use, whether or not the console is taken, so the backend's screen calls
	// work on memory even without a terminal.
	if (!console.screen_ready) {
		int columns = 80, rows = 25;
		if (isatty(1))
			terminal_size(&columns, &rows);
		pc_cells_init(&console.screen, columns, rows);
		console.screen_ready = true;
	}
	return &console.screen;
}

bool tty_console_active()
{
	return console.active;
}

// Gives the terminal back; safe in a signal handler.
static void give_back()
{
	if (!console.active)
		return;
	// Cleared first, so that a signal or the exit handler coming during the restore does not run
	// it a second time.
	console.active = false;
	ssize_t r = write(1, leave_sequence, sizeof leave_sequence - 1);
	(void)r;
	while (tcsetattr(0, TCSADRAIN, &console.original) == -1 && errno == EINTR) {
	}
}

// Signals whose default action ends the program (those that come from outside, and the faults);
// the real-time signals too. The interrupt signal is Ctrl+Break's, and the broken-pipe and
// file-size signals are ignored.
static const int ending_signals[] = {
	SIGHUP, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
	SIGIO, SIGPWR, SIGSTKFLT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
};

// Gives the terminal back, then lets the signal do what it does by default.
static void on_ending_signal(int signal)
{
	give_back();
	struct sigaction plain;
	memset(&plain, 0, sizeof plain);
	// With the default action back, raising the signal again ends the process by that signal, as
	// its parent expects. It is blocked while this handler runs and takes effect on return.
	plain.sa_handler = SIG_DFL;
	sigaction(signal, &plain, nullptr);
	raise(signal);
}

static void on_window_change(int)
{
	window_changed = 1;
}

static void check_window_size()
{
	if (!window_changed)
		return;
	// Cleared before the size is read, so a change that arrives during the read is seen at the
	// next check.
	window_changed = 0;
	int columns, rows;
	terminal_size(&columns, &rows);
	pc_cell_screen *s = tty_screen();
	if (columns == s->columns && rows == s->rows)
		return;
	int attribute = s->attribute;
	pc_cells_init(s, columns, rows);
	s->attribute = attribute;
	// The shadow is laid out by the old column count and cannot be compared with the new cells.
	console.shown_valid = false;
	console.size_changed = true;
	// The mouse counts 8 units to a cell, so 80 columns end at 639.
	console.mouse.reset_max_x = 8 * s->columns - 1;
	console.mouse.reset_max_y = 8 * s->rows - 1;
}

int tty_size_changed()
{
	check_window_size();
	bool changed = console.size_changed;
	// Reading clears the flag, so a change is reported once.
	console.size_changed = false;
	return changed;
}

static void restore_at_exit()
{
	give_back();
}

static void install(int signal, void (*handler)(int), struct sigaction *old)
{
	struct sigaction a;
	memset(&a, 0, sizeof a);
	a.sa_handler = handler;
	sigemptyset(&a.sa_mask);
	while (sigaction(signal, &a, old) == -1 && errno == EINTR) {
	}
}

// While the console is taken, every ending signal left at its default gives the terminal back
// first (one that the program catches or ignores is the program's: a hook that ends the program
// in order gives it back on its way); off puts back the default where that handler still is.
static void watch_ending_signal(int signal, bool on)
{
	struct sigaction now;
	if (sigaction(signal, nullptr, &now))
		return;
	if (now.sa_flags & SA_SIGINFO)
		return;
	if (on && now.sa_handler == SIG_DFL)
		install(signal, on_ending_signal, nullptr);
	else if (!on && now.sa_handler == on_ending_signal)
		install(signal, SIG_DFL, nullptr);
}

static void watch_ending_signals(bool on)
{
	for (int signal : ending_signals)
		watch_ending_signal(signal, on);
	for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
		watch_ending_signal(signal, on);
}

int tty_console_mode(int on)
{
	if (!isatty(0) || !isatty(1))
		return 0;
	if (!on) {
		if (!console.active)
			return 0;
		give_back();
		watch_ending_signals(false);
		sigaction(SIGWINCH, &console.old_winch, nullptr);
		console.mouse.present = false;
		return 0;
	}
	if (console.active)
		return 0;
	if (!console.saved) {
		if (tcgetattr(0, &console.original))
			return -1;
		console.saved = true;
	}
	struct termios raw = console.original;
	raw.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
	raw.c_oflag &= ~(tcflag_t)OPOST;
	raw.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
	raw.c_cflag = (raw.c_cflag & ~(tcflag_t)(CSIZE | PARENB)) | CS8;
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	int r;
	while ((r = tcsetattr(0, TCSADRAIN, &raw)) == -1 && errno == EINTR) {
	}
	if (r)
		return -1;
	if (!exit_restore_registered) {
		atexit(restore_at_exit);
		exit_restore_registered = true;
	}
	console.active = true;
	watch_ending_signals(true);
	install(SIGWINCH, on_window_change, &console.old_winch);
	write_fully(enter_sequence, sizeof enter_sequence - 1);
	tty_decoder_init(&console.decoder);
	console.input_ended = false;
	window_changed = 1;
	check_window_size();
	console.shown_valid = false;
	pc_cell_screen *s = tty_screen();
	memset(&console.mouse, 0, sizeof console.mouse);
	console.mouse.present = true;
	console.mouse.buttons = 3;
	console.mouse.reset_max_x = console.mouse.max_x = 8 * s->columns - 1;
	console.mouse.reset_max_y = console.mouse.max_y = 8 * s->rows - 1;
	return 0;
}

void tty_draw()
{
	if (!console.active)
		return;
	check_window_size();
	pc_cell_screen *s = tty_screen();
	size_t bytes = (size_t)s->columns * (size_t)s->rows * 2;
	// Nothing is written when both cells and cursor are as last shown, so calling this on every
	// wait costs only a comparison.
	if (console.shown_valid && s->cursor_row == console.shown_cursor_row &&
	    s->cursor_column == console.shown_cursor_column && !memcmp(console.shown, s->cells, bytes))
		return;
	std::string out;
	if (!console.shown_valid) {
		out.append("\033[0m\033[2J");
		console.shown_cursor_row = console.shown_cursor_column = -1;
	}
	tty_screen_update_stream(&out, console.shown_valid ? console.shown : nullptr, s->cells,
				 s->columns, s->rows, s->cursor_row, s->cursor_column,
				 &console.shown_cursor_row, &console.shown_cursor_column);
	// A full redraw passed no shadow to the update, so it is filled here.
	if (!console.shown_valid) {
		memcpy(console.shown, s->cells, bytes);
		console.shown_valid = true;
	}
	if (!out.empty())
		write_fully(out.data(), out.size());
}

// ---- Keys and the mouse from the terminal ----

static void queue_key(void *, int code)
{
	// A full queue drops the new key and keeps the older ones.
	if (console.key_count == 256)
		return;
	console.keys[(console.key_first + console.key_count) % 256] = code;
	console.key_count++;
}

static void mouse_report(void *, int button, int action, int x, int y)
{
	// The terminal counts left, middle, right and the driver left, right, middle, so 1 and 2
	// change places.
	static const int driver_button[3] = {0, 2, 1};
	// The move comes first, so that a press or release is recorded at its own position: cell 10 is
	// 80.
	pc_mouse_model_move(&console.mouse, x * 8, y * 8);
	if (button < 0 || action == TTY_MOUSE_MOVE)
		return;
	if (action == TTY_MOUSE_PRESS)
		pc_mouse_model_press(&console.mouse, driver_button[button]);
	else
		pc_mouse_model_release(&console.mouse, driver_button[button]);
}

static const tty_decoder_sink console_sink = {queue_key, mouse_report, nullptr};

// Reads what the terminal has sent, waiting up to ms (0: not at all, -1: without limit) for it,
// or for one of the other poll entries. The escape wait runs on the Linux backend's clock.
static void read_input(struct pollfd *others, int count, int ms)
{
	struct pollfd fds[258];
	int n = 0;
	if (!console.input_ended)
		fds[n++] = {0, POLLIN, 0};
	for (int i = 0; i < count && n < 258; i++)
		fds[n++] = others[i];
	// An unfinished sequence shortens even an unlimited wait, so a lone Esc is delivered within
	// about TTY_ESCAPE_MS.
	int wait = tty_decoder_wait_ms(&console.decoder, pc_linux_backend.clock_ms());
	if (wait >= 0 && (ms < 0 || wait < ms))
		ms = wait;
	int r = poll(fds, (nfds_t)n, ms);
	// The other entries were put last, so they start at n - count whether or not handle 0 was
	// polled.
	for (int i = 0; i < count; i++)
		others[i].revents = fds[n - count + i].revents;
	if (r > 0 && !console.input_ended && fds[0].revents) {
		unsigned char bytes[256];
		ssize_t got = read(0, bytes, sizeof bytes);
		if (got > 0)
			tty_decoder_feed(&console.decoder, bytes, (int)got,
					 pc_linux_backend.clock_ms(), &console_sink);
		else if (got == 0 || (errno != EINTR && errno != EAGAIN))
			console.input_ended = true;
	}
	// Runs after every poll, even an empty one, since an Esc key is recognised by nothing
	// following it.
	tty_decoder_timeout(&console.decoder, pc_linux_backend.clock_ms(), &console_sink);
}

int tty_key_waiting()
{
	if (!console.key_count && !console.input_ended)
		read_input(nullptr, 0, 0);
	// Ended input counts as a waiting key, so a caller that polls goes on to read and receives the
	// 0.
	return console.key_count || console.input_ended;
}

int tty_getxkey()
{
	while (!console.key_count) {
		if (console.input_ended)
			return 0;
		// Drawn before every wait, so the user sees the current screen; a size change interrupts
		// the poll and is drawn on the next pass.
		tty_draw();
		read_input(nullptr, 0, -1);
	}
	int code = console.keys[console.key_first];
	console.key_first = (console.key_first + 1) % 256;
	console.key_count--;
	return code;
}

// The reports arrive with the keys (read while waiting and by the key query).
void tty_mouse_call(mouse_registers *registers)
{
	pc_mouse_model_call(&console.mouse, registers);
}

void tty_wait(struct pollfd *others, int count, int ms)
{
	tty_draw();
	// Keys already queued end the wait at once, or they would sit unseen until the time ran out.
	if (console.key_count)
		return;
	read_input(others, count, ms);
}
