// The scripted PC platform for tests: a key queue, a mouse driver with press and release
// counters, a text screen in memory, a settable clock and locale, and a yield counter.
#include "pc/pc.h"

#include <cstring>

constexpr int KEY_QUEUE = 1024;
constexpr int MOUSE_BUTTONS = 3;
constexpr unsigned long CONVENTIONAL_MEMORY = 655360;

// One button as the driver counts it: presses and releases since the last query of each, and
// where the last of each happened.
struct fake_button {
	bool down;
	int presses, releases;
	int press_x, press_y, release_x, release_y;
};

struct fake_mouse {
	bool present;
	int buttons;
	bool pointer_shown;
	int x, y;
	int min_x, max_x, min_y, max_y;
	fake_button button[MOUSE_BUTTONS];
};

struct fake_state {
	int keys[KEY_QUEUE];
	int key_first, key_count;
	int64_t clock;
	int country, codepage;
	int yields;
	unsigned char watched_read[32], watched_write[32];
	fake_mouse mouse;
	pc_cell_screen screen;
};

static fake_state fake;
static bool fake_ready;

static fake_state *state()
{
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
	memset(&fake.mouse, 0, sizeof fake.mouse);
	fake.mouse.buttons = 2;
	fake.mouse.max_x = 639;
	fake.mouse.max_y = 199;
	pc_cells_init(&fake.screen, columns, rows);
}

void pc_fake_push_key(int code)
{
	fake_state *f = state();
	if (f->key_count == KEY_QUEUE)
		return;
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
	if (!f->key_count)
		return 0;
	int code = f->keys[f->key_first];
	f->key_first = (f->key_first + 1) % KEY_QUEUE;
	f->key_count--;
	return code;
}

static int fake_bioskey(int command)
{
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

static int clamp(int value, int low, int high)
{
	return value < low ? low : value > high ? high : value;
}

static void keep_pointer_in_range(fake_mouse *m)
{
	m->x = clamp(m->x, m->min_x, m->max_x);
	m->y = clamp(m->y, m->min_y, m->max_y);
}

void pc_fake_mouse_present(bool present, int buttons)
{
	fake_mouse *m = &state()->mouse;
	m->present = present;
	m->buttons = buttons == 3 ? 3 : 2;
}

void pc_fake_mouse_move(int x_pixels, int y_pixels)
{
	fake_mouse *m = &state()->mouse;
	m->x = x_pixels;
	m->y = y_pixels;
	keep_pointer_in_range(m);
}

static fake_button *button_of(int button)
{
	fake_mouse *m = &state()->mouse;
	if (button < 0 || button >= m->buttons)
		return nullptr;
	return &m->button[button];
}

void pc_fake_mouse_press(int button)
{
	fake_button *b = button_of(button);
	if (!b || b->down)
		return;
	b->down = true;
	b->presses++;
	b->press_x = state()->mouse.x;
	b->press_y = state()->mouse.y;
}

void pc_fake_mouse_release(int button)
{
	fake_button *b = button_of(button);
	if (!b || !b->down)
		return;
	b->down = false;
	b->releases++;
	b->release_x = state()->mouse.x;
	b->release_y = state()->mouse.y;
}

bool pc_fake_mouse_pointer_shown()
{
	return state()->mouse.pointer_shown;
}

static int button_bits(const fake_mouse *m)
{
	int bits = 0;
	for (int i = 0; i < m->buttons; i++)
		if (m->button[i].down)
			bits |= 1 << i;
	return bits;
}

static void fake_mouse_call(mouse_registers *r)
{
	fake_mouse *m = &state()->mouse;
	if (!m->present) {
		r->ax = r->bx = r->cx = r->dx = 0;
		return;
	}
	switch (r->ax) {
	case 0:
		r->ax = 0xFFFF;
		r->bx = m->buttons;
		m->pointer_shown = false;
		m->min_x = 0;
		m->max_x = 639;
		m->min_y = 0;
		m->max_y = 199;
		keep_pointer_in_range(m);
		for (fake_button &b : m->button)
			b.presses = b.releases = 0;
		break;
	case 1:
		m->pointer_shown = true;
		break;
	case 2:
		m->pointer_shown = false;
		break;
	case 3:
		r->bx = button_bits(m);
		r->cx = m->x;
		r->dx = m->y;
		break;
	case 5:
	case 6: {
		// Presses (5) or releases (6) of button bx since the last such query, where the last
		// one happened, and the state of all buttons now; the counter starts again at 0.
		bool presses = r->ax == 5;
		int i = r->bx;
		r->ax = button_bits(m);
		if (i < 0 || i >= m->buttons) {
			r->bx = r->cx = r->dx = 0;
			break;
		}
		fake_button *b = &m->button[i];
		if (presses) {
			r->bx = b->presses;
			r->cx = b->press_x;
			r->dx = b->press_y;
			b->presses = 0;
		} else {
			r->bx = b->releases;
			r->cx = b->release_x;
			r->dx = b->release_y;
			b->releases = 0;
		}
		break;
	}
	case 7:
		m->min_x = r->cx < r->dx ? r->cx : r->dx;
		m->max_x = r->cx < r->dx ? r->dx : r->cx;
		keep_pointer_in_range(m);
		break;
	case 8:
		m->min_y = r->cx < r->dx ? r->cx : r->dx;
		m->max_y = r->cx < r->dx ? r->dx : r->cx;
		keep_pointer_in_range(m);
		break;
	default:
		break;
	}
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
		out[i] = a < CONVENTIONAL_MEMORY ? (unsigned char)(((uint32_t)a * 2654435761u) >> 24)
						 : 0;
	}
}

static void fake_yield(const unsigned char *read_set, const unsigned char *write_set, int count)
{
	fake_state *f = state();
	f->yields++;
	f->clock++;
	memset(f->watched_read, 0, sizeof f->watched_read);
	memset(f->watched_write, 0, sizeof f->watched_write);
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
};
