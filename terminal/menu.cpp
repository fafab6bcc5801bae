// Pull-down menus and the menu bar: hotkeys, layout, selection and scrolling, drawing, and the
// window handlers with their forwarding rules between bar and pull-downs.

#include <cstring>

#include "intl/charsets.h"
#include "intl/language.h"
#include "runtime/error.h"
#include "runtime/select.h"
#include "terminal/bfu.h"
#include "terminal/screen.h"
#include "terminal/terminal.h"

// Shows menus as stacked windows: a bar on the top row and pull-down boxes that open over it or
// over one another. A menu is an array of entries ended by one with null text; the show functions
// count it, choose hotkeys and push a window whose handler gets the events. Choosing an entry ends
// in run_entry, which closes the menus unless the entry is a submenu, then calls its action.
// Drawing records the origin from which the next pull-down places itself, so a menu is drawn
// before a submenu opens. A pull-down hands events down the stack by closing itself and forwarding
// them.
const char menu_separator_marker[] = "";

constexpr int COLOR_MENU = 0x38;
constexpr int COLOR_MENU_SELECTED = 0x07;
constexpr int COLOR_MENU_HOTKEY = 0x07;
constexpr int COLOR_MENU_FRAME = 0x38;
constexpr int COLOR_BRAILLE_HOTKEY = 0x47;

// Compares pointers, not contents: a hotkey string with the same characters at another address
// does not make a separator.
static bool is_separator(const menu_entry *e)
{
	return e->hotkey == MENU_SEPARATOR;
}

static int count_entries(const menu_entry *entries)
{
	int n = 0;
	while (entries[n].text)
		n++;
	return n;
}

// Counts bytes, one cell each, just as the draw loops place text; layout and mouse hit tests rely
// on that match. A null text is 0 wide.
static int text_width(text_terminal *term, const char *text)
{
	return text ? (int)strlen(translate_text(text, term)) : 0;
}

// Accepts both cases of the letter, since lower case is 32 above upper case in ASCII: 'A' is 65
// and 'a' is 97.
static bool ctrl_letter(const terminal_event *ev, char letter)
{
	return (ev->y & KBD_CTRL) && (ev->x == letter || ev->x == letter + 32);
}

static int key_upper(text_terminal *term, int key)
{
	return cp_char_upper(key, ui_charset_of(term));
}

/* --- entries and hotkeys --- */

int choose_hotkey(text_terminal *term, const char *text, const char *hotkey, const int *used,
		  int count)
{
	// Returning 0 means "no hotkey"; entry_of_hotkey skips such entries.
	if (!hotkey || hotkey == MENU_SEPARATOR)
		return 0;
	int cs = ui_charset_of(term);
	bool utf8 = terminal_is_utf8(term);
	char *upper = nullptr;
	if (text) {
		// Upper-cased in place, so it has to be a private copy and not the translated text itself.
		upper = heap_copy_string(translate_text(text, term));
		string_upper_in_place(&upper, cs);
	}
	int chosen = 0;
	const unsigned char *p = (const unsigned char *)translate_text(hotkey, term);
	// The hotkey text is a list of candidates in order of preference. With "FX" and 'F' already in
	// used, 'F' is passed over and 'X' is chosen, provided the label contains an X in either case.
	while (*p && !chosen) {
		int c = *p;
		if (c >= 0x80 && utf8)
			c = utf8_decode_char(&p);
		else
			p++;
		if (c <= 0)
			break;
		int u = cp_char_upper(c, cs);
		bool taken = false;
		for (int i = 0; i < count && !taken; i++)
			taken = used[i] == u;
		// Without a label the containment test is dropped, and the first free candidate wins.
		if (!taken && (!upper || find_char_in_cp_string(cs, upper, u)))
			chosen = u;
	}
	if (upper)
		mem_free(upper);
	return chosen;
}

// Starts with just the zeroed end entry. It carries the free flags, so they are known even while
// the menu is empty.
menu_entry *menu_entries_new(int free_flags)
{
	menu_entry *entries = mem_calloc<menu_entry>();
	entries->free_flags = free_flags;
	return entries;
}

// Appends only: position is a check on the caller's numbering, with -1 to skip it. The strings are
// stored as pointers, so they must live as long as the menu, and *entries is replaced because the
// array may move.
void menu_entries_add(menu_entry **entries, const char *text, const char *shortcut,
		      const char *hotkey, menu_function action, void *data, int submenu,
		      int position)
{
	int n = count_entries(*entries);
	if (position != -1 && position != n)
		internal_error("invalid menu position %d", position);
	menu_entry *e = mem_realloc_array(*entries, (size_t)n + 2);
	// The end entry moves up before its slot is overwritten, and the new entry inherits its free
	// flags. With 2 entries, the end goes from index 2 to 3 and the new one takes index 2. This
	// keeps entries[0].free_flags valid for free_entries.
	e[n + 1] = e[n];
	e[n] = {text, shortcut, hotkey, action, data, submenu, e[n + 1].free_flags};
	*entries = e;
}

static void free_entries(menu_entry *entries)
{
	int flags = entries[0].free_flags;
	// Zero flags mean the array is not the menu's to free, as with a static table. Any set flag
	// frees the array itself, plus the strings that the flags name; hotkey strings are never
	// freed.
	if (!flags)
		return;
	for (menu_entry *e = entries; e->text; e++) {
		if ((flags & MENU_FREE_TEXT) && e->text)
			mem_free(const_cast<char *>(e->text));
		if ((flags & MENU_FREE_SHORTCUT) && e->shortcut)
			mem_free(const_cast<char *>(e->shortcut));
	}
	mem_free(entries);
}

// Closes every menu window at the top of the stack.
static void close_menu_windows(text_terminal *term)
{
	// The top is fetched anew after each close, and the loop stops at the first window that is not
	// a menu, leaving menus beneath that one open.
	for (term_window *w; (w = top_window(term)) &&
			     (w->handler == pulldown_handler || w->handler == menu_bar_handler);)
		close_window(w);
}

// Runs entry i of a menu or bar unless it is out of range or a separator.
static void run_entry(text_terminal *term, menu_entry *entries, int count, int i, void *menu_data)
{
	if (i < 0 || i >= count || is_separator(&entries[i]))
		return;
	menu_entry *e = &entries[i];
	// Action and data are copied out first, because closing a pull-down frees its entries and e
	// may then dangle. For a submenu the windows stay, so that the action can put the next
	// pull-down on top of them.
	menu_function action = e->action;
	void *data = e->data;
	if (!e->submenu)
		close_menu_windows(term);
	if (action)
		action(term, data, menu_data);
}

// The last entry whose hotkey is the key in upper case, or -1.
static int entry_of_hotkey(text_terminal *term, const int *hotkeys, int count, int key)
{
	int wanted = key_upper(term, key), hit = -1;
	for (int i = 0; i < count; i++)
		if (hotkeys[i] && hotkeys[i] == wanted)
			hit = i;
	return hit;
}

// A zeroed record followed by room for one hotkey per entry.
template <typename T> static T *alloc_with_hotkeys(int n)
{
	// Dividing the limit, instead of multiplying n, keeps the test itself from overflowing; a
	// negative n turns into a huge size and is refused too.
	if ((size_t)n > (MAX_BLOCK_SIZE - sizeof(T)) / sizeof(int))
		report_too_large_block(__FILE__, __LINE__);
	return mem_calloc<T>(sizeof(T) + (size_t)n * sizeof(int));
}

/* --- pull-downs --- */

void pulldown_layout(text_terminal *term, pulldown_menu *menu)
{
	if (terminal_is_braille(term)) {
		// In braille mode the menu fills the screen, and its frame falls just outside. On 80
		// columns it spans -1 to 80, leaving 0 to 79 for the entries.
		menu->x = menu->y = -1;
		menu->width = term->width + 2;
		menu->height = term->height + 2;
		menu->shown_rows = term->height;
		return;
	}
	int width = 4;
	for (int i = 0; i < menu->count; i++) {
		menu_entry *e = &menu->entries[i];
		int s = text_width(term, e->shortcut);
		// The 4 is a frame cell and a blank on both sides, the 2 a gap before the shortcut. A
		// 4-cell text with a 6-cell shortcut gives 16: text at x + 2 to x + 5, shortcut at x + 8
		// to x + 13.
		int w = text_width(term, e->text) + s + 4 + (s ? 2 : 0);
		if (w > width)
			width = w;
	}
	menu->width = width < term->width ? width : term->width;
	menu->height = menu->count + 2 < term->height ? menu->count + 2 : term->height;
	menu->shown_rows = menu->height - 2;
	// The wanted position stays untouched while x and y are shifted to fit, since the handler
	// compares it with the origin below to see whether a new layout is due. On 80 columns, a
	// 16-wide menu wanted at 70 lands at 64.
	int x = menu->wanted_x < 0 ? 0 : menu->wanted_x;
	int y = menu->wanted_y < 0 ? 0 : menu->wanted_y;
	if (x + menu->width > term->width)
		x = term->width - menu->width;
	if (y + menu->height > term->height)
		y = term->height - menu->height;
	menu->x = x < 0 ? 0 : x;
	menu->y = y < 0 ? 0 : y;
}

static void scroll_to_selection(pulldown_menu *menu)
{
	int shown = menu->shown_rows;
	// Rows of context kept above and below the selection: normally 2, but 1 for 3 or 4 shown rows
	// and 0 for fewer, so the two margins cannot overlap.
	int margin = shown <= 4 ? (shown - 1) / 2 : 2;
	if (margin < 0)
		margin = 0;
	int sel = menu->selected;
	if (sel < menu->first_shown + margin)
		menu->first_shown = sel - margin;
	// With 10 rows shown from 0 and entry 12 of 30 selected, first_shown becomes 12 - 10 + 2 + 1 =
	// 5, which puts the selection on row 7 with two rows below it.
	if (sel >= menu->first_shown + shown - margin)
		menu->first_shown = sel - shown + margin + 1;
	// The end limit comes before the zero limit: when the entries are fewer than the rows, count -
	// shown is negative and must be raised to 0.
	if (menu->first_shown > menu->count - shown)
		menu->first_shown = menu->count - shown;
	if (menu->first_shown < 0)
		menu->first_shown = 0;
}

// The first selectable entry from index in the direction (and, failing that, the other way).
static int selectable_near(pulldown_menu *menu, int index, int direction)
{
	if (index >= menu->count)
		index = menu->count - 1;
	if (index < 0)
		index = 0;
	for (int pass = 0; pass < 2; pass++, direction = -direction)
		for (int i = index; i >= 0 && i < menu->count; i += direction)
			if (!is_separator(&menu->entries[i]))
				return i;
	// Reached when the menu is empty or holds nothing but separators.
	return -1;
}

// A step that lands on a separator is taken again (a page step a page further), within the
// entries, until it lands on a selectable entry.
void pulldown_step_selection(pulldown_menu *menu, int step)
{
	int sel = menu->selected + step;
	// The try limit ends the loop when clamping keeps returning to a separator at the edge. With
	// an entry followed by a final separator, a step of 1 from entry 0 stays at index 1 until the
	// tries run out, and the fallback then returns to 0.
	for (int tries = 0; tries <= menu->count; tries++) {
		if (sel > menu->count - 1)
			sel = menu->count - 1;
		if (sel < 0)
			sel = 0;
		if (menu->count && !is_separator(&menu->entries[sel])) {
			menu->selected = sel;
			scroll_to_selection(menu);
			return;
		}
		sel += step;
	}
	// Only separators that way to the menu's end: the nearest selectable entry, if any.
	menu->selected = selectable_near(menu, sel, step < 0 ? 1 : -1);
	if (menu->selected < 0)
		menu->first_shown = 0;
	else
		scroll_to_selection(menu);
}

void draw_pulldown(text_terminal *term, void *data)
{
	pulldown_menu *menu = static_cast<pulldown_menu *>(data);
	bool braille = terminal_is_braille(term);
	int color = braille ? COLOR_BRAILLE : COLOR_MENU;
	int selected_color = braille ? COLOR_BRAILLE : COLOR_MENU_SELECTED;
	int hotkey_color = braille ? COLOR_BRAILLE_HOTKEY : COLOR_MENU_HOTKEY;
	int x = menu->x, y = menu->y, w = menu->width;
	fill_rect(term, x + 1, y + 1, w - 2, menu->height - 2, ' ', color);
	draw_box(term, x, y, w, menu->height, braille ? COLOR_BRAILLE : COLOR_MENU_FRAME, 1);
	set_window_origin(menu->window, x, y);
	int cs = ui_charset_of(term);
	for (int row = 0; row < menu->shown_rows; row++) {
		int i = menu->first_shown + row;
		if (i >= menu->count)
			break;
		menu_entry *e = &menu->entries[i];
		int ry = y + 1 + row;
		// A separator with a label is drawn below as ordinary text, though it still cannot be
		// selected. is_text_ref is asked first, so a text reference is never read as a string.
		if (is_separator(e) && !is_text_ref(e->text) && !*e->text) {
			int line = (braille ? COLOR_BRAILLE : COLOR_MENU_FRAME) | 0x80;
			// The two end cells are put over the side frame, joining the line to the box.
			put_cell(term, x, ry, 195, line);
			fill_rect(term, x + 1, ry, w - 2, 1, 196, line);
			put_cell(term, x + w - 1, ry, 180, line);
			continue;
		}
		bool selected = i == menu->selected;
		int c = selected ? selected_color : color;
		if (selected)
			fill_rect(term, x + 1, ry, w - 2, 1, ' ', c);
		const char *text = translate_text(e->text, term);
		const char *shortcut = e->shortcut ? translate_text(e->shortcut, term) : "";
		// Braille mode starts the text two cells further right, because column x + 2 holds a
		// separate copy of the hotkey.
		int tx = x + (braille ? 4 : 2);
		int room = w - 4;
		int length = (int)strlen(text);
		bool hot_done = false;
		for (int k = 0; k < length && k < room; k++) {
			unsigned char ch = (unsigned char)text[k];
			int a = c;
			// Only the first matching letter is highlighted. The comparison is in upper case, as
			// the stored hotkeys are.
			if (!hot_done && menu->hotkeys[i] && cp_char_upper(ch, cs) == menu->hotkeys[i]) {
				hot_done = true;
				a = hotkey_color;
				if (braille)
					put_cell(term, x + 2, ry, ch, hotkey_color);
			}
			put_cell(term, tx + k, ry, ch, a);
		}
		int slen = (int)strlen(shortcut);
		if (slen > room) {
			// A shortcut that is too long loses its beginning and keeps its end.
			shortcut += slen - room;
			slen = room;
		}
		int sx = braille ? tx + length + 1 : x + w - 2 - slen;
		for (int k = 0; k < slen; k++)
			put_cell(term, sx + k, ry, (unsigned char)shortcut[k], c);
		if (selected) {
			set_cursor_pos(term, x + 1, ry, term->width - 1, term->height - 1);
			// Moves the origin from the menu's corner to the right edge of the selected row, so
			// that a submenu opens beside its entry.
			set_window_origin(menu->window, x + w, ry);
		}
	}
}

// The window takes over entries, which its abort event frees as their flags say. The optional
// free_function is called with free_value after the menu closes.
void show_pulldown_at(text_terminal *term, menu_entry *entries, void *data, int selected,
		      void (*free_function)(void *), void *free_value)
{
	int n = count_entries(entries);
	pulldown_menu *menu = alloc_with_hotkeys<pulldown_menu>(n);
	menu->selected = selected;
	menu->count = n;
	menu->data = data;
	menu->entries = entries;
	menu->free_function = free_function;
	menu->free_value = free_value;
	bool braille = terminal_is_braille(term);
	for (int i = 0; i < n; i++)
		menu->hotkeys[i] = choose_hotkey(term, braille ? nullptr : entries[i].text,
						 entries[i].hotkey, menu->hotkeys, i);
	push_window(term, pulldown_handler, menu);
}

void show_pulldown(text_terminal *term, menu_entry *entries, void *data)
{
	show_pulldown_at(term, entries, data, 0, nullptr, nullptr);
}

void pulldown_run_selected(text_terminal *term, pulldown_menu *menu)
{
	run_entry(term, menu->entries, menu->count, menu->selected, menu->data);
}

static void redraw_pulldown(pulldown_menu *menu)
{
	paint_window(menu->window, draw_pulldown, menu);
}

static bool inside(int x, int y, int left, int top, int width, int height)
{
	return x >= left && x < left + width && y >= top && y < top + height;
}

static void pulldown_mouse(term_window *win, pulldown_menu *menu, terminal_event *ev)
{
	text_terminal *term = win->terminal;
	int action = (int)(ev->b & B_ACTION);
	if (action == B_MOVE)
		return;
	if (inside(ev->x, ev->y, menu->x, menu->y, menu->width, menu->height)) {
		// The frame belongs to the menu but selects nothing; a click on it leaves the menu open.
		if (ev->y <= menu->y || ev->y >= menu->y + menu->height - 1 || ev->x <= menu->x ||
		    ev->x >= menu->x + menu->width - 1)
			return;
		// Screen row to entry: with the menu at y 1 and first_shown 5, a click on row 3 gives 5 +
		// 3 - 1 - 1 = 6.
		int i = menu->first_shown + ev->y - menu->y - 1;
		if (i >= menu->count || is_separator(&menu->entries[i]))
			return;
		menu->selected = i;
		redraw_pulldown(menu);
		// Pressing only selects; the entry runs on release. The redraw comes first because running
		// it may close this menu.
		if (action == B_UP)
			pulldown_run_selected(term, menu);
		return;
	}
	// Outside the box, the stack is searched downwards for a menu that was hit. Only this window
	// closes here; the forwarded event lets the next one repeat the test, so submenus fold up
	// until the clicked menu is on top.
	for (term_window *w = window_below(win); w; w = window_below(w)) {
		if (w->handler == pulldown_handler) {
			pulldown_menu *lower = static_cast<pulldown_menu *>(w->data);
			if (inside(ev->x, ev->y, lower->x, lower->y, lower->width, lower->height)) {
				close_window_forward(win, ev);
				return;
			}
		} else if (w->handler == menu_bar_handler) {
			if (ev->y == 0) {
				close_window_forward(win, ev);
				return;
			}
		} else {
			// No menu was hit. A press closes this one and goes on to the window below, while a
			// release is ignored, so letting go of the button outside does not close the menu.
			if (action == B_DOWN)
				close_window_forward(win, ev);
			return;
		}
	}
}

static void pulldown_key(term_window *win, pulldown_menu *menu, terminal_event *ev)
{
	text_terminal *term = win->terminal;
	term_window *below = window_below(win);
	bool bar_below = below && below->handler == menu_bar_handler;
	int key = ev->x;
	// Directly above the bar, the arrows move between the bar's menus: the bar gets the key as
	// forwarded, selects the neighbour and opens it. In deeper menus Right runs the entry and Left
	// goes back one level.
	if ((key == KBD_LEFT || key == KBD_RIGHT) && bar_below) {
		close_window_forward(win, ev);
		return;
	}
	if (key == KBD_RIGHT) {
		pulldown_run_selected(term, menu);
		return;
	}
	if (key == KBD_LEFT) {
		close_window(win);
		return;
	}
	if (ev->y & KBD_ALT) {
		close_window_forward(win, ev);
		return;
	}
	if (key == KBD_ESC) {
		// Above the bar, the key is passed on so that the bar can react to it too.
		if (bar_below)
			close_window_forward(win, ev);
		else
			close_window(win);
		return;
	}
	if (key == KBD_ENTER || key == ' ') {
		pulldown_run_selected(term, menu);
		return;
	}
	if (key == KBD_UP)
		pulldown_step_selection(menu, -1);
	else if (key == KBD_DOWN)
		pulldown_step_selection(menu, 1);
	else if (key == KBD_HOME || ctrl_letter(ev, 'A')) {
		// Starts just outside the entries and steps in, so that a separator at the edge is
		// skipped. End does the same from the other side.
		menu->selected = -1;
		pulldown_step_selection(menu, 1);
	} else if (key == KBD_END || ctrl_letter(ev, 'E')) {
		menu->selected = menu->count;
		pulldown_step_selection(menu, -1);
	} else if (key == KBD_PAGE_UP || ctrl_letter(ev, 'B')) {
		// The view moves by a page before the selection does, which keeps the cursor on its row
		// where possible: 10 rows shown from 10 with 15 selected become rows from 0 with 5
		// selected.
		menu->first_shown -= menu->shown_rows;
		if (menu->first_shown < 0)
			menu->first_shown = 0;
		pulldown_step_selection(menu, -menu->shown_rows);
	} else if (key == KBD_PAGE_DOWN || ctrl_letter(ev, 'F')) {
		int last = menu->count - menu->shown_rows;
		menu->first_shown += menu->shown_rows;
		if (menu->first_shown > last)
			menu->first_shown = last < 0 ? 0 : last;
		pulldown_step_selection(menu, menu->shown_rows);
	} else if (key > ' ') {
		// Reached after the Ctrl tests above, so those combinations are not taken for hotkeys.
		int hit = entry_of_hotkey(term, menu->hotkeys, menu->count, key);
		if (hit >= 0) {
			menu->selected = hit;
			redraw_pulldown(menu);
			pulldown_run_selected(term, menu);
			return;
		}
	}
	redraw_pulldown(menu);
}

void pulldown_handler(term_window *win, terminal_event *ev, int)
{
	pulldown_menu *menu = static_cast<pulldown_menu *>(win->data);
	menu->window = win;
	text_terminal *term = win->terminal;
	switch (ev->kind) {
	case EV_INIT:
	case EV_RESIZE:
	case EV_REDRAW: {
		int x, y;
		origin_of_window_below(win, &x, &y);
		// A plain redraw needs a new layout only when the origin below has moved; opening and
		// resizing always compute one.
		if (ev->kind != EV_REDRAW || x != menu->wanted_x || y != menu->wanted_y) {
			menu->wanted_x = x;
			menu->wanted_y = y;
			pulldown_layout(term, menu);
		}
		// The requested selection may be negative, past the end or on a separator, so it is moved
		// to a selectable entry before drawing.
		menu->selected = selectable_near(menu, menu->selected < 0 ? 0 : menu->selected, 1);
		if (menu->selected >= 0)
			scroll_to_selection(menu);
		redraw_pulldown(menu);
		break;
	}
	case EV_MOUSE:
		pulldown_mouse(win, menu, ev);
		break;
	case EV_KBD:
		pulldown_key(win, menu, ev);
		break;
	case EV_ABORT:
		free_entries(menu->entries);
		// Deferred because run_entry closes the menu before it calls the action, which may still
		// use the value.
		if (menu->free_function)
			defer_call(menu->free_function, menu->free_value);
		break;
	default:
		break;
	}
}

/* --- the menu bar --- */

void draw_menu_bar(text_terminal *term, void *data)
{
	menu_bar *bar = static_cast<menu_bar *>(data);
	bool braille = terminal_is_braille(term);
	int color = braille ? COLOR_BRAILLE : COLOR_MENU;
	int selected_color = braille ? COLOR_BRAILLE : COLOR_MENU_SELECTED;
	int cs = ui_charset_of(term);
	fill_rect(term, 0, 0, term->width, 1, ' ', color);
	// An entry takes its text plus 4 cells, with the text 2 cells in: a 4-letter first entry
	// starts at column 2, its text at 4, and the next entry at 10. menu_bar_mouse repeats this
	// sum, so change both together.
	int column = 2;
	for (int i = 0; i < bar->count; i++) {
		const char *text = translate_text(bar->entries[i].text, term);
		int length = (int)strlen(text);
		int c = i == bar->selected ? selected_color : color;
		if (i == bar->selected) {
			fill_rect(term, column, 0, length + 4, 1, ' ', c);
			bar->selected_column = column;
			set_cursor_pos(term, column, 0, term->width - 1, term->height - 1);
			// Row 1 under the selected entry is where its pull-down will open.
			set_window_origin(bar->window, column, 1);
		}
		bool hot_done = false;
		for (int k = 0; k < length; k++) {
			unsigned char ch = (unsigned char)text[k];
			int a = c;
			// Unlike a pull-down, the bar marks hotkeys in braille mode only, with a copy in the
			// entry's first cell.
			if (braille && !hot_done && bar->hotkeys[i] &&
			    cp_char_upper(ch, cs) == bar->hotkeys[i]) {
				hot_done = true;
				a = COLOR_BRAILLE_HOTKEY;
				put_cell(term, column, 0, ch, a);
			}
			put_cell(term, column + 2 + k, 0, ch, a);
		}
		column += length + 4;
	}
}

// A selected of -1 shows the bar with its first entry highlighted but closed; other values also
// open that entry. The entries are not freed by the bar's handler, so they must outlive the
// window.
void show_menu_bar(text_terminal *term, menu_entry *entries, void *data, int selected)
{
	int n = count_entries(entries);
	menu_bar *bar = alloc_with_hotkeys<menu_bar>(n);
	bar->selected = selected == -1 ? 0 : selected;
	bar->count = n;
	bar->data = data;
	bar->entries = entries;
	for (int i = 0; i < n; i++)
		bar->hotkeys[i] = choose_hotkey(term, nullptr, entries[i].hotkey, bar->hotkeys, i);
	push_window(term, menu_bar_handler, bar);
	if (selected != -1) {
		// Opens the entry through the normal key path, by handing the new top window a made-up
		// Enter.
		terminal_event enter = {EV_KBD, KBD_ENTER, 0, 0};
		term_window *win = top_window(term);
		win->handler(win, &enter, 0);
	}
}

void menu_bar_open_selected(text_terminal *term, menu_bar *bar)
{
	run_entry(term, bar->entries, bar->count, bar->selected, bar->data);
}

static void redraw_menu_bar(menu_bar *bar)
{
	paint_window(bar->window, draw_menu_bar, bar);
}

static void menu_bar_mouse(term_window *win, menu_bar *bar, terminal_event *ev)
{
	text_terminal *term = win->terminal;
	int action = (int)(ev->b & B_ACTION);
	if (action == B_MOVE)
		return;
	if (ev->y != 0) {
		if (action == B_DOWN)
			close_window_forward(win, ev);
		return;
	}
	int column = 2;
	for (int i = 0; i < bar->count; i++) {
		int width = text_width(term, bar->entries[i].text) + 4;
		if (ev->x >= column && ev->x < column + width) {
			bar->selected = i;
			redraw_menu_bar(bar);
			// The first entry stands for the whole bar: if it is a submenu, menus already open on
			// the press. Otherwise, and in braille mode, the entry waits for the release, so an
			// action can't run on the press alone.
			if (action == B_UP || (bar->count && bar->entries[0].submenu &&
					       !terminal_is_braille(term)))
				menu_bar_open_selected(term, bar);
			return;
		}
		column += width;
	}
}

static void menu_bar_key(term_window *win, menu_bar *bar, terminal_event *ev, int forward)
{
	text_terminal *term = win->terminal;
	int key = ev->x;
	if (key == KBD_ENTER || key == ' ' || key == KBD_UP || key == KBD_DOWN ||
	    key == KBD_PAGE_UP || key == KBD_PAGE_DOWN || ctrl_letter(ev, 'B') ||
	    ctrl_letter(ev, 'F')) {
		menu_bar_open_selected(term, bar);
		return;
	}
	// Adding count before the remainder wraps Left from the first entry to the last: with 5
	// entries, (0 - 1 + 5) % 5 = 4. The count test keeps an empty bar from dividing by zero.
	if ((key == KBD_LEFT || key == KBD_RIGHT) && bar->count) {
		int step = key == KBD_RIGHT ? 1 : -1;
		bar->selected = (bar->selected + step + bar->count) % bar->count;
		redraw_menu_bar(bar);
		// A forwarded arrow came from an open pull-down, so the neighbour's menu opens at once; an
		// arrow typed on the bar itself only moves the highlight.
		if (forward)
			menu_bar_open_selected(term, bar);
		return;
	}
	if (key == KBD_HOME || ctrl_letter(ev, 'A')) {
		bar->selected = 0;
		redraw_menu_bar(bar);
		return;
	}
	if (key == KBD_END || ctrl_letter(ev, 'E')) {
		bar->selected = bar->count ? bar->count - 1 : 0;
		redraw_menu_bar(bar);
		return;
	}
	// A printable key that matches no hotkey is swallowed and leaves the bar open, even with Alt
	// held.
	if (key > ' ') {
		int hit = entry_of_hotkey(term, bar->hotkeys, bar->count, key);
		if (hit >= 0) {
			bar->selected = hit;
			redraw_menu_bar(bar);
			menu_bar_open_selected(term, bar);
		}
		return;
	}
	// Keys not handled above close the bar; with Alt they also go on to the window below.
	if (ev->y & KBD_ALT)
		close_window_forward(win, ev);
	else
		close_window(win);
}

void menu_bar_handler(term_window *win, terminal_event *ev, int forward)
{
	menu_bar *bar = static_cast<menu_bar *>(win->data);
	// Stored before the event is handled, since drawing and redrawing reach the window through the
	// bar record.
	bar->window = win;
	switch (ev->kind) {
	case EV_INIT:
	case EV_REDRAW:
	case EV_RESIZE:
		redraw_menu_bar(bar);
		break;
	case EV_MOUSE:
		menu_bar_mouse(win, bar, ev);
		break;
	case EV_KBD:
		menu_bar_key(win, bar, ev, forward);
		break;
	default:
		break;
	}
}
