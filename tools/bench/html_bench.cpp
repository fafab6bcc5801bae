// The HTML parser alone over generated pages of 10 and 20 MB: plain text, deep nesting (also the
// patterns that would make searches quadratic) and tag soup. The layout is a null one that only
// counts what it gets. Time per MB should not grow with the size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "document/html.h"
#include "document/layout_options.h"
#include "intl/charsets.h"
#include "runtime/error.h"

namespace {

// Generators build a page of a given size, and parse_page runs the parser over it with callbacks
// that only add up text lengths and line ends. The callbacks reach their counters through the
// context pointer handed to the parser. Parsing needs the current layout options and a root
// element in place first, and both are taken down afterwards. Random choices come from a generator
// with a fixed seed, so every run parses the same page.
struct null_layout {
	int64_t bytes;
	int64_t lines;
};

void count_text(void *context, const char *, int length)
{
	static_cast<null_layout *>(context)->bytes += length;
}

void count_line(void *context)
{
	static_cast<null_layout *>(context)->lines++;
}

void *answer_special(void *, int code, void *)
{
	// The parser asks its callbacks for the table from document to output charset. The cast is
	// needed because answers travel as plain void pointers.
	if (code == HTML_SPECIAL_TABLE) {
		const layout_options *o = html_current_options();
		return const_cast<recode_table *>(recode_table_for(o->document_charset, o->output_charset));
	}
	return code == HTML_SPECIAL_FORMATTING ? (void *)1 : nullptr;
}

const html_callbacks null_callbacks = {count_text, count_line, answer_special, nullptr};

struct rng {
	// A xorshift generator: its state must never be zero, or it would return only zeros.
	uint64_t state = 88172645463325252ull;
	uint32_t next()
	{
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		return (uint32_t)state;
	}
	uint32_t below(uint32_t n) { return next() % n; }
};

const char *const words[] = {"the", "parser", "walks", "a", "stretch", "of", "source", "once",
			     "&amp;", "caf\xe9", "front", "to", "back", "&nbsp;", "keeps", "stack"};

std::string plain_text(size_t size)
{
	rng r;
	std::string s;
	s.reserve(size + 64);
	while (s.size() < size) {
		// The bound must match the number of words. Of 40 separators, on average one is a newline,
		// one a paragraph and one a line break, and the rest are spaces.
		s += words[r.below(16)];
		uint32_t k = r.below(40);
		s += k == 0 ? "\n" : k == 1 ? "<p>" : k == 2 ? "<br>\n" : " ";
	}
	return s;
}

// Blocks of nesting that the closing rules must handle without searching again and again.
std::string deep_nesting(size_t size)
{
	std::string s;
	s.reserve(size + 64);
	// The fixed blocks below add up to about 59.5 bytes per n, so dividing by 60 leaves a small
	// rest for the last loop. At 10 MB, n is 174762 and the rest about 87 KB.
	size_t n = size / 60;
	// Balanced nesting.
	for (size_t i = 0; i < n; i++)
		s += "<div><b><span class=x><i>a";
	for (size_t i = 0; i < n; i++)
		s += "</i></span></b></div>";
	// Inline end tags crossing blocks.
	for (size_t i = 0; i < n / 2; i++)
		s += "<i>";
	// These blocks lie between the open <i> elements and their end tags, so each </i> has to look
	// past n / 2 of them.
	for (size_t i = 0; i < n / 2; i++)
		s += "<div>";
	for (size_t i = 0; i < n / 2; i++)
		s += "</i>x";
	// Paragraphs above a deep inline stack.
	s += "<div>";
	// The <b> elements stay open, so every <p> and </p> that follows meets a stack n / 2 deep.
	for (size_t i = 0; i < n / 2; i++)
		s += "<b>";
	for (size_t i = 0; i < n / 4; i++)
		s += "<p>x</p>";
	// Definition terms and table cells outside their lists and tables.
	for (size_t i = 0; i < n / 4; i++)
		s += "<dt>x<td>y";
	// A word before a long run of opening tags.
	while (s.size() < size) {
		// One run is "w", up to 2000 <u> tags and a single </u>, about 6 KB, which leaves 1999
		// more elements open each time.
		s += "w";
		for (int i = 0; i < 2000 && s.size() < size; i++)
			s += "<u>";
		s += "</u>";
	}
	return s;
}

std::string tag_soup(size_t size)
{
	static const char *const names[] = {"b", "i", "p", "a", "div", "span", "ul", "li", "ol", "dl",
					    "dt", "dd", "font", "img", "br", "table", "td", "tr",
					    "pre", "h2", "center", "blockquote", "x-unknown", "tt",
					    "sup", "hr", "form", "object", "base", "script"};
	static const char *const attributes[] = {" href=\"x.html?a=1&amp;b=2\"", " align=center",
						 " size=+2", " color=#a0b0c0", " src='i.gif'",
						 " alt=picture", " class=\"pre\"", " value=3",
						 " style='display:none'", " type=a", " id=n", ""};
	static const char *const pieces[] = {"text ", "more&lt;words&gt; ", "<!-- comment -->",
					     "&#65;&#x42;", "\t\n  ", "<", " a < b ", "<b", "&amp",
					     "\x01\x02", "</script>", "<!DOCTYPE html>"};
	rng r;
	std::string s;
	s.reserve(size + 128);
	while (s.size() < size) {
		// Half of the rounds write a tag and half a piece of text. A third of the tags are end
		// tags, and these may carry attributes too.
		uint32_t k = r.below(10);
		if (k < 5) {
			s += '<';
			if (r.below(3) == 0)
				s += '/';
			s += names[r.below(30)];
			s += attributes[r.below(12)];
			s += '>';
		} else {
			// Pieces such as "<" and "<b" are left unfinished and run into whatever comes next,
			// which gives the parser broken markup in changing combinations.
			s += pieces[r.below(12)];
		}
	}
	return s;
}

void parse_page(benchmark::State &state, std::string (*generate)(size_t))
{
	init_codepages();
	// The argument counts megabytes: 10 << 20 is 10485760 bytes.
	size_t size = (size_t)state.range(0) << 20;
	std::string page = generate(size);
	layout_options o{};
	o.width = 80;
	o.height = 25;
	o.color_level = 2;
	o.output_charset = o.document_charset = find_codepage_by_name("ISO-8859-1");
	o.images = 1;
	o.margin = 3;
	// Points to a local variable, so it is reset to null before this function returns.
	current_layout_options = &o;
	null_layout layout = {};
	for (auto _ : state) {
		open_element *root = push_root_element();
		root->para.width = 80;
		root->para.left_margin = root->para.right_margin = 3;
		set_element_text(&root->base_url, "http://host/dir/page.html");
		// Keeps stray end tags in the page from popping the root, which the cleanup loop below
		// relies on to find its end.
		set_element_unclosable(root, UNCLOSABLE_BASE);
		run_html_parser(page.data(), page.data() + page.size(), &null_callbacks, &layout, nullptr);
		// Pages leave elements open. They are popped here so that the next iteration starts from
		// an empty stack, and this is part of the measured time.
		while (html_top() != root)
			pop_element(html_top());
		// The root is made closable again before it is popped itself.
		set_element_unclosable(root, CLOSABLE);
		pop_element(root);
	}
	current_layout_options = nullptr;
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)page.size());
	// The layout counts over all iterations, so the sum is divided to give the text of one page.
	state.counters["text_bytes"] = (double)layout.bytes / (double)state.iterations();
	state.counters["entry_bytes"] = (double)sizeof(open_element);
}

void plain_text_page(benchmark::State &state)
{
	parse_page(state, plain_text);
}
void deep_nesting_page(benchmark::State &state)
{
	parse_page(state, deep_nesting);
}
void tag_soup_page(benchmark::State &state)
{
	parse_page(state, tag_soup);
}

// The count is fixed at three iterations. Comparing the 10 and 20 MB runs shows whether the time
// grows faster than the size.
BENCHMARK(plain_text_page)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(deep_nesting_page)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(tag_soup_page)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
