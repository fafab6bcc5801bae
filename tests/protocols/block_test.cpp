// The URL block list: the pattern matcher, the list, and refusals in filter mode.
#include <gtest/gtest.h>

#include <string>

#include "protocols/block.h"
#include "runtime/lists.h"
#include "tests/support/test_support.h"

namespace {

TEST(blocklist, glob_matcher)
{
	struct row {
		const char *pattern;
		const char *url;
		int matches;
	} rows[] = {
	    {"http://a/b", "http://a/b", 1},
	    {"http://a/b", "http://a/bc", 0},
	    {"http://a/b", "http://a/", 0},
	    {"http://ads.*", "http://ads.example/x.gif", 1},
	    {"http://ads.*", "http://ads.", 1},
	    {"http://ads.*", "https://ads.example/", 0},
	    {"*.gif", "http://a/x.gif", 1},
	    {"*.gif", "http://a/x.gif?y", 0},
	    {"*", "", 1},
	    {"*", "anything at all", 1},
	    {"**", "x", 1},
	    {"http://**/x", "http://a/b/x", 1},
	    {"a**b", "ab", 1},
	    {"a*b", "a", 0},
	    {"ab*b", "ab", 0},          // the last segment does not reuse what the first matched
	    {"a*bc*bc", "abcbc", 1},
	    {"a*bc*bc", "abc", 0},
	    {"http://a/?", "http://a/x", 1},
	    {"http://a/?", "http://a/", 0}, // "?" at the end never matches the end of the URL
	    {"http://a/?", "http://a/xy", 0},
	    {"?", "", 0},
	    {"*?", "", 0},
	    {"*?", "z", 1},
	    {"h??p://*", "http://x", 1},
	    {"*ads*", "http://x/ads/1", 1}, // a pattern matching in the middle of the URL
	    {"*/ads/*", "http://x/ads/1", 1},
	    {"*/ads/", "http://x/ads/1", 0}, // found in the middle only, not at the end
	    {"*/ads", "http://x/ads/ads", 1},
	    {"HTTP://A/*", "http://a/x", 0}, // case matters
	    {"*a?c*", "xxabcxx", 1},
	    {"*a?c*", "xxacxx", 0},
	    {"", "", 1},
	    {"", "x", 0},
	};
	for (const row &r : rows)
		EXPECT_EQ(blocklist_pattern_matches(r.pattern, r.url), r.matches)
		    << '"' << r.pattern << "\" on \"" << r.url << '"';
}

TEST(blocklist, list_in_order_and_any_pattern_blocks)
{
	EXPECT_EQ(blocklist_matches_url("http://a/"), 0);
	add_blocked_url(nullptr, "http://one/*");
	add_blocked_url(nullptr, "*.png");
	add_blocked_url(nullptr, "*.png");
	EXPECT_EQ(list_size(blocklist.list), 3u);
	EXPECT_STREQ(list_record<blocklist_item>(blocklist.list.next)->pattern, "http://one/*");
	EXPECT_EQ(blocklist_matches_url("http://one/index.html"), 1);
	EXPECT_EQ(blocklist_matches_url("http://two/i.png"), 1);
	EXPECT_EQ(blocklist_matches_url("http://two/i.gif"), 0);
	free_blocklist();
	EXPECT_TRUE(list_empty(blocklist.list));
	EXPECT_EQ(blocklist_matches_url("http://one/index.html"), 0);
}

// "imageblock" lines of the configuration refuse a URL in filter mode with the block list's
// state; other URLs load.
TEST(blocklist, filter_mode_refuses_blocked_urls)
{
	temp_dir home;
	ASSERT_EQ(run_command("mkdir -p '" + home.path + "/.orvik'").status, 0);
	write_file(home.file(".orvik/orvik.cfg"), "imageblock \"file://*/blocked*\"\n");
	write_file(home.file("blocked.html"), "<p>never shown</p>");
	write_file(home.file("fine.html"), "<p>shown</p>");
	std::string run = "HOME='" + home.path + "' timeout 60 '" + orvik_binary() + "' -dump ";
	command_result r = run_command(run + "'file://" + home.file("blocked.html") + "'");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "This URL is in your blocklist\n");
	EXPECT_EQ(r.out, "");
	r = run_command(run + "'file://" + home.file("fine.html") + "'");
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("shown"), std::string::npos);
	r = run_command(run.replace(run.find("-dump"), 5, "-source") + "'file://" +
			home.file("blocked.html") + "'");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "This URL is in your blocklist\n");
}

} // namespace
