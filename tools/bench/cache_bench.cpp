// The cache's hot paths: a download appending small reads behind the last fragment, joining the
// fragments into one piece, and looking a record up among many.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "net/cache.h"
#include "runtime/memory.h"

static void drop(cache_record *r)
{
	r->refcount--;
	cache_destroy_entry(r);
}

// Appends of `range(0)` bytes until 4 MB are stored.
static void cache_append(benchmark::State &state)
{
	std::string chunk((size_t)state.range(0), 'x');
	const int32_t total = 4 * 1024 * 1024;
	for (auto _ : state) {
		cache_record *r;
		cache_create_entry("http://bench/append", &r);
		for (int32_t o = 0; o + (int32_t)chunk.size() <= total; o += (int32_t)chunk.size())
			benchmark::DoNotOptimize(cache_add_data(r, o, chunk.data(), (int32_t)chunk.size()));
		drop(r);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)total);
}
BENCHMARK(cache_append)->Arg(100)->Arg(1460)->Arg(64240);

static void cache_join(benchmark::State &state)
{
	std::string chunk(1460, 'x');
	const int32_t total = 4 * 1024 * 1024;
	for (auto _ : state) {
		state.PauseTiming();
		cache_record *r;
		cache_create_entry("http://bench/join", &r);
		for (int32_t o = 0; o + 1460 <= total; o += 1460)
			benchmark::DoNotOptimize(cache_add_data(r, o, chunk.data(), 1460));
		state.ResumeTiming();
		benchmark::DoNotOptimize(cache_join_fragments(r));
		state.PauseTiming();
		drop(r);
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)total);
}
BENCHMARK(cache_join);

static void cache_lookup_among(benchmark::State &state)
{
	int n = (int)state.range(0);
	for (int i = 0; i < n; i++) {
		cache_record *r;
		cache_create_entry(("http://bench/" + std::to_string(i)).c_str(), &r);
		r->refcount--;
	}
	// Asking in creation order always finds the least recently used record: a full walk.
	std::vector<std::string> names;
	for (int i = 0; i < n; i++)
		names.push_back("http://bench/" + std::to_string(i));
	int next = 0;
	for (auto _ : state) {
		cache_record *r;
		benchmark::DoNotOptimize(cache_lookup(names[(size_t)next].c_str(), &r));
		r->refcount--;
		next = (next + 1) % n;
	}
	file_cache_shrink(SH_FREE_ALL);
}
BENCHMARK(cache_lookup_among)->Arg(100)->Arg(1000);
