// Content decoding through the cache: bodies made by Python's gzip, zlib and bz2 modules at test
// time (tests/net/data/make_compressed.py), stored in fragments split at every offset, decoded on
// the zlib and bzip2 routes with their retries, the gzip framing read by the program itself, the
// error reports with their boxes and host flag, the memory path and the plain route.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <regex>
#include <string>
#include <vector>
#include <zlib.h>

#include "intl/language.h"
#include "net/cache.h"
#include "net/compress.h"
#include "net/objreq.h"
#include "net/sched.h"
#include "net/states.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/string.h"
#include "tests/support/test_support.h"

namespace {

// The bodies, made once for the whole program.
struct bodies {
	temp_dir dir;
	bool made = false;
	std::string get(const std::string &name)
	{
		if (!made) {
			command_result r = run_command("python3 '" + std::string(ORVIK_SOURCE_DIR) +
						       "/tests/net/data/make_compressed.py' '" +
						       dir.path + "'");
			EXPECT_EQ(r.status, 0) << r.err;
			made = true;
		}
		return read_file(dir.file(name));
	}
};
bodies *made_bodies;
std::string body(const std::string &name)
{
	if (!made_bodies)
		made_bodies = new bodies;
	return made_bodies->get(name);
}

// Message boxes as the toolkit would show them, in English.
struct shown_box {
	std::string title, text;
};
std::vector<shown_box> boxes;
std::vector<std::string> open_titles;
int box_is_open(text_terminal *, const char *title)
{
	for (auto &t : open_titles)
		if (t == english_text(title))
			return 1;
	return 0;
}
void show_box(text_terminal *, const char *title, const char *const *texts)
{
	shown_box b{english_text(title), ""};
	for (; *texts; texts++)
		b.text += english_text(*texts);
	boxes.push_back(b);
}
text_terminal *const a_terminal = reinterpret_cast<text_terminal *>(16);
text_terminal *terminal_by_serial(uint64_t serial)
{
	return serial == 7 ? a_terminal : nullptr;
}
const decode_box_hooks fake_boxes = {terminal_by_serial, box_is_open, show_box};

std::string head_with(const std::string &encoding)
{
	std::string h = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
	if (!encoding.empty())
		h += "Content-Encoding: " + encoding + "\r\n";
	return h + "\r\n";
}

struct compress_test : ::testing::Test {
	std::vector<cache_record *> records;
	void SetUp() override
	{
		error_pause_ms = 0;
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		reset_memory_state_for_tests();
		register_cache_shrinker(file_cache_shrink, 0, "file");
		allocation_fault_hook = nullptr;
		decode_boxes = &fake_boxes;
		boxes.clear();
		open_titles.clear();
		free_host_flags();
	}
	void TearDown() override
	{
		allocation_fault_hook = nullptr;
		compress_refuse_gzip_framing_for_tests = 0;
		decode_boxes = nullptr;
		for (cache_record *r : records)
			r->refcount--;
		file_cache_shrink(SH_FREE_ALL);
		EXPECT_EQ(decompressed_cache_size, 0u);
		EXPECT_EQ(cache_size, 0u);
		free_host_flags();
		reset_memory_state_for_tests();
	}
	// A record holding the data in pieces that begin at the given offsets (written back to
	// front, so that they stay separate fragments).
	cache_record *record(const std::string &url, const std::string &head, const std::string &data,
			     std::vector<size_t> cuts = {})
	{
		cache_record *r;
		EXPECT_EQ(cache_create_entry(url.c_str(), &r), 0);
		records.push_back(r);
		if (!head.empty())
			r->head = heap_copy_string(head.c_str());
		cuts.insert(cuts.begin(), 0);
		cuts.push_back(data.size());
		for (size_t i = cuts.size() - 1; i > 0; i--) {
			size_t a = cuts[i - 1], b = cuts[i];
			if (b > a) {
				EXPECT_GE(cache_add_data(r, (int32_t)a, data.data() + a, (int32_t)(b - a)),
					  0);
			}
		}
		return r;
	}
	struct result {
		int answer;
		std::string body;
		int error;
	};
	result decode(cache_record *r, text_terminal *term = nullptr, bool with_flag = true)
	{
		const unsigned char *start = nullptr, *end = nullptr;
		int error = -1;
		int answer = get_decoded_body(term, r, &start, &end, with_flag ? &error : nullptr);
		result out{answer, "", error};
		if (!answer)
			out.body.assign(reinterpret_cast<const char *>(start), (size_t)(end - start));
		return out;
	}
};

TEST_F(compress_test, routes_decode_the_bodies)
{
	std::string text = body("text"), small = body("small");
	struct {
		const char *encoding;
		const char *file;
		std::string expected;
	} cases[] = {
		{"gzip", "gzip", text},
		{"x-gzip", "gzip", text},
		{"GZIP", "gzip_two", small + text.substr(0, 5000)},
		{"gzip", "gzip_empty", ""},
		{"deflate", "zlib", text},
		{"deflate", "raw", text},
		{"Deflate", "raw_small", small},
		{"bzip2", "bzip2", text},
		{"bzip2", "bzip2_two", small + text.substr(0, 5000)},
		{"bzip2", "bzip2_empty", ""},
		{"lzma", "gzip", body("gzip")},	 // no route takes it: the raw data
		{"", "zlib", body("zlib")},	 // no encoding at all
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.encoding) + " " + c.file);
		uint32_t before = decompressed_cache_size;
		cache_record *r = record("http://example.com/x", head_with(c.encoding), body(c.file));
		result got = decode(r);
		EXPECT_EQ(got.answer, 0);
		EXPECT_EQ(got.error, 0);
		EXPECT_TRUE(got.body == c.expected) << got.body.size() << " " << c.expected.size();
		bool decoded = !c.expected.empty() ? got.body == c.expected && r->decoded
						   : r->decoded != nullptr;
		if (std::string(c.encoding) != "lzma" && *c.encoding) {
			EXPECT_TRUE(decoded) << "the decoded copy is kept, even an empty one";
			EXPECT_EQ(r->decoded_length, c.expected.size());
			EXPECT_EQ(decompressed_cache_size, before + c.expected.size());
		} else {
			EXPECT_EQ(r->decoded, nullptr);
		}
	}
	EXPECT_TRUE(boxes.empty());
	EXPECT_EQ(get_host_flags("example.com"), 0);
}

// The compressed bodies in two and three fragments cut at every offset decode the same.
TEST_F(compress_test, fragments_cut_at_every_offset)
{
	std::string small = body("small");
	for (const char *name : {"zlib_small", "raw_small", "gzip_two", "bzip2_two", "gzip_fields"}) {
		std::string data = body(name);
		std::string expected = decode(record("http://a/", head_with(strstr(name, "bzip2") ? "bzip2"
										   : strstr(name, "gzip") ? "gzip"
													  : "deflate"),
						     data))
					       .body;
		ASSERT_FALSE(expected.empty()) << name;
		for (size_t cut = 1; cut < data.size(); cut++) {
			for (size_t second : {cut + 1, cut + 7, data.size()}) {
				if (second > data.size())
					continue;
				cache_record *r = record("http://a/", records.back()->head, data,
							 {cut, second});
				result got = decode(r);
				ASSERT_EQ(got.answer, 0) << name << " cut " << cut << " " << second;
				ASSERT_EQ(got.error, 0) << name << " cut " << cut << " " << second;
				ASSERT_TRUE(got.body == expected) << name << " cut " << cut;
				r->refcount--;
				records.pop_back();
				cache_destroy_entry(r);
			}
		}
	}
	EXPECT_TRUE(boxes.empty());
}

TEST_F(compress_test, a_decoded_copy_is_kept_until_the_data_changes)
{
	cache_record *r = record("http://example.com/", head_with("gzip"), body("gzip"));
	result first = decode(r);
	const unsigned char *copy = r->decoded;
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(decompressed_cache_size, first.body.size());
	EXPECT_EQ(compress_info(2), 1u);
	result second = decode(r);
	EXPECT_EQ(r->decoded, copy) << "the kept copy answers the second request";
	EXPECT_TRUE(second.body == first.body);
	ASSERT_EQ(cache_add_data(r, r->length, "x", 1), 1);
	EXPECT_EQ(r->decoded, nullptr);
	EXPECT_EQ(decompressed_cache_size, 0u);
}

TEST_F(compress_test, truncated_data_gives_what_arrived_without_an_error)
{
	std::string text = body("text");
	std::string data = body("gzip");
	data.resize(data.size() / 2);
	result got = decode(record("http://example.com/", head_with("gzip"), data));
	EXPECT_EQ(got.error, 0);
	EXPECT_GT(got.body.size(), text.size() / 4);
	EXPECT_LT(got.body.size(), text.size());
	EXPECT_TRUE(text.compare(0, got.body.size(), got.body) == 0) << "a prefix of the body";
	// bzip2 gives nothing before a whole block arrived: an empty copy, still no error.
	data = body("bzip2");
	data.resize(data.size() / 2);
	got = decode(record("http://example.com/", head_with("bzip2"), data));
	EXPECT_EQ(got.answer, 0);
	EXPECT_EQ(got.error, 0);
	EXPECT_EQ(got.body, "");
	EXPECT_TRUE(boxes.empty());
}

// A corrupt tail: the data before it stays usable, one error is reported, the host loses
// compression because the head declared the encoding.
TEST_F(compress_test, corrupt_data_reports_once)
{
	std::string text = body("text");
	struct {
		const char *encoding, *file, *message; // the library's message where it has one
		int some_decoded;		       // 1 yes, 0 no, -1 not known
	} cases[] = {
		{"gzip", "gzip_corrupt", nullptr, 1},
		{"bzip2", "bzip2_corrupt", "Error in compressed data", -1},
		{"deflate", "garbage", "invalid block type", 0},
		{"gzip", "garbage", "incorrect header check", 0},
		{"bzip2", "garbage", "Error in compressed data", 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.encoding) + " " + c.file);
		boxes.clear();
		free_host_flags();
		cache_record *r = record("http://example.com/page", head_with(c.encoding), body(c.file));
		result got = decode(r, a_terminal);
		EXPECT_EQ(got.answer, 0);
		EXPECT_EQ(got.error, 1);
		ASSERT_EQ(boxes.size(), 1u);
		EXPECT_EQ(boxes[0].title, "Decompression error");
		std::string library = std::string(c.encoding) == "bzip2" ? "bzip2" : "zlib";
		std::string start = "Error decompressing http://example.com/page with " + library + ": ";
		EXPECT_EQ(boxes[0].text.substr(0, start.size()), start);
		if (c.message) {
			EXPECT_EQ(boxes[0].text.substr(start.size()), c.message);
		}
		EXPECT_EQ(get_host_flags("example.com"), HOST_FLAG_NO_COMPRESSION);
		if (c.some_decoded == 1) {
			size_t sure = text.size() / 3;
			ASSERT_GT(got.body.size(), sure);
			EXPECT_TRUE(text.compare(0, sure, got.body, 0, sure) == 0);
			EXPECT_NE(r->decoded, nullptr);
		} else if (c.some_decoded == 0) {
			EXPECT_TRUE(got.body == body(c.file)) << "nothing decoded: the raw data";
			EXPECT_EQ(r->decoded, nullptr);
		}
	}
}

// Boxes: with an error flag always; without one only while no such box is open; never without
// a terminal. The host flag only when the head declared an encoding.
TEST_F(compress_test, boxes_and_the_host_flag)
{
	std::string garbage = body("garbage");
	cache_record *r = record("http://example.com/a.gz", "", garbage);
	result got = decode(r, a_terminal, false);
	EXPECT_TRUE(got.body == garbage);
	EXPECT_EQ(boxes.size(), 1u);
	EXPECT_EQ(get_host_flags("example.com"), 0) << "the encoding came from the name only";
	open_titles.push_back("Decompression error");
	got = decode(r, a_terminal, false);
	EXPECT_EQ(boxes.size(), 1u) << "the same box is open";
	got = decode(r, a_terminal, true);
	EXPECT_EQ(got.error, 1);
	EXPECT_EQ(boxes.size(), 2u) << "with an error flag the box is shown";
	got = decode(r, nullptr, true);
	EXPECT_EQ(got.error, 1);
	EXPECT_EQ(boxes.size(), 2u) << "no terminal, no box";
	cache_record *p = record("http://example.com/p\001POSTDATA", head_with("deflate"), garbage);
	open_titles.clear();
	decode(p, a_terminal, false);
	ASSERT_EQ(boxes.size(), 3u);
	EXPECT_EQ(boxes[2].text,
		  "Error decompressing http://example.com/p with zlib: invalid block type");
	EXPECT_EQ(get_host_flags("example.com"), HOST_FLAG_NO_COMPRESSION);
}

TEST_F(compress_test, bodies_without_a_leading_fragment)
{
	std::string small = body("small");
	cache_record *plain = record("http://a/", head_with(""), "");
	EXPECT_EQ(decode(plain).answer, 1) << "no data";
	ASSERT_EQ(cache_add_data(plain, 5, small.data(), 10), 1);
	EXPECT_EQ(decode(plain).answer, 1) << "no fragment at offset 0 on the plain route";
	cache_record *z = record("http://a/", head_with("gzip"), "");
	ASSERT_EQ(cache_add_data(z, 5, small.data(), 10), 1);
	result got = decode(z);
	EXPECT_EQ(got.answer, 0);
	EXPECT_EQ(got.body, "") << "an empty decoded copy on a decoding route";
	EXPECT_NE(z->decoded, nullptr);
	const unsigned char *s, *e;
	EXPECT_EQ(get_decoded_body(nullptr, nullptr, &s, &e, nullptr), 1);
	// The plain route joins the leading fragments and stops at a gap.
	cache_record *j = record("http://a/", "", small, {3, 9});
	ASSERT_EQ(cache_add_data(j, (int32_t)small.size() + 4, "tail", 4), 1);
	got = decode(j);
	EXPECT_EQ(got.answer, 0);
	EXPECT_EQ(got.body, small);
}

// The gzip framing read by the program itself, when the library refuses it.
TEST_F(compress_test, gzip_framing_read_here)
{
	compress_refuse_gzip_framing_for_tests = 1;
	std::string small = body("small"), text = body("text");
	struct {
		const char *file;
		std::string expected;
		const char *message; // none: no error
	} cases[] = {
		{"gzip_fields", small + text.substr(0, 3000) + "end", nullptr},
		{"gzip_two", small + text.substr(0, 5000), nullptr},
		{"gzip_short_header", "", nullptr},
		{"gzip_bad_magic", "", "Error in compressed data"},
		{"gzip_bad_method", "", "Unknown compression method"},
		{"gzip_reserved_flag", "", "Unknown compression method"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.file);
		boxes.clear();
		std::string data = body(c.file);
		// Fragments are joined before the headers are read.
		cache_record *r = record("http://a/", head_with("gzip"), data, {data.size() / 2});
		result got = decode(r, a_terminal);
		EXPECT_EQ(got.answer, 0);
		if (c.message) {
			EXPECT_EQ(got.error, 1);
			ASSERT_EQ(boxes.size(), 1u);
			EXPECT_EQ(boxes[0].text, std::string("Error decompressing http://a/ with zlib: ") +
							 c.message);
			EXPECT_TRUE(got.body == data) << "nothing decoded: the raw data";
		} else {
			EXPECT_EQ(got.error, 0);
			EXPECT_TRUE(got.body == c.expected) << got.body.size();
		}
	}
}

TEST_F(compress_test, growth_rule)
{
	unsigned char *b = static_cast<unsigned char *>(checked_malloc(100, 0));
	uint32_t growth = 7;
	ASSERT_EQ(grow_decode_buffer(&b, 100, &growth), 0);
	EXPECT_EQ(growth, 26u);
	ASSERT_EQ(grow_decode_buffer(&b, 3, &growth), 0);
	EXPECT_EQ(growth, 1u);
	// Past 32 bits the growth is halved; the block is then too large for the allocator.
	unsigned char *before = b;
	EXPECT_EQ(grow_decode_buffer(&b, 0xd0000000u, &growth), -1);
	EXPECT_EQ(growth, 0u);
	EXPECT_EQ(b, before);
	mem_free(b);
	EXPECT_DEATH(
		{
			unsigned char *p = static_cast<unsigned char *>(checked_malloc(1, 0));
			uint32_t g;
			if (grow_decode_buffer(&p, 0xfffffff0u, &g) == 0)
				mem_free(p);
		},
		"ERROR: attempting to allocate too large block at compress.cpp:");
}

// Out of memory while the buffer grows: the memory component frees the cache and the decoding
// starts over; when nothing more can be freed "Out of memory" is reported and the raw data shown.
int fail_large;
int fail_when_large(size_t size)
{
	return fail_large && size > (size_t)fail_large;
}

TEST_F(compress_test, memory_path)
{
	std::string text = body("text");
	allocation_fault_hook = fail_when_large;
	fail_large = (int)text.size() / 2;
	cache_record *r = record("http://a/", head_with("bzip2"), body("bzip2"));
	result got = decode(r, a_terminal);
	EXPECT_EQ(got.error, 1);
	ASSERT_EQ(boxes.size(), 1u);
	EXPECT_EQ(boxes[0].text, "Error decompressing http://a/ with bzip2: Out of memory");
	EXPECT_TRUE(got.body == body("bzip2"));
	EXPECT_EQ(r->decoded, nullptr);
	// The growth fails after the allocator's own retries; then the decoding asks the memory
	// component once more, a shrinker frees something and the decoding starts over.
	reset_memory_state_for_tests();
	static int shrinker_calls;
	shrinker_calls = 0;
	register_cache_shrinker(
		[](int request) -> int {
			if (request == SH_FREE_SOMETHING && ++shrinker_calls == 3) {
				fail_large = 0;
				return ST_SOMETHING_FREED;
			}
			return 0;
		},
		0, "test");
	boxes.clear();
	got = decode(r, a_terminal);
	EXPECT_EQ(got.error, 0);
	EXPECT_TRUE(boxes.empty());
	EXPECT_TRUE(got.body == text);
	EXPECT_EQ(shrinker_calls, 3);
}

// A request's body: the record it shows, with boxes on its terminal and no error flag.
TEST_F(compress_test, request_bodies)
{
	const unsigned char *start, *end;
	EXPECT_EQ(get_request_body(nullptr, &start, &end), 1);
	url_request request{};
	EXPECT_EQ(get_request_body(&request, &start, &end), 1) << "nothing shown yet";
	request.shown = record("http://example.com/", head_with("deflate"), body("garbage"));
	request.terminal_serial = 7;
	ASSERT_EQ(get_request_body(&request, &start, &end), 0);
	EXPECT_TRUE(std::string(reinterpret_cast<const char *>(start), (size_t)(end - start)) ==
		    body("garbage"));
	EXPECT_EQ(boxes.size(), 1u);
	open_titles.push_back("Decompression error");
	ASSERT_EQ(get_request_body(&request, &start, &end), 0);
	EXPECT_EQ(boxes.size(), 1u) << "no error flag: the open box is not shown twice";
	request.terminal_serial = 8;
	open_titles.clear();
	ASSERT_EQ(get_request_body(&request, &start, &end), 0);
	EXPECT_EQ(boxes.size(), 1u) << "the terminal has gone";
	request.shown = record("http://example.com/", head_with("gzip"), body("gzip"));
	ASSERT_EQ(get_request_body(&request, &start, &end), 0);
	EXPECT_EQ((size_t)(end - start), body("text").size());
}

TEST_F(compress_test, decoder_versions)
{
	int length;
	char *text = str_new(&length);
	append_decoder_versions(&text, &length);
	EXPECT_TRUE(std::regex_match(text, std::regex(R"(ZLIB \(1\.[0-9.]+\), BZIP2 \([0-9.]+\))")))
		<< text;
	mem_free(text);
}

// Compressed forms made here: gzip framing through zlib, or bzip2.
std::string gzip_of(const std::string &data, int level = 9)
{
	z_stream z{};
	EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
	std::string out(deflateBound(&z, data.size()), '\0');
	z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
	z.avail_in = (uInt)data.size();
	z.next_out = reinterpret_cast<Bytef *>(out.data());
	z.avail_out = (uInt)out.size();
	EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

std::string bzip2_of(const std::string &data)
{
	std::string out(data.size() + data.size() / 100 + 600, '\0');
	unsigned length = (unsigned)out.size();
	EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char *>(data.data()),
					   (unsigned)data.size(), 1, 0, 0),
		  BZ_OK);
	out.resize(length);
	return out;
}

// Text that compresses about as well as real pages (a few times), so that only the size limit
// stops it.
std::string plain_text(size_t n)
{
	std::string s(n, ' ');
	uint32_t x = 12345;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245 + 12345;
		s[i] = (char)('a' + (x >> 16) % 16);
	}
	return s;
}

// A bomb (a body that expands a thousandfold and more) and a body past the size limit both end
// with the decompression error; what is kept is decoded data within the bounds, never the
// compressed bytes, and the host loses compression.
TEST_F(compress_test, decoding_is_bounded_by_size_and_expansion)
{
	int saved_cache = memory_cache_size;
	memory_cache_size = 0; // the smallest limit
	uint32_t limit = decode_size_limit();
	EXPECT_EQ(limit, 16u << 20);
	std::string zeros(64u << 20, '\0');
	std::string over_limit = plain_text(limit + (1u << 20));
	struct row {
		const char *name;
		const char *encoding;
		std::string data;
		size_t most; // the most bytes the kept copy may have
	} rows[] = {
		{"gzip bomb", "gzip", gzip_of(zeros), 2u << 20},
		{"bzip2 bomb", "bzip2", bzip2_of(zeros), 2u << 20},
		{"gzip past the limit", "gzip", gzip_of(over_limit, 1), limit},
		{"bzip2 past the limit", "bzip2", bzip2_of(over_limit), limit},
	};
	for (const row &r : rows) {
		boxes.clear();
		free_host_flags();
		cache_record *rec = record("http://bomb.test/", head_with(r.encoding), r.data);
		result got = decode(rec, a_terminal);
		EXPECT_EQ(got.answer, 0) << r.name;
		EXPECT_EQ(got.error, 1) << r.name;
		ASSERT_EQ(boxes.size(), 1u) << r.name;
		EXPECT_EQ(boxes[0].title, "Decompression error");
		EXPECT_EQ(boxes[0].text, std::string("Error decompressing http://bomb.test/ with ") +
						 (r.encoding[0] == 'g' ? "zlib" : "bzip2") +
						 ": Decompressed data too large")
			<< r.name;
		EXPECT_GT(got.body.size(), 0u) << r.name;
		EXPECT_LE(got.body.size(), r.most) << r.name;
		const std::string &source = r.most == limit ? over_limit : zeros;
		EXPECT_TRUE(got.body == source.substr(0, got.body.size())) << r.name;
		EXPECT_TRUE(get_host_flags("bomb.test") & HOST_FLAG_NO_COMPRESSION) << r.name;
		rec->refcount--;
		records.pop_back();
		file_cache_shrink(SH_FREE_ALL);
	}
	// Within the bounds a body decodes whole: 8 MiB of text, and 1 MiB of zeros (a high
	// expansion that stays below the size the guard starts at).
	for (const std::string &data : {plain_text(8u << 20), std::string(1u << 20, '\0')}) {
		boxes.clear();
		result got = decode(record("http://fine.test/", head_with("gzip"), gzip_of(data, 1)));
		EXPECT_EQ(got.error, 0);
		EXPECT_TRUE(got.body == data) << got.body.size();
		EXPECT_TRUE(boxes.empty());
	}
	memory_cache_size = saved_cache;
}

// Without a terminal (the filter mode) the text of the box goes to the decoding error sink.
TEST_F(compress_test, without_a_terminal_the_error_goes_to_the_sink)
{
	static std::vector<std::string> sunk;
	sunk.clear();
	decode_error_sink = [](const char *text) { sunk.push_back(text); };
	result got = decode(record("http://bomb.test/z", head_with("gzip"),
				   gzip_of(std::string(8u << 20, '\0'))),
			    nullptr, false);
	decode_error_sink = nullptr;
	EXPECT_EQ(got.answer, 0);
	ASSERT_EQ(sunk.size(), 1u);
	EXPECT_EQ(sunk[0], "Error decompressing http://bomb.test/z with zlib: Decompressed data too large");
	EXPECT_TRUE(boxes.empty());
}

} // namespace
