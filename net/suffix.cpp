// Public suffixes: searching the compiled list, top-level domains and the cookie-domain test.
#include "net/suffix.h"

#include <cstring>

#include "net/dns.h"
#include "runtime/error.h"
#include "runtime/string.h"

// Byte order of the lower-case texts: ASCII upper case folded to lower.
static int compare_folded(const char *a, const char *b)
{
	// Bytes are compared as unsigned, so those above 127 sort after ASCII, matching the table's
	// byte order. The search depends on both orders being the same.
	for (;; a++, b++) {
		unsigned char x = ascii_lower((unsigned char)*a), y = ascii_lower((unsigned char)*b);
		if (x != y || !x)
			return (int)x - (int)y;
	}
}

int suffix_bsearch(const char *const *table, int count, const char *name)
{
	// With a count of 0 the range starts out empty and the answer is 0.
	int low = 0, high = count - 1;
	while (low <= high) {
		int middle = (low + high) / 2;
		int c = compare_folded(table[middle], name);
		if (!c)
			return 1;
		if (c > 0)
			high = middle - 1;
		else
			low = middle + 1;
	}
	return 0;
}

// Looks up prefix followed by name.
static int bsearch_prefixed(const char *const *table, int count, const char *prefix,
			    const char *name)
{
	int length;
	char *text = str_new(&length);
	str_add(&text, &length, prefix);
	str_add(&text, &length, name);
	int found = suffix_bsearch(table, count, text);
	mem_free(text);
	return found;
}

int suffix_match(const char *const *table, int count, const char *name)
{
	// For the rule "*.ck", the name "ck" matches with "*." put before it, and "a.ck" matches as
	// "*" plus ".ck".
	if (suffix_bsearch(table, count, name) || bsearch_prefixed(table, count, "*.", name))
		return 1;
	const char *dot = strchr(name, '.');
	return dot && bsearch_prefixed(table, count, "*", dot);
}

int is_top_level_domain(const char *label)
{
	size_t n = strlen(label);
	auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
	if (n == 2 && letter(label[0]) && letter(label[1]))
		return differs_nocase(label, "gz", 2) != 0;
	bool number = true;
	int value = 0;
	for (const char *p = label; *p && number; p++) {
		// Stopping above 255 also keeps a long digit string from overflowing value.
		if (*p < '0' || *p > '9')
			number = false;
		else if ((value = value * 10 + (*p - '0')) > 255)
			number = false;
	}
	if (number)
		return 1;
	return suffix_bsearch(public_suffix_table, public_suffix_count, label);
}

int cookie_domain_allowed(const char *host, const char *domain)
{
	size_t host_length = strlen(host), domain_length = strlen(domain);
	if (domain_length > host_length)
		return 0;
	const char *end = host + host_length - domain_length;
	if (differs_nocase(end, domain, domain_length))
		return 0;
	if (domain_length == host_length)
		return 1;
	// A numeric address has no parent domains, so only the full match above is accepted for it.
	if (!parse_ipv4_address(host, nullptr) || !parse_ipv6_address(host, nullptr, nullptr))
		return 0;
	// The match must begin at a label: "myexample.org" may not set cookies for "example.org". The
	// host is longer than the domain here, so end[-1] lies inside it.
	if (end[-1] != '.')
		return 0;
	// Exceptions are tested before the rules because they override a wildcard that would refuse
	// the same name.
	if (suffix_match(public_suffix_exceptions, public_suffix_exception_count, domain))
		return 1;
	if (!strchr(domain, '.'))
		return 0;
	return !suffix_match(public_suffix_table, public_suffix_count, domain);
}
