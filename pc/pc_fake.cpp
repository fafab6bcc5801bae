// The scripted PC platform for tests: a key queue, a mouse driver with press and release
// counters, a text screen in memory, a settable clock and locale, and a yield counter.
#include "pc/pc.h"

#include <cstring>

// Plays the PC for tests out of a single record: the pc_fake_ functions script it and look into
// it, and the functions listed in pc_fake_backend answer the platform calls from it. Everything
// reaches the record through state(), which resets it on first use; a test calls pc_fake_reset
// itself to start afresh. Nothing here ever waits: the clock moves only when a test sets it or a
// yield adds 1 ms. Screen and mouse calls go on to the shared model functions, so the fake follows
// the same rules as any backend built on them.
constexpr int KEY_QUEUE = 1024;
// The first address past the patterned memory; from here up fake_memget gives zeros.
constexpr unsigned long CONVENTIONAL_MEMORY = 655360;

struct fake_state {
	int keys[KEY_QUEUE];
	// A ring: the index of the oldest key and the number waiting. The free slot is computed from
	// the two.
	int key_first, key_count;
	int64_t clock;
	int country, codepage;
	int yields;
	unsigned char watched_read[32], watched_write[32];
	pc_mouse_model mouse;
	bool size_changed;
	int console_mode;
	pc_cell_screen screen;
};

static fake_state fake;
// Until the first reset the record is all zeros, which would mean a screen of no cells and a
// country query that succeeds with 0.
static bool fake_ready;

static fake_state *state()
{
	// pc_fake_reset works on the record directly; if it called state() before setting the flag,
	// the two would call each other without end.
	if (!fake_ready)
		pc_fake_reset();
	return &fake;
}

void pc_fake_reset(int columns, int rows)
{
	fake_ready = true;
	fake.key_first = 0;
	fake.key_count = 0;
	fake.clock = 0;
	fake.country = -1;
	fake.codepage = 437;
	fake.yields = 0;
	memset(fake.watched_read, 0, sizeof fake.watched_read);
	memset(fake.watched_write, 0, sizeof fake.watched_write);
	// Leaves the mouse absent, at 0,0, with no button down and both ranges starting at 0.
	memset(&fake.mouse, 0, sizeof fake.mouse);
	fake.mouse.buttons = 2;
	// These ranges are fixed: they do not follow the columns and rows passed in.
	fake.mouse.max_x = fake.mouse.reset_max_x = 639;
	fake.mouse.max_y = fake.mouse.reset_max_y = 199;
	fake.size_changed = false;
	fake.console_mode = -1;
	pc_cells_init(&fake.screen, columns, rows);
}

void pc_fake_push_key(int code)
{
	fake_state *f = state();
	// A full queue drops the new key and keeps the older ones.
	if (f->key_count == KEY_QUEUE)
		return;
	// Wraps at the end of the array: with the oldest key in slot 1023 and one waiting, the next
	// goes to slot 0.
	f->keys[(f->key_first + f->key_count) % KEY_QUEUE] = code;
	f->key_count++;
}

int pc_fake_keys_pending()
{
	return state()->key_count;
}

static int fake_getxkey()
{
	fake_state *f = state();
	// An empty queue answers at once, so a test that scripted too few keys does not hang. A pushed
	// code 0 looks the same to the caller.
	if (!f->key_count)
		return 0;
	int code = f->keys[f->key_first];
	f->key_first = (f->key_first + 1) % KEY_QUEUE;
	f->key_count--;
	return code;
}

static int fake_bioskey(int command)
{
	// 0x00 and 0x10 take the key out of the queue; 0x01 and 0x11 only tell whether one waits.
	switch (command) {
	case 0x00:
	case 0x10:
		return fake_getxkey();
	case 0x01:
	case 0x11:
		return state()->key_count ? 1 : 0;
	default:
		return 0;
	}
}

void pc_fake_set_time(int64_t ms)
{
	state()->clock = ms;
}

void pc_fake_advance_time(int64_t ms)
{
	state()->clock += ms;
}

void pc_fake_mouse_present(bool present, int buttons)
{
	pc_mouse_model *m = &state()->mouse;
	m->present = present;
	// Any number but 3 counts as 2, which keeps it within the model's three buttons. Pointer,
	// ranges and counters stay as they were.
	m->buttons = buttons == 3 ? 3 : 2;
}

void pc_fake_mouse_move(int x_pixels, int y_pixels)
{
	pc_mouse_model_move(&state()->mouse, x_pixels, y_pixels);
}

void pc_fake_mouse_press(int button)
{
	// Presence is not checked: a press made while the mouse is absent is counted and shows up once
	// it is present.
	pc_mouse_model_press(&state()->mouse, button);
}

void pc_fake_mouse_release(int button)
{
	pc_mouse_model_release(&state()->mouse, button);
}

bool pc_fake_mouse_pointer_shown()
{
	return state()->mouse.pointer_shown;
}

static void fake_mouse_call(mouse_registers *r)
{
	pc_mouse_model_call(&state()->mouse, r);
}

static int fake_screen_rows()
{
	return state()->screen.rows;
}

static int fake_screen_cols()
{
	return state()->screen.columns;
}

static void fake_screen_clear()
{
	pc_cells_clear(&state()->screen);
}

static void fake_screen_get_cursor(int *row, int *column)
{
	*row = state()->screen.cursor_row;
	*column = state()->screen.cursor_column;
}

static void fake_screen_set_cursor(int row, int column)
{
	pc_cells_set_cursor(&state()->screen, row, column);
}

static void fake_screen_put_string(const char *text, int attribute, int column, int row)
{
	pc_cells_put_string(&state()->screen, text, attribute, column, row);
}

static void fake_screen_retrieve(void *cells)
{
	pc_cells_retrieve(&state()->screen, cells);
}

static void fake_screen_update(const void *cells)
{
	pc_cells_update(&state()->screen, cells);
}

static int fake_screen_attrib()
{
	return state()->screen.attribute;
}

void pc_fake_set_screen_attrib(int attribute)
{
	// Cut to the one byte a cell can hold. Cells already on the screen keep their attribute; the
	// next clear uses this one.
	state()->screen.attribute = attribute & 0xFF;
}

static int cell_index(int column, int row)
{
	const pc_cell_screen *s = &state()->screen;
	if (column < 0 || row < 0 || column >= s->columns || row >= s->rows)
		return -1;
	return row * s->columns + column;
}

unsigned char pc_fake_cell_char(int column, int row)
{
	int i = cell_index(column, row);
	// 0 marks a position off the screen; a blank cell holds a space, 32.
	return i < 0 ? 0 : state()->screen.cells[2 * i];
}

unsigned char pc_fake_cell_attr(int column, int row)
{
	int i = cell_index(column, row);
	return i < 0 ? 0 : state()->screen.cells[2 * i + 1];
}

void pc_fake_set_country(int code)
{
	state()->country = code;
}

void pc_fake_set_codepage(int codepage)
{
	state()->codepage = codepage;
}

static int fake_get_country(int *country_code)
{
	// On failure the caller's variable is left untouched.
	if (state()->country < 0)
		return -1;
	*country_code = state()->country;
	return 0;
}

static int fake_get_codepage(int *codepage)
{
	if (state()->codepage < 0)
		return -1;
	*codepage = state()->codepage;
	return 0;
}

static void fake_memget(unsigned long address, size_t length, void *buffer)
{
	unsigned char *out = static_cast<unsigned char *>(buffer);
	for (size_t i = 0; i < length; i++) {
		unsigned long a = address + i;
		// The pattern is computed, not stored, and the product wraps at 32 bits: byte 1 is 0x9E,
		// the top of 0x9E3779B1, and byte 2 is 0x3C, the top of 0x3C6EF362.
		out[i] = a < CONVENTIONAL_MEMORY ? (unsigned char)(((uint32_t)a * 2654435761u) >> 24)
						 : 0;
	}
}

static void fake_yield(const unsigned char *read_set, const unsigned char *write_set, int count)
{
	fake_state *f = state();
	f->yields++;
	f->clock++;
	// Cleared on each yield so that pc_fake_watched tells of the last one only; a null set then
	// reads as nothing watched.
	memset(f->watched_read, 0, sizeof f->watched_read);
	memset(f->watched_write, 0, sizeof f->watched_write);
	// Copied bit by bit so that handles from count up stay out even when their bits are set: with
	// count 10, byte 1 keeps only the bits of handles 8 and 9.
	for (int h = 0; h < count && h < 256; h++) {
		unsigned char bit = (unsigned char)(1 << (h & 7));
		if (read_set)
			f->watched_read[h >> 3] |= read_set[h >> 3] & bit;
		if (write_set)
			f->watched_write[h >> 3] |= write_set[h >> 3] & bit;
	}
}

int pc_fake_yield_count()
{
	return state()->yields;
}

bool pc_fake_watched(int handle, int for_writing)
{
	if (handle < 0 || handle > 255)
		return false;
	const unsigned char *set = for_writing ? state()->watched_write : state()->watched_read;
	return set[handle >> 3] & (1 << (handle & 7));
}

static int64_t fake_clock_ms()
{
	return state()->clock;
}

static int fake_console_mode(int on)
{
	state()->console_mode = on;
	return 0;
}

static int fake_size_changed()
{
	// Reading clears the flag, so two resizes before one query are reported as one.
	bool changed = state()->size_changed;
	state()->size_changed = false;
	return changed;
}

void pc_fake_resize(int columns, int rows)
{
	// This also puts the cursor back to 0,0 and the attribute to 0x07, undoing
	// pc_fake_set_screen_attrib. The mouse ranges do not change.
	pc_cells_init(&state()->screen, columns, rows);
	state()->size_changed = true;
}

int pc_fake_console_mode()
{
	return state()->console_mode;
}

// Filled by position, so the order must match pc_backend. Neighbours of the same type, such as the
// rows and columns functions, could be swapped without an error from the compiler.
const pc_backend pc_fake_backend = {
	"fake",
	fake_getxkey,
	fake_bioskey,
	fake_mouse_call,
	fake_screen_rows,
	fake_screen_cols,
	fake_screen_clear,
	fake_screen_get_cursor,
	fake_screen_set_cursor,
	fake_screen_put_string,
	fake_screen_retrieve,
	fake_screen_update,
	fake_screen_attrib,
	fake_get_country,
	fake_get_codepage,
	fake_memget,
	fake_yield,
	fake_clock_ms,
	fake_console_mode,
	fake_size_changed,
};
