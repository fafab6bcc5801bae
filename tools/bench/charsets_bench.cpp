// Conversion speed: 10 MB of UTF-8 into CP 437 with transliteration, and ISO-8859-2 into UTF-8.
#include <benchmark/benchmark.h>

#include <string>

#include "intl/charsets.h"
#include "runtime/error.h"

namespace {

// Each benchmark builds its input once and passes it to run_conversion with a pair of codepage
// numbers. The recode table is fetched before the timed loop, so an iteration covers one whole
// conversion and the release of its output. Throughput is counted in input bytes.
constexpr size_t INPUT_SIZE = 10 * 1024 * 1024;
constexpr int ISO_8859_2 = 2, CP437 = 20;

// Mixed text: ASCII words, Latin letters with accents, Cyrillic, typographic punctuation and
// box drawing, repeated up to the size.
std::string utf8_input()
{
	const std::string piece = "Prilis zlutoucky kun \xC3\xA9\xC3\xA8\xC3\xBC\xC3\x9F "
				  "\xC5\xBE\xC4\x8D\xC5\x99 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
				  "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94 \xE2\x82\xAC 12\xE2\x80\xA6 "
				  "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n";
	std::string s;
	// Whole pieces are added, so the text may pass the size slightly but never ends inside a UTF-8
	// sequence.
	while (s.size() < INPUT_SIZE)
		s += piece;
	return s;
}

std::string latin2_input()
{
	std::string s;
	// The literals are split where a letter such as "b" or "d" would be read as part of the hex
	// escape before it.
	const std::string piece = "P\xF8\xEDli\xB9 \xBEluou\xE8k\xFD k\xF9\xF2 \xFAp\xECl "
				  "\xEF\xE1" "belsk\xE9 \xF3" "dy. ";
	while (s.size() < INPUT_SIZE)
		s += piece;
	return s;
}

void run_conversion(benchmark::State &state, int from, int to, const std::string &input)
{
	init_codepages();
	const recode_table *table = recode_table_for(from, to);
	for (auto _ : state) {
		char *out = convert_text_buffer(table, input.data(), (int)input.size(), nullptr);
		benchmark::DoNotOptimize(out);
		mem_free(out);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)input.size());
}

void utf8_to_cp437(benchmark::State &state)
{
	// Static, because the library may call the function several times while it settles the
	// iteration count.
	static const std::string input = utf8_input();
	run_conversion(state, utf8_codepage, CP437, input);
}
BENCHMARK(utf8_to_cp437)->Unit(benchmark::kMillisecond);

void latin2_to_utf8(benchmark::State &state)
{
	static const std::string input = latin2_input();
	run_conversion(state, ISO_8859_2, utf8_codepage, input);
}
BENCHMARK(latin2_to_utf8)->Unit(benchmark::kMillisecond);

} // namespace
