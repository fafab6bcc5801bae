// The public suffix list: which domain names are registries rather than sites. Answers whether a
// label is a top-level domain (for guessing typed URLs) and whether a server may set a cookie for
// a domain.
#pragma once

// The compiled list (net/suffix_table.cpp, made by tools/gen_suffixes.py): ASCII rules only,
// lower case, sorted by byte value. Wildcard rules keep their "*." form; exception rules are kept
// apart without their "!".
extern const char *const public_suffix_table[];
extern const int public_suffix_count;
extern const char *const public_suffix_exceptions[];
extern const int public_suffix_exception_count;
// The edition of the list that was compiled in (its version line, or the package version).
extern const char public_suffix_edition[];

// 1 when name equals a rule of the table, ASCII case ignored (binary search); else 0.
int suffix_bsearch(const char *const *table, int count, const char *name);
// 1 when the table holds the name, "*." followed by the name, or the wildcard rule of its parent
// ("*" followed by the name from its first "."); else 0.
int suffix_match(const char *const *table, int count, const char *name);
// 1 for two ASCII letters other than "gz", a decimal number up to 255 (the empty label is 0),
// or exactly a rule of the list; else 0.
int is_top_level_domain(const char *label);
// 1 when a server of that host name may set a cookie for the domain (given without a leading
// "."); else 0.
int cookie_domain_allowed(const char *host, const char *domain);
