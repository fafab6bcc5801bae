// Dispatch of the PC platform calls to the current backend, and what every backend shares: the
// TCP/IP kit's break mode, the Ctrl+C mode, the handles watched while yielding and the text
// screen in memory.
#include "pc/pc.h"

#include <cstring>

static const pc_backend *current = &pc_linux_backend;
static int cbreak_mode;
static int ctrl_c_signal = 1;

static unsigned char watch_read[32], watch_write[32];
static bool watch_read_used, watch_write_used;
static int watch_count;

void pc_use_backend(const pc_backend *backend)
{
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
	if (count > 256)
		count = 256;
	watch_count = count;
	watch_read_used = read_set != nullptr;
	watch_write_used = write_set != nullptr;
	if (read_set)
		memcpy(watch_read, read_set, sizeof watch_read);
	if (write_set)
		memcpy(watch_write, write_set, sizeof watch_write);
}

int64_t pc_clock_ms()
{
	return current->clock_ms();
}

static int clamp(int value, int low, int high)
{
	return value < low ? low : value > high ? high : value;
}

void pc_cells_init(pc_cell_screen *screen, int columns, int rows)
{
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
	if (column < 0 || row < 0 || column >= screen->columns || row >= screen->rows)
		return;
	int n = screen->columns * screen->rows;
	for (int i = row * screen->columns + column; *text && i < n; i++, text++) {
		screen->cells[2 * i] = (unsigned char)*text;
		screen->cells[2 * i + 1] = (unsigned char)attribute;
	}
}

void pc_cells_retrieve(const pc_cell_screen *screen, void *cells)
{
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
