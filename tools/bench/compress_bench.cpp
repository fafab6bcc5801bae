// Content decoding of a cache record: an 8 MB text body compressed with gzip or bzip2, stored in
// fragments as a transfer leaves it, decoded from scratch in each iteration (the output buffer
// starts at the compressed length and grows by a quarter). For comparison, zlib's own
// decoding of the same gzip data into a buffer of the final size.
#include <benchmark/benchmark.h>

#include <bzlib.h>
#include <string>
#include <zlib.h>

#include "net/cache.h"
#include "net/compress.h"
#include "runtime/error.h"

// A generated page is compressed in memory, stored in a cache record under a matching
// Content-Encoding header, and decoded again and again by decode_record. The decoded copy is
// dropped at the start of each iteration, otherwise later rounds could reuse it. The zlib run
// bypasses the record and writes into one buffer allocated in advance. All runs count decoded
// bytes, so their speeds can be compared.
static std::string body_text()
{
	std::string text;
	// The multiplication modulo 10007 makes the numbers jump (0, 7919, 5831, ...), so the lines
	// are similar but not equal. The product stays within an int for the roughly 180,000 lines
	// needed.
	for (int i = 0; text.size() < 8 * 1024 * 1024; i++)
		text += "<p>line " + std::to_string(i) + " of a long page, " +
			std::to_string(i * 7919 % 10007) + " words</p>\n";
	return text;
}

static std::string gzip_of(const std::string &text)
{
	z_stream z{};
	// Window bits of 31 mean 15, the largest window, plus 16, which asks zlib for a gzip header
	// and trailer.
	deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
	// deflateBound gives the worst-case length, so a single deflate call with Z_FINISH can
	// complete the stream. The string is cut to the real length afterwards.
	std::string out(deflateBound(&z, text.size()), 0);
	z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
	z.avail_in = (uInt)text.size();
	z.next_out = reinterpret_cast<Bytef *>(out.data());
	z.avail_out = (uInt)out.size();
	deflate(&z, Z_FINISH);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

static std::string bzip2_of(const std::string &text)
{
	// bzip2 asks for room of the input plus 1% plus 600 bytes. The call replaces length with the
	// size actually used.
	unsigned length = (unsigned)(text.size() + text.size() / 100 + 600);
	std::string out(length, 0);
	BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char *>(text.data()),
				 (unsigned)text.size(), 9, 0, 0);
	out.resize(length);
	return out;
}

static cache_record *record_of(const std::string &encoding, const std::string &data)
{
	cache_record *r;
	cache_create_entry("http://bench/body", &r);
	std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: " + encoding + "\r\n\r\n";
	r->head = heap_copy_string(head.c_str());
	// The last fragment is shorter: 100000 bytes would be stored as 64240 and 35760.
	for (size_t at = 0; at < data.size(); at += 64240) {
		size_t n = data.size() - at < 64240 ? data.size() - at : 64240;
		if (cache_add_data(r, (int32_t)at, data.data() + at, (int32_t)n) < 0)
			return r;
	}
	return r;
}

static void decode_record(benchmark::State &state, const std::string &encoding,
			  const std::string &data, size_t expected)
{
	cache_record *r = record_of(encoding, data);
	for (auto _ : state) {
		free_decompressed_data(r);
		const unsigned char *start, *end;
		int error;
		// A nonzero return, a reported error or a wrong length all mark the run as failed, so a
		// broken decoder can't show up as a fast one.
		if (get_decoded_body(nullptr, r, &start, &end, &error) || error ||
		    (size_t)(end - start) != expected)
			state.SkipWithError("bad decoding");
		benchmark::DoNotOptimize(start);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)expected);
	// The reference held since record_of is given up before the record is destroyed.
	r->refcount--;
	cache_destroy_entry(r);
}

static void decode_gzip(benchmark::State &state)
{
	// The order matters: data is compressed from text, so text must be initialized first.
	static std::string text = body_text(), data = gzip_of(text);
	decode_record(state, "gzip", data, text.size());
}
BENCHMARK(decode_gzip)->Unit(benchmark::kMillisecond);

static void decode_bzip2(benchmark::State &state)
{
	static std::string text = body_text(), data = bzip2_of(text);
	decode_record(state, "bzip2", data, text.size());
}
BENCHMARK(decode_bzip2)->Unit(benchmark::kMillisecond);

static void zlib_alone(benchmark::State &state)
{
	static std::string text = body_text(), data = gzip_of(text);
	std::string out(text.size(), 0);
	for (auto _ : state) {
		// An inflate stream can't be used again after its end without a reset, so each iteration
		// sets up a new one, and that cost is part of the time.
		z_stream z{};
		inflateInit2(&z, 31);
		z.next_in = reinterpret_cast<Bytef *>(data.data());
		z.avail_in = (uInt)data.size();
		z.next_out = reinterpret_cast<Bytef *>(out.data());
		z.avail_out = (uInt)out.size();
		// The output has room for the whole text, so one call with Z_FINISH decodes everything.
		inflate(&z, Z_FINISH);
		inflateEnd(&z);
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(zlib_alone)->Unit(benchmark::kMillisecond);
