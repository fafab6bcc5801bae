// Public suffixes: the compiled tables, wildcard and exception rules, top-level domains and the
// cookie-domain test.
#include <gtest/gtest.h>

#include <cstring>

#include "net/suffix.h"

namespace {

TEST(PublicSuffixTable, SortedLowerCaseAscii)
{
	// Each table is checked together with its count, so the loops below stay within the entries
	// the library declares. An empty table fails at once, because the remaining checks would pass
	// on it without looking at anything.
	const struct {
		const char *const *table;
		int count;
	} tables[] = {{public_suffix_table, public_suffix_count},
		      {public_suffix_exceptions, public_suffix_exception_count}};
	for (const auto &t : tables) {
		ASSERT_GT(t.count, 0);
		for (int i = 0; i < t.count; i++) {
			for (const char *p = t.table[i]; *p; p++) {
				// The cast comes first because char may be signed: byte 0xE9 would then be
				// negative and pass a plain comparison with 0x80.
				ASSERT_TRUE((unsigned char)*p < 0x80 && !(*p >= 'A' && *p <= 'Z'))
					<< t.table[i];
			}
			ASSERT_EQ(strstr(t.table[i], "xn--"), nullptr) << t.table[i];
			// Strict order serves the binary search and also rules out duplicates, since two equal
			// neighbours would compare as 0.
			if (i) {
				ASSERT_LT(strcmp(t.table[i - 1], t.table[i]), 0) << t.table[i];
			}
		}
	}
	EXPECT_NE(public_suffix_edition[0], 0);
}

TEST(PublicSuffixTable, NamedRules)
{
	// This lookup takes a name literally apart from its case. "*.bd" is found as text while "bd"
	// is not, and exceptions are stored without their "!".
	const struct {
		const char *name;
		int in_rules, in_exceptions;
	} cases[] = {
		{"com", 1, 0},    {"co.uk", 1, 0},   {"CO.UK", 1, 0}, {"*.bd", 1, 0},
		{"*.ck", 1, 0},   {"www.ck", 0, 1},  {"!www.ck", 0, 0}, {"bd", 0, 0},
		{"example.com", 0, 0}, {"uk", 1, 0}, {"", 0, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(suffix_bsearch(public_suffix_table, public_suffix_count, c.name), c.in_rules)
			<< c.name;
		EXPECT_EQ(suffix_bsearch(public_suffix_exceptions, public_suffix_exception_count,
					 c.name),
			  c.in_exceptions)
			<< c.name;
	}
}

TEST(PublicSuffixTable, WildcardMatching)
{
	const struct {
		const char *name;
		int match;
	} cases[] = {
		{"bd", 1},      {"x.bd", 1},   {"X.BD", 1},     {"y.x.bd", 0}, {"co.uk", 1},
		{"a.co.uk", 0}, {"www.ck", 1}, {"other.ck", 1}, {"example.org", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(suffix_match(public_suffix_table, public_suffix_count, c.name), c.match)
			<< c.name;
	EXPECT_EQ(suffix_match(public_suffix_exceptions, public_suffix_exception_count, "www.ck"),
		  1);
	EXPECT_EQ(suffix_bsearch(nullptr, 0, "x"), 0);
}

TEST(TopLevelDomain, Labels)
{
	// The numbers 0 to 255 pass, so the last label of a dotted IPv4 address counts, while 256 and
	// 1000 fail.
	const struct {
		const char *label;
		int tld;
	} cases[] = {
		{"de", 1},  {"DE", 1},  {"17", 1},     {"255", 1}, {"0", 1},    {"", 1},
		{"com", 1}, {"co.uk", 1}, {"museum", 1}, {"gz", 0}, {"GZ", 0}, {"256", 0},
		{"txt", 0}, {"exe", 0}, {"1000", 0}, {"d1", 0},  {"*.bd", 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(is_top_level_domain(c.label), c.tld) << "\"" << c.label << "\"";
}

TEST(CookieDomain, Allowed)
{
	const struct {
		const char *host, *domain;
		int allowed;
	} cases[] = {
		{"shop.example.co.uk", "example.co.uk", 1},
		{"shop.example.co.uk", "co.uk", 0},
		{"shop.example.co.uk", "uk", 0},
		{"badexample.co.uk", "example.co.uk", 0},
		{"10.0.0.1", "0.0.1", 0},
		{"a.example.com", "a.example.com", 1},
		{"A.Example.COM", "example.com", 1},
		{"example.com", "www.example.com", 0},
		{"a.x.bd", "x.bd", 0},
		{"b.a.x.bd", "a.x.bd", 1},
		{"a.www.ck", "www.ck", 1},
		{"a.other.ck", "other.ck", 0},
		{"x.example.com", "ample.com", 0},
		{"fe80::1", "1", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(cookie_domain_allowed(c.host, c.domain), c.allowed)
			<< c.host << " / " << c.domain;
}

} // namespace
