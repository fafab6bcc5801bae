// URL splitting, joining, typed-URL translation and public-suffix lookups.
#include <benchmark/benchmark.h>

#include "net/suffix.h"
#include "net/url.h"
#include "net/urlinput.h"
#include "runtime/error.h"

// Each benchmark repeats one call on fixed input and hands the result to DoNotOptimize, so the
// compiler cannot drop the call.
static void split_url_bench(benchmark::State &state)
{
	const char *url = "http://user:pw@www.example.co.uk:8080/a/b/c/index.html?q=1&r=2#frag";
	for (auto _ : state) {
		url_parts u;
		benchmark::DoNotOptimize(split_url(url, &u));
	}
}
BENCHMARK(split_url_bench);

static void resolve_url_bench(benchmark::State &state)
{
	for (auto _ : state) {
		// By the standard rules for relative references, the two ".." steps climb from /a/b/c/ to
		// /a/, giving /a/e/f/g.png.
		char *r = resolve_url("http://www.example.org/a/b/c/d.html?x", "../../e/./f/g.png");
		benchmark::DoNotOptimize(r);
		// Freed on every pass, or memory would grow with the iteration count; the timing therefore
		// includes the release.
		mem_free(r);
	}
}
BENCHMARK(resolve_url_bench);

static void url_from_input_bench(benchmark::State &state)
{
	for (auto _ : state) {
		char *r = url_from_input("www.example.co.uk/path", "/home/u");
		benchmark::DoNotOptimize(r);
		mem_free(r);
	}
}
BENCHMARK(url_from_input_bench);

static void cookie_domain_bench(benchmark::State &state)
{
	// "co.uk" is a public suffix of two labels, so "example.co.uk" is one label longer than the
	// suffix.
	for (auto _ : state)
		benchmark::DoNotOptimize(cookie_domain_allowed("shop.example.co.uk", "example.co.uk"));
}
BENCHMARK(cookie_domain_bench);
