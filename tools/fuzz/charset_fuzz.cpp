// libFuzzer target for character-set conversion, from every input set to every output set.
//
// The first input byte chooses the document's character set, the second the output set (each
// modulo the number of sets, so every pair is reachable); the third the options (bit 0 plain
// text, bit 1 entities decoded by convert_text_buffer, bit 2 a narrow page); the rest is the
// text, in a block of its exact size. The text goes three ways, and every output is checked
// against the rule of the dump: every byte is a printable character of the output set.
//   1. convert_text_buffer with the pair's table: bytes from 128 up must be printable characters
//      of the target; bytes below 32 only the no-break marker or bytes the input had.
//   2. The HTML parser's text output (convert_and_emit_text through run_html_parser): as 1 for
//      every piece the layout gets (control bytes of attribute texts such as an IMG's alt reach
//      it), and a UTF-8 piece never ends inside a sequence.
//   3. The whole dump (format_document, dump_document): printable characters and line ends.
// A violation ends the run with a message and a trap, so libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "document/dump.h"
#include "document/fdoc.h"
#include "document/html.h"
#include "document/layout_options.h"
#include "intl/charsets.h"
#include "net/cache.h"
#include "runtime/error.h"

namespace {

int input_set;
int output_set;

[[noreturn]] void violation(const char *where, const unsigned char *bytes, size_t n, size_t at)
{
	fprintf(stderr, "charset_fuzz: %s: %s -> %s, byte %zu of %zu (0x%02x)\n", where,
		codepage_mime_name(input_set), codepage_mime_name(output_set), at, n,
		at < n ? bytes[at] : 0);
	__builtin_trap();
}

// Checks a text in the output set. allowed_controls[b] marks the bytes below 32 (and 127) that
// may appear. A UTF-8 text may not end inside a sequence.
void check_output(const char *where, const unsigned char *t, size_t n, const bool *allowed_controls)
{
	bool utf8 = output_set == utf8_codepage;
	size_t i = 0;
	while (i < n) {
		unsigned char c = t[i];
		if (c < 32 || c == 127) {
			if (!allowed_controls[c])
				violation(where, t, n, i);
			i++;
			continue;
		}
		if (c < 128) {
			i++;
			continue;
		}
		if (!utf8) {
			if (!cp_byte_is_printable(c, output_set))
				violation(where, t, n, i);
			i++;
			continue;
		}
		bool printable;
		int k = utf8_sequence_length(t + i, n - i, &printable);
		if (!printable)
			violation(where, t, n, i);
		i += (size_t)k;
	}
}

// The control bytes that the input holds, and the no-break marker.
bool input_controls[128];

void take_text(void *, const char *text, int length)
{
	if (length <= 0)
		violation("empty piece", nullptr, 0, 0);
	// Frame characters (a horizontal rule) are CP437 line-drawing bytes, which the dump and the
	// screen draw as such.
	if (html_top()->flags & ATTR_FRAME)
		return;
	check_output("parser text", reinterpret_cast<const unsigned char *>(text), (size_t)length,
		     input_controls);
}

void take_line(void *) {}

void *take_special(void *, int code, void *)
{
	if (code == HTML_SPECIAL_TABLE)
		return const_cast<recode_table *>(recode_table_for(input_set, output_set));
	return nullptr;
}

const html_callbacks fuzz_callbacks = {take_text, take_line, take_special, nullptr};

void through_parser(const char *text, size_t n, const layout_options *o)
{
	current_layout_options = o;
	open_element *root = push_root_element();
	root->para.width = o->width;
	root->para.align = o->plain ? ALIGN_PRE : ALIGN_LEFT;
	set_element_text(&root->base_url, "http://host/dir/page.html");
	set_element_unclosable(root, UNCLOSABLE);
	open_element *base = push_element_copy();
	set_element_unclosable(base, UNCLOSABLE_BASE);
	run_html_parser(text, text + n, &fuzz_callbacks, nullptr, nullptr);
	while (html_top() != base)
		pop_element(html_top());
	set_element_unclosable(base, CLOSABLE);
	pop_element(base);
	set_element_unclosable(root, CLOSABLE);
	pop_element(root);
	current_layout_options = nullptr;
}

void through_dump(const char *text, size_t n, const layout_options *o)
{
	static int handle = -1;
	if (handle < 0)
		handle = memfd_create("charset_fuzz", 0);
	if (handle < 0 || ftruncate(handle, 0) || lseek(handle, 0, SEEK_SET))
		abort();
	cache_record record{};
	record.url = const_cast<char *>("http://host/dir/page.html");
	formatted_document *d = new_formatted_document(o);
	format_document(&record, text, text + n, d, 0);
	if (dump_document(d, handle))
		abort();
	free_formatted_document(d);
	off_t size = lseek(handle, 0, SEEK_CUR);
	unsigned char *out = static_cast<unsigned char *>(malloc(size ? (size_t)size : 1));
	if (pread(handle, out, (size_t)size, 0) != size)
		abort();
	static bool line_ends[128] = {false, false, false, false, false, false, false, false,
				      false, false, true};
	check_output("dump", out, (size_t)size, line_ends);
	free(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool started;
	if (!started) {
		error_pause_ms = 0;
		init_codepages();

		started = true;
	}
	if (size < 3)
		return 0;
	input_set = data[0] % CODEPAGE_COUNT;
	output_set = data[1] % CODEPAGE_COUNT;
	unsigned flags = data[2];
	size_t n = size - 3;
	char *text = mem_alloc<char>(n ? n : 1);
	memcpy(text, data + 3, n);

	layout_options o{};
	o.width = flags & 4 ? 20 : 80;
	o.height = 25;
	o.output_charset = output_set;
	o.document_charset = input_set;
	o.assumed_charset = input_set;
	o.hard_assume = 1;
	o.plain = flags & 1;
	o.margin = 3;
	o.link_numbering = 1;
	o.frame_name = const_cast<char *>("");

	// 1. The conversion itself.
	memset(input_controls, 0, sizeof input_controls);
	input_controls[NBSP_MARKER] = true;
	input_controls[127] = true; // "&#127;" gives DEL, which the dump writes as "."
	for (size_t i = 0; i < n; i++)
		if ((unsigned char)text[i] < 32 || text[i] == 127)
			input_controls[(unsigned char)text[i]] = true;
	layout_options entities = o;
	entities.plain = 0;
	char *converted = convert_text_buffer(recode_table_for(input_set, output_set), text, (int)n,
					      flags & 2 ? &entities : nullptr);
	// (A NUL of the input ends the check there.)
	check_output("convert_text_buffer", reinterpret_cast<unsigned char *>(converted),
		     strlen(converted), input_controls);
	mem_free(converted);

	// 2. The parser's text output, 3. the dump (never in UTF-8 in filter mode, but the viewer's
	// "Save formatted document" writes in the terminal's set).
	through_parser(text, n, &o);
	through_dump(text, n, &o);

	mem_free(text);
	return 0;
}
