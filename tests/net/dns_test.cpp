// Name resolution: numeric parsers, address preference, the cache with its expiry on the fake
// clock, the shrinker, reordering, and (through libnss-wrapper in a child process) real resolver
// answers with several addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <string>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "net/dns.h"
#include "pc/pc.h"
#include "runtime/error.h"
#include "runtime/memory.h"
#include "runtime/string.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace {

dns_address address_of(int family, const char *text)
{
	dns_address a;
	memset(&a, 0, sizeof a);
	a.family = family;
	EXPECT_EQ(inet_pton(family, text, a.bytes), 1) << text;
	return a;
}

dns_address v4(const char *text)
{
	return address_of(AF_INET, text);
}

dns_address v6(const char *text)
{
	return address_of(AF_INET6, text);
}

std::string address_text(const dns_address &a)
{
	int length;
	char *s = str_new(&length);
	add_address_text(&s, &length, &a);
	std::string r(s);
	mem_free(s);
	return r;
}

// The list as "a b c".
std::string list_text(const address_list &list)
{
	std::string r;
	for (int i = 0; i < list.count; i++)
		r += (i ? " " : "") + address_text(list.addresses[i]);
	return r;
}

struct dns_fixture : ::testing::Test {
	const pc_backend *saved_backend = nullptr;
	void SetUp() override
	{
		saved_backend = pc_current_backend();
		pc_use_backend(&pc_fake_backend);
		pc_fake_set_time(1000000);
		dns_reset_for_tests();
		dns_force_ipv6_available(1);
		address_preference = 0;
	}
	void TearDown() override
	{
		dns_reset_for_tests();
		address_preference = 0;
		pc_use_backend(saved_backend);
	}
};

struct answer {
	int calls = 0;
	int failed = -1;
};

void record_answer(void *data, int failed)
{
	answer *a = static_cast<answer *>(data);
	a->calls++;
	a->failed = failed;
}

// One lookup through the cache; answers the list text and checks the callback and the slot.
std::string lookup(const char *name, int *failed = nullptr, bool uncached = false)
{
	address_list list;
	answer a;
	dns_query *slot = reinterpret_cast<dns_query *>(&a); // anything not none
	int r = uncached ? lookup_host_uncached(name, &list, &slot, record_answer, &a)
			 : lookup_host(name, &list, &slot, record_answer, &a);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(a.calls, 1);
	EXPECT_EQ(slot, nullptr);
	if (failed)
		*failed = a.failed;
	return a.failed ? "(failed)" : list_text(list);
}

TEST(DnsParsers, Ipv4)
{
	const struct {
		const char *text;
		int result;
	} cases[] = {
		{"1.2.3.4", 0},     {"001.002.003.004", 0}, {"255.255.255.255", 0}, {"0.0.0.0", 0},
		{"1.2.3", -1},      {"1.2.3.4.", -1},       {"1.2.3.4.5", -1},      {"1.2.3.256", -1},
		{"1.2.3.4x", -1},   {"", -1},               {"1..2.3", -1},         {" 1.2.3.4", -1},
		{"0x1.2.3.4", -1},  {"1.2.3.99999999999", -1}, {"-1.2.3.4", -1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(parse_ipv4_address(c.text, nullptr), c.result) << c.text;
	unsigned char b[4];
	ASSERT_EQ(parse_ipv4_address("010.1.2.254", b), 0);
	EXPECT_EQ(b[0], 10);
	EXPECT_EQ(b[3], 254);
}

TEST(DnsParsers, Ipv6)
{
	unsigned char b[16];
	uint32_t scope = 99;
	ASSERT_EQ(parse_ipv6_address("::1", b, &scope), 0);
	EXPECT_EQ(b[15], 1);
	EXPECT_EQ(scope, 0u);
	EXPECT_EQ(parse_ipv6_address("2001:db8::1:2", nullptr, nullptr), 0);
	EXPECT_EQ(parse_ipv6_address("::ffff:1.2.3.4", nullptr, nullptr), 0);
	EXPECT_EQ(parse_ipv6_address("1.2.3.4", nullptr, nullptr), -1);
	EXPECT_EQ(parse_ipv6_address("[::1]", nullptr, nullptr), -1);
	EXPECT_EQ(parse_ipv6_address("example.org", nullptr, nullptr), -1);
	EXPECT_EQ(parse_ipv6_address("::1%nonexistent-if", nullptr, nullptr), -1);
	unsigned loopback = if_nametoindex("lo");
	if (loopback) {
		ASSERT_EQ(parse_ipv6_address("fe80::1%lo", b, &scope), 0);
		EXPECT_EQ(scope, loopback);
		EXPECT_EQ(b[0], 0xfe);
	}
}

TEST(DnsPreference, OrderOfAnswers)
{
	// Resolver answers: IPv6 p, IPv4 q, IPv6 r, IPv4 s, then p and q again.
	const dns_address answers[] = {v6("fd00::1"), v4("10.0.0.17"), v6("fd00::2"),
				       v4("10.0.0.19"), v6("fd00::1"), v4("10.0.0.17")};
	const struct {
		int preference;
		const char *order;
	} cases[] = {
		{0, "fd00::1 10.0.0.17 fd00::2 10.0.0.19"},
		{1, "10.0.0.17 10.0.0.19 fd00::1 fd00::2"},
		{2, "fd00::1 fd00::2 10.0.0.17 10.0.0.19"},
		{3, "10.0.0.17 10.0.0.19"},
		{4, "fd00::1 fd00::2"},
	};
	for (const auto &c : cases) {
		address_list list;
		list.count = 0;
		for (const dns_address &a : answers)
			add_address_by_preference(&list, a.family, a.bytes, a.scope_id, c.preference);
		EXPECT_EQ(list_text(list), c.order) << "preference " << c.preference;
	}
}

TEST(DnsPreference, ScopeMakesAddressesDifferentAndListIsCapped)
{
	address_list list;
	list.count = 0;
	dns_address a = v6("fe80::1");
	add_address_by_preference(&list, AF_INET6, a.bytes, 1, 0);
	add_address_by_preference(&list, AF_INET6, a.bytes, 2, 0);
	add_address_by_preference(&list, AF_INET6, a.bytes, 2, 0);
	EXPECT_EQ(list_text(list), "fe80::1%1 fe80::1%2");
	list.count = 0;
	for (int i = 0; i < 100; i++) {
		unsigned char b[4] = {10, 0, (unsigned char)(i / 256), (unsigned char)i};
		add_address_by_preference(&list, AF_INET, b, 0, 0);
	}
	EXPECT_EQ(list.count, MAX_ADDRESSES);
	EXPECT_EQ(address_text(list.addresses[63]), "10.0.0.63");
}

TEST_F(dns_fixture, NumericNamesAndOnion)
{
	const struct {
		const char *name;
		int preference;
		const char *result;
	} cases[] = {
		{"[::1]", 0, "::1"},
		{"::1", 0, "::1"},
		{"::1", 3, ""},
		{"1.2.3.4", 0, "1.2.3.4"},
		{"1.2.3.4", 4, ""},
		{"[fe80::1%lo]", 0, "fe80::1%1"},
		{"x.onion", 0, ""},
		{"X.ONION", 0, ""},
	};
	for (const auto &c : cases) {
		if (strchr(c.name, '%') && if_nametoindex("lo") != 1)
			continue;
		address_list list;
		resolve_host_name(c.name, c.preference, &list);
		EXPECT_EQ(list_text(list), c.result) << c.name << " preference " << c.preference;
	}
	// Without IPv6 sockets every resolution keeps to IPv4.
	dns_force_ipv6_available(0);
	address_list list;
	resolve_host_name("[::1]", 2, &list);
	EXPECT_EQ(list.count, 0);
	resolve_host_name("1.2.3.4", 4, &list);
	EXPECT_EQ(list_text(list), "1.2.3.4");
}

TEST_F(dns_fixture, CacheExpiryAndShrinker)
{
	EXPECT_EQ(lookup("10.0.0.1"), "10.0.0.1");
	EXPECT_EQ(dns_info(2), 1u);
	EXPECT_EQ(lookup("10.0.0.1"), "10.0.0.1");
	EXPECT_EQ(dns_info(2), 1u);
	pc_fake_advance_time(1800000);
	EXPECT_EQ(lookup("10.0.0.2"), "10.0.0.2");
	EXPECT_EQ(dns_info(2), 2u);

	// Request 0 keeps what is at most an hour old.
	pc_fake_advance_time(1800000);
	EXPECT_EQ(dns_cache_shrink(SH_CHECK_QUOTA), 0);
	pc_fake_advance_time(1);
	EXPECT_EQ(dns_cache_shrink(SH_CHECK_QUOTA), ST_SOMETHING_FREED);
	EXPECT_EQ(dns_info(2), 1u);
	dns_cache_entry *e;
	EXPECT_EQ(dns_cache_lookup("10.0.0.1", &e), -1);
	ASSERT_EQ(dns_cache_lookup("10.0.0.2", &e), 0);

	// Request 1 drops the least recently used name.
	EXPECT_EQ(lookup("10.0.0.3"), "10.0.0.3");
	ASSERT_EQ(dns_cache_lookup("10.0.0.2", &e), 0); // now the most recently used
	EXPECT_EQ(dns_cache_shrink(SH_FREE_SOMETHING), ST_SOMETHING_FREED);
	EXPECT_EQ(dns_cache_lookup("10.0.0.3", &e), -1);
	EXPECT_EQ(dns_cache_shrink(SH_FREE_SOMETHING), ST_SOMETHING_FREED | ST_CACHE_EMPTY);
	EXPECT_EQ(dns_cache_shrink(SH_FREE_SOMETHING), ST_CACHE_EMPTY);

	EXPECT_EQ(lookup("10.0.0.4"), "10.0.0.4");
	EXPECT_EQ(dns_cache_shrink(SH_FREE_ALL), ST_SOMETHING_FREED | ST_CACHE_EMPTY);
	EXPECT_EQ(dns_cache_shrink(SH_FREE_ALL), ST_CACHE_EMPTY);
	EXPECT_EQ(dns_info(2), 0u);
}

TEST_F(dns_fixture, CacheIgnoresCaseAndFlushesOnPreferenceChange)
{
	EXPECT_EQ(lookup("[fe80::a]"), "fe80::a");
	dns_cache_entry *e;
	ASSERT_EQ(dns_cache_lookup("[FE80::A]", &e), 0);
	EXPECT_STREQ(e->name, "[fe80::a]");
	EXPECT_EQ(lookup("[FE80::A]"), "fe80::a");
	EXPECT_EQ(dns_info(2), 1u);

	address_preference = 3;
	EXPECT_EQ(dns_cache_lookup("[fe80::a]", &e), -1);
	int failed;
	EXPECT_EQ(lookup("[fe80::a]", &failed), "(failed)");
	EXPECT_EQ(failed, 1);
	EXPECT_EQ(dns_info(2), 0u); // failures are not cached
	EXPECT_EQ(lookup("10.1.1.1"), "10.1.1.1");
	EXPECT_EQ(dns_info(2), 1u);
	address_preference = 0;
	check_address_preference_change();
	EXPECT_EQ(dns_info(2), 0u);
}

TEST_F(dns_fixture, CancelledSlotAndQueryAllocationFailure)
{
	dns_query *slot = nullptr;
	cancel_host_lookup(&slot);
	cancel_host_lookup(nullptr);
	EXPECT_EQ(slot, nullptr);

	// The query record is allocated with failure allowed: the lookup then fails cleanly.
	reset_memory_state_for_tests();
	error_pause_ms = 0;
	allocation_fault_hook = [](size_t) { return 1; };
	address_list list;
	answer a;
	lookup_host_uncached("10.0.0.9", &list, &slot, record_answer, &a);
	allocation_fault_hook = nullptr;
	EXPECT_EQ(a.calls, 1);
	EXPECT_EQ(a.failed, 1);
	EXPECT_EQ(slot, nullptr);
	reset_memory_state_for_tests();
}

TEST_F(dns_fixture, InfoRefusesOtherRequests)
{
	error_pause_ms = 0;
	EXPECT_EXIT(dns_info(1), ::testing::ExitedWithCode(127), "dns_info: bad request");
}

TEST(DnsText, AddressesAndLookupOutput)
{
	dns_address a = v6("fe80::1");
	a.scope_id = 3;
	EXPECT_EQ(address_text(a), "fe80::1%3");
	EXPECT_EQ(address_text(v4("192.0.2.7")), "192.0.2.7");
	char *text = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&text, &size);
	EXPECT_EQ(print_host_addresses("192.0.2.7", 0, out), 1);
	EXPECT_EQ(print_host_addresses("x.onion", 0, out), 0);
	fclose(out);
	EXPECT_STREQ(text, "192.0.2.7\n");
	free(text);

	sockaddr_storage ss;
	EXPECT_EQ(dns_address_to_sockaddr(&a, 8080, &ss), sizeof(sockaddr_in6));
	const sockaddr_in6 *s6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
	EXPECT_EQ(ntohs(s6->sin6_port), 8080);
	EXPECT_EQ(s6->sin6_scope_id, 3u);
}

// ---- Real resolver answers through libnss-wrapper, in a child process that has it preloaded.

// Writes the hosts file with a given modification time (the wrapper rereads it when that
// changes).
void write_hosts(const char *path, const char *text, time_t stamp)
{
	FILE *f = fopen(path, "w");
	ASSERT_TRUE(f);
	fputs(text, f);
	fclose(f);
	struct utimbuf times = {stamp, stamp};
	utime(path, &times);
}

void run_wrapped_checks(const char *hosts)
{
	pc_use_backend(&pc_fake_backend);
	pc_fake_set_time(5000000);
	dns_reset_for_tests();
	dns_force_ipv6_available(1);
	const char *p = "fd00::a", *q = "10.1.2.3", *r = "fd00::b", *s = "10.1.2.4";
	(void)p, (void)q, (void)r, (void)s;
	write_hosts(hosts,
		    "fd00::a multi.test\n10.1.2.3 multi.test\nfd00::b multi.test\n"
		    "10.1.2.4 multi.test\n10.7.7.7 single.test\n",
		    100000);

	// Every address once, although the resolver answers each one per socket type.
	address_list list;
	resolve_host_name("multi.test", 0, &list);
	EXPECT_EQ(list_text(list), "fd00::a 10.1.2.3 fd00::b 10.1.2.4");
	resolve_host_name("multi.test", 1, &list);
	EXPECT_EQ(list_text(list), "10.1.2.3 10.1.2.4 fd00::a fd00::b");
	resolve_host_name("multi.test", 2, &list);
	EXPECT_EQ(list_text(list), "fd00::a fd00::b 10.1.2.3 10.1.2.4");
	resolve_host_name("MULTI.TEST", 4, &list);
	EXPECT_EQ(list_text(list), "fd00::a fd00::b");
	resolve_host_name("nowhere.test", 0, &list);
	EXPECT_EQ(list.count, 0);
	// A bracketed text that is no IPv6 address goes to the resolver as it is.
	resolve_host_name("[multi.test]", 0, &list);
	EXPECT_EQ(list.count, 0);

	// Within the hour the cache answers, although the resolver would say otherwise now.
	EXPECT_EQ(lookup("multi.test"), "fd00::a 10.1.2.3 fd00::b 10.1.2.4");
	write_hosts(hosts, "10.9.9.9 multi.test\n10.7.7.7 single.test\n", 200000);
	pc_fake_advance_time(DNS_CACHE_TIMEOUT_MS);
	EXPECT_EQ(lookup("Multi.Test"), "fd00::a 10.1.2.3 fd00::b 10.1.2.4");
	pc_fake_advance_time(1);
	EXPECT_EQ(lookup("multi.test"), "10.9.9.9");
	// A reload asks again at once.
	write_hosts(hosts,
		    "fd00::a multi.test\n10.1.2.3 multi.test\nfd00::b multi.test\n"
		    "10.1.2.4 multi.test\n",
		    300000);
	EXPECT_EQ(lookup("multi.test"), "10.9.9.9");
	EXPECT_EQ(lookup("multi.test", nullptr, true), "fd00::a 10.1.2.3 fd00::b 10.1.2.4");

	// The first two addresses failed, the third worked: the cached list becomes r, s, p, q.
	dns_address pa = v6("fd00::a"), qa = v4("10.1.2.3"), ra = v6("fd00::b");
	reorder_cached_address("multi.test", &pa, 0);
	reorder_cached_address("multi.test", &qa, 0);
	reorder_cached_address("MULTI.test", &ra, 1);
	EXPECT_EQ(lookup("multi.test"), "fd00::b 10.1.2.4 fd00::a 10.1.2.3");
	dns_address unknown = v4("10.0.0.99");
	reorder_cached_address("multi.test", &unknown, 1);
	reorder_cached_address("unknown.test", &ra, 1);
	EXPECT_EQ(lookup("multi.test"), "fd00::b 10.1.2.4 fd00::a 10.1.2.3");

	// A changed preference flushes the cache: the next lookup asks again.
	address_preference = 1;
	EXPECT_EQ(lookup("multi.test"), "10.1.2.3 10.1.2.4 fd00::a fd00::b");

	// When the resolver no longer knows the name, the last answer is used however old.
	write_hosts(hosts, "10.7.7.7 single.test\n", 400000);
	pc_fake_advance_time(3 * DNS_CACHE_TIMEOUT_MS);
	int failed = -1;
	EXPECT_EQ(lookup("multi.test", &failed), "10.1.2.3 10.1.2.4 fd00::a fd00::b");
	EXPECT_EQ(failed, 0);
	EXPECT_EQ(lookup("never.test", &failed), "(failed)");
	EXPECT_EQ(failed, 1);
	address_preference = 0;

	// The "-lookup" output.
	char *text = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&text, &size);
	write_hosts(hosts, "fd00::a multi.test\n10.1.2.3 multi.test\n", 500000);
	EXPECT_EQ(print_host_addresses("multi.test", 1, out), 2);
	fclose(out);
	EXPECT_STREQ(text, "10.1.2.3\nfd00::a\n");
	free(text);

	dns_reset_for_tests();
	pc_use_backend(&pc_linux_backend);
}

TEST(DnsResolver, SeveralAddressesThroughNssWrapper)
{
	run_with_nss_wrapper("ORVIK_TEST_NSS_HOSTS", run_wrapped_checks);
}

} // namespace

namespace {

TEST(DnsSetup, RegistersShrinkerAndRouteCheck)
{
	reset_memory_state_for_tests();
	dns_reset_for_tests();
	dns_setup();
	EXPECT_EQ(lookup("10.2.2.2"), "10.2.2.2");
	EXPECT_EQ(dns_info(2), 1u);
	// Releasing every cache reaches the "dns" shrinker.
	release_all_caches();
	EXPECT_EQ(dns_info(2), 0u);
	reset_memory_state_for_tests();

	dns_force_ipv6_available(0);
	EXPECT_EQ(ipv6_route_available(), 0);
	dns_force_ipv6_available(1);
	int route = ipv6_route_available(); // depends on this machine's routes
	EXPECT_TRUE(route == 0 || route == 1);
	dns_reset_for_tests();
}

} // namespace
