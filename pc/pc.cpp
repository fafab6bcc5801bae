// Dispatch of the PC platform calls to the current backend, and what every backend shares: the
// TCP/IP kit's break mode, the Ctrl+C mode, the handles watched while yielding and the text
// screen in memory.
#include "pc/pc.h"

#include <cstdlib>
#include <cstring>

// Forwards the platform calls to the functions of one backend record, the Linux one until
// pc_use_backend picks another. Beside that pointer it holds settings that callers publish and a
// backend can read back: the break mode, the Ctrl+C mode, and the watched handles with their time
// limit, which take effect at the next yield. The pc_cells and pc_mouse_model functions use none
// of this state: they work on the structure passed in, so a backend can own its screen and mouse
// and hand its calls on to them.
static const pc_backend *current = &pc_linux_backend;
static int cbreak_mode;
static int ctrl_c_signal = 1;

// Copies of the published sets, 32 bytes for 256 handles, so the caller's sets need not outlive
// the call that publishes them.
static unsigned char watch_read[32], watch_write[32];
static bool watch_read_used, watch_write_used;
static int watch_count;
static int watch_time_left = -1;

void pc_use_backend(const pc_backend *backend)
{
	// None selects the Linux backend again. Only the pointer changes: the modes and watched
	// handles stay as they were.
	current = backend ? backend : &pc_linux_backend;
}

const pc_backend *pc_current_backend()
{
	return current;
}

int getxkey()
{
	return current->getxkey();
}

int bioskey(int command)
{
	return current->bioskey(command);
}

void mouse_driver_call(mouse_registers *registers)
{
	current->mouse_call(registers);
}

int ScreenRows()
{
	return current->screen_rows();
}

int ScreenCols()
{
	return current->screen_cols();
}

void ScreenClear()
{
	current->screen_clear();
}

void ScreenGetCursor(int *row, int *column)
{
	current->screen_get_cursor(row, column);
}

void ScreenSetCursor(int row, int column)
{
	current->screen_set_cursor(row, column);
}

void ScreenPutString(const char *text, int attribute, int column, int row)
{
	current->screen_put_string(text, attribute, column, row);
}

void ScreenRetrieve(void *cells)
{
	current->screen_retrieve(cells);
}

void ScreenUpdate(const void *cells)
{
	current->screen_update(cells);
}

int ScreenAttrib()
{
	return current->screen_attrib();
}

int dos_get_country(int *country_code)
{
	return current->get_country(country_code);
}

int dos_get_active_codepage(int *codepage)
{
	return current->get_codepage(codepage);
}

void dosmemget(unsigned long address, size_t length, void *buffer)
{
	current->memget(address, length, buffer);
}

void __dpmi_yield()
{
	// An unused set goes out as none, because its array may still hold the bits of an earlier
	// publication.
	current->yield(watch_read_used ? watch_read : nullptr,
		       watch_write_used ? watch_write : nullptr, watch_count);
}

void tcp_cbreak(int mode)
{
	cbreak_mode = mode;
}

int pc_tcp_cbreak_mode()
{
	return cbreak_mode;
}

void pc_set_ctrl_c_signal(int on)
{
	ctrl_c_signal = on;
}

int pc_ctrl_c_signal()
{
	return ctrl_c_signal;
}

void pc_watch_handles(const unsigned char *read_set, const unsigned char *write_set, int count)
{
	if (count < 0)
		count = 0;
	// The sets have 256 bits, so a larger count would send a backend past the end of the arrays.
	if (count > 256)
		count = 256;
	watch_count = count;
	watch_read_used = read_set != nullptr;
	watch_write_used = write_set != nullptr;
	// All 32 bytes are copied whatever the count, so a caller must pass a full-sized set even for
	// a few handles.
	if (read_set)
		memcpy(watch_read, read_set, sizeof watch_read);
	if (write_set)
		memcpy(watch_write, write_set, sizeof watch_write);
}

void pc_watch_time_left(int ms)
{
	watch_time_left = ms;
}

int pc_watched_time_left()
{
	return watch_time_left;
}

void pc_supply_environment()
{
	const char *comspec = getenv("COMSPEC");
	if (comspec && *comspec)
		return;
	const char *shell = getenv("SHELL");
	// Overwriting (the final 1) is needed for a COMSPEC that is set but empty; with 0 it would
	// stay empty.
	setenv("COMSPEC", shell && *shell ? shell : "/bin/sh", 1);
}

int64_t pc_clock_ms()
{
	return current->clock_ms();
}

int pc_console_mode(int on)
{
	return current->console_mode(on);
}

int pc_screen_size_changed()
{
	return current->size_changed();
}

static int clamp(int value, int low, int high)
{
	return value < low ? low : value > high ? high : value;
}

void pc_cells_init(pc_cell_screen *screen, int columns, int rows)
{
	// The sizes are clamped before the clearing below, which trusts them as bounds of the cell
	// array; 300 columns become 256. The attribute must be set by then too, since the blanks take
	// it.
	screen->columns = clamp(columns, 1, PC_MAX_COLUMNS);
	screen->rows = clamp(rows, 1, PC_MAX_ROWS);
	screen->cursor_row = 0;
	screen->cursor_column = 0;
	screen->attribute = 0x07;
	pc_cells_clear(screen);
}

void pc_cells_clear(pc_cell_screen *screen)
{
	int n = screen->columns * screen->rows;
	for (int i = 0; i < n; i++) {
		screen->cells[2 * i] = ' ';
		screen->cells[2 * i + 1] = (unsigned char)screen->attribute;
	}
}

void pc_cells_put_string(pc_cell_screen *screen, const char *text, int attribute, int column,
			 int row)
{
	// The column needs its own check: on 80 columns, column 85 of row 0 would otherwise land at
	// column 5 of row 1.
	if (column < 0 || row < 0 || column >= screen->columns || row >= screen->rows)
		return;
	int n = screen->columns * screen->rows;
	// The index runs on across row ends: at 80 columns, row 1 column 79 is cell 159 and the next
	// byte goes to cell 160, the start of row 2. Control bytes such as a newline are stored like
	// other characters.
	for (int i = row * screen->columns + column; *text && i < n; i++, text++) {
		screen->cells[2 * i] = (unsigned char)*text;
		screen->cells[2 * i + 1] = (unsigned char)attribute;
	}
}

void pc_cells_retrieve(const pc_cell_screen *screen, void *cells)
{
	// Rows are packed at the current width, not at PC_MAX_COLUMNS, so the caller's buffer needs
	// columns * rows * 2 bytes: 4000 for 80 x 25.
	memcpy(cells, screen->cells, (size_t)screen->columns * (size_t)screen->rows * 2);
}

void pc_cells_update(pc_cell_screen *screen, const void *cells)
{
	memcpy(screen->cells, cells, (size_t)screen->columns * (size_t)screen->rows * 2);
}

void pc_cells_set_cursor(pc_cell_screen *screen, int row, int column)
{
	// Kept as given, like the BIOS: a cursor off the screen is simply not shown.
	screen->cursor_row = row;
	screen->cursor_column = column;
}

static void keep_pointer_in_range(pc_mouse_model *m)
{
	m->x = clamp(m->x, m->min_x, m->max_x);
	m->y = clamp(m->y, m->min_y, m->max_y);
}

void pc_mouse_model_move(pc_mouse_model *m, int x_pixels, int y_pixels)
{
	m->x = x_pixels;
	m->y = y_pixels;
	keep_pointer_in_range(m);
}

void pc_mouse_model_press(pc_mouse_model *m, int button)
{
	// A press of a button already down is not counted again. The model's button count must not
	// exceed 3, the size of its array.
	if (button < 0 || button >= m->buttons || m->button[button].down)
		return;
	pc_mouse_button *b = &m->button[button];
	b->down = true;
	b->presses++;
	b->press_x = m->x;
	b->press_y = m->y;
}

void pc_mouse_model_release(pc_mouse_model *m, int button)
{
	if (button < 0 || button >= m->buttons || !m->button[button].down)
		return;
	pc_mouse_button *b = &m->button[button];
	b->down = false;
	b->releases++;
	b->release_x = m->x;
	b->release_y = m->y;
}

static int button_bits(const pc_mouse_model *m)
{
	// Bit n is button n: left and middle down give 1 + 4 = 5.
	int bits = 0;
	for (int i = 0; i < m->buttons; i++)
		if (m->button[i].down)
			bits |= 1 << i;
	return bits;
}

void pc_mouse_model_call(pc_mouse_model *m, mouse_registers *r)
{
	if (!m->present) {
		// Zero in ax tells a caller of function 0 that there is no driver; a present one answers
		// 0xFFFF.
		r->ax = r->bx = r->cx = r->dx = 0;
		return;
	}
	switch (r->ax) {
	case 0:
		r->ax = 0xFFFF;
		r->bx = m->buttons;
		m->pointer_shown = false;
		m->min_x = 0;
		m->max_x = m->reset_max_x;
		m->min_y = 0;
		m->max_y = m->reset_max_y;
		keep_pointer_in_range(m);
		// Only the counters restart; a button held down stays down and the last positions remain.
		for (pc_mouse_button &b : m->button)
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
		// This overwrites the function number, so the choice between presses and releases has to
		// be made before it.
		r->ax = button_bits(m);
		if (i < 0 || i >= m->buttons) {
			r->bx = r->cx = r->dx = 0;
			break;
		}
		pc_mouse_button *b = &m->button[i];
		if (presses) {
			r->bx = b->presses;
			r->cx = b->press_x;
			r->dx = b->press_y;
			// Only the queried counter restarts. The position stays, so a repeated query answers
			// count 0 with the same place.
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
		// The limits may come in either order: cx 639 and dx 0 give the range 0 to 639. A pointer
		// outside the new range is moved to its nearest edge at once.
		m->min_x = r->cx < r->dx ? r->cx : r->dx;
		m->max_x = r->cx < r->dx ? r->dx : r->cx;
		keep_pointer_in_range(m);
		break;
	case 8:
		m->min_y = r->cx < r->dx ? r->cx : r->dx;
		m->max_y = r->cx < r->dx ? r->dx : r->cx;
		keep_pointer_in_range(m);
		break;
	// A function not served leaves the registers as the caller set them.
	default:
		break;
	}
}
