// The formatted-document cache: reuse, currency, release, trimming; and frame views.
#include <gtest/gtest.h>

#include "browser/frames.h"
#include "browser/session.h"
#include "document/fcache.h"
#include "net/objreq.h"
#include "runtime/memory.h"
#include "tests/document/layout_support.h"

// The number of unused documents that a quota check leaves in the cache. It is a program-wide
// variable, so the trimming test sets it directly and the fixture puts the old value back.
extern int format_cache_size;

namespace {

// A request as the request layer leaves it after a load: a shown record with a page.
struct fake_request {
	url_request *rq = mem_calloc<url_request>();
	cache_record *record = nullptr;
	explicit fake_request(const char *url, const std::string &page, int state = RQ_DONE)
	{
		init_list(rq->list);
		rq->refcount = 1;
		rq->url = heap_copy_string(url);
		rq->state = state;
		cache_create_entry(url, &record);
		EXPECT_GE(cache_add_data(record, 0, page.data(), (int32_t)page.size()), 0);
		record->head = heap_copy_string("\r\n");
		record->incomplete = 0;
		rq->shown = record; // the request's reference is the one creation took
	}
	~fake_request()
	{
		// The release gets the address of a local copy, so whatever it writes there leaves rq
		// itself alone.
		url_request *r = rq;
		release_url_request(&r);
		cache_destroy_entry_if_unused();
	}
	void cache_destroy_entry_if_unused()
	{
		// Locals of a test body are destroyed before TearDown runs, so cached documents may still
		// be alive here. A record that still has references must stay, and one with none is
		// destroyed at once.
		if (!record->refcount)
			cache_destroy_entry(record);
	}
};

struct fcache_fixture : ::testing::Test {
	browsing_session *session = mem_calloc<browsing_session>();
	layout_options options = layout_test_options();
	int saved_size = format_cache_size;
	void SetUp() override
	{
		error_pause_ms = 0;
		init_list(session->unused_documents);
		// The session is linked into a global list, so TearDown has to unlink it before freeing
		// it, or the list would keep a pointer to freed memory.
		add_to_list(all_sessions, &session->list);
		session->main_frame = create_frame_view(session, nullptr);
	}
	// The order matters: the frame goes first, because destroying it can still hand its document
	// to the session's unused list. The cache is then emptied while the session is still linked,
	// and the session's memory goes after that.
	void TearDown() override
	{
		destroy_frame_view(session->main_frame);
		format_cache_shrinker(SH_FREE_ALL);
		del_from_list(&session->list);
		mem_free(session);
		free_layout_options(&options);
		format_cache_size = saved_size;
	}
	// Stores the new document in the frame without releasing the previous one. That is left to
	// obtain_formatted_document, which still finds the old one in f->document: after the switch to
	// width 60 the first document turns up on the unused list.
	formatted_document *show(frame_view *f, fake_request &r)
	{
		formatted_document *d = obtain_formatted_document(f, r.rq, r.rq->url, &options);
		f->document = d;
		return d;
	}
};

TEST_F(fcache_fixture, same_page_again_is_not_formatted_again)
{
	fake_request r("http://h/a", "<p>a");
	frame_view *f = session->main_frame;
	formatted_document *d = show(f, r);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->user_frame, f);
	EXPECT_EQ(d->session, session);
	EXPECT_EQ(show(f, r), d); // the frame's own document stays
	EXPECT_EQ(formatted_info(2), 1u);
	EXPECT_EQ(formatted_info(3), 1u);
	release_frame_document(&f->document);
	EXPECT_EQ(list_size(session->unused_documents), 1u);
	// The document still exists on the unused list, but this figure drops from 1 to 0 as soon as
	// the frame lets go of it.
	EXPECT_EQ(formatted_info(3), 0u);
	EXPECT_EQ(show(f, r), d); // taken back from the unused documents
	EXPECT_TRUE(list_empty(session->unused_documents));
	// Other options make another document; the first one waits.
	options.width = 60;
	formatted_document *narrow = show(f, r);
	EXPECT_NE(narrow, d);
	EXPECT_EQ(list_size(session->unused_documents), 1u);
	release_frame_document(&f->document);
}

TEST_F(fcache_fixture, changed_record_makes_the_document_stale)
{
	fake_request r("http://h/b", "<p>b");
	frame_view *f = session->main_frame;
	formatted_document *d = show(f, r);
	release_frame_document(&f->document);
	ASSERT_TRUE(formatted_document_current(d));
	// The page "<p>b" is 4 bytes long, so writing at offset 4 appends and makes it "<p>bc".
	// Document d is still allocated on the unused list here; the next show frees it, so d must not
	// be used after that.
	ASSERT_GE(cache_add_data(r.record, 4, "c", 1), 0);
	EXPECT_FALSE(formatted_document_current(d));
	// The stale one is freed on the lookup and a new one is formatted.
	formatted_document *fresh = show(f, r);
	EXPECT_TRUE(list_empty(session->unused_documents));
	EXPECT_EQ(lines_of(fresh), "   bc\n");
	release_frame_document(&f->document);
}

TEST_F(fcache_fixture, loading_or_sessionless_documents_are_not_kept)
{
	fake_request loading("http://h/c", "<p>c", RQ_ARRIVING);
	frame_view *f = session->main_frame;
	show(f, loading);
	release_frame_document(&f->document);
	EXPECT_TRUE(list_empty(session->unused_documents));
	fake_request done("http://h/d", "<p>d");
	// A frame without a session has no list of unused documents to put its document on, so
	// destroying the frame frees the document even though its request is done.
	frame_view *lone = create_frame_view(nullptr, nullptr);
	ASSERT_NE(show(lone, done), nullptr);
	destroy_frame_view(lone);
	EXPECT_TRUE(list_empty(session->unused_documents));
	// No record yet: no document.
	fake_request empty("http://h/e", "");
	empty.rq->shown = nullptr;
	EXPECT_EQ(show(f, empty), nullptr);
	// With shown cleared, releasing the request no longer drops the reference that creation took.
	// Dropping it by hand lets the destructor find a count of 0 and destroy the record.
	empty.record->refcount--;
}

TEST_F(fcache_fixture, trimming)
{
	fake_request a("http://h/1", "1"), b("http://h/2", "2"), c("http://h/3", "3");
	frame_view *f = session->main_frame;
	for (fake_request *r : {&a, &b, &c}) {
		show(f, *r);
		release_frame_document(&f->document);
	}
	ASSERT_EQ(list_size(session->unused_documents), 3u);
	format_cache_size = 2;
	// Checking the limits frees the oldest.
	EXPECT_EQ(format_cache_shrinker(SH_CHECK_QUOTA), ST_SOMETHING_FREED);
	ASSERT_EQ(list_size(session->unused_documents), 2u);
	// Released documents enter at the front, so prev of the list head is the one that has waited
	// longest. Page 1 was released first and has just been freed, which leaves page 2 at the tail.
	formatted_document *oldest = list_record<formatted_document>(session->unused_documents.prev);
	EXPECT_STREQ(oldest->source_request->url, "http://h/2");
	// Within the limit: only a request to free something frees one.
	EXPECT_EQ(format_cache_shrinker(SH_CHECK_QUOTA), 0);
	EXPECT_EQ(format_cache_shrinker(SH_FREE_SOMETHING), ST_SOMETHING_FREED);
	format_cache_size = 0;
	// One document, page 3, is left at this point. Freeing it reports both flags, while the next
	// call finds nothing to free and reports just the empty cache.
	EXPECT_EQ(format_cache_shrinker(SH_CHECK_QUOTA), ST_SOMETHING_FREED | ST_CACHE_EMPTY);
	EXPECT_EQ(format_cache_shrinker(SH_FREE_ALL), ST_CACHE_EMPTY);
}

TEST_F(fcache_fixture, frame_margin_width_sets_the_margin)
{
	fake_request r("http://h/m", "<p>m");
	const struct {
		int margin_width;
		int margin;
	} cases[] = {{20, 3}, {100, 3}, {0, 0}, {57, 8}};
	for (const auto &c : cases) {
		frame_view *f = create_frame_view(session, session->main_frame);
		f->margin_width = c.margin_width;
		layout_options o;
		// The margin is written back into the options passed in, so each round works on its own
		// copy and the fixture's options keep their value.
		copy_layout_options(&o, &options);
		o.margin = 3;
		f->document = obtain_formatted_document(f, r.rq, r.rq->url, &o);
		EXPECT_EQ(o.margin, c.margin) << c.margin_width;
		// A sub-frame with a margin gets margin 1.
		EXPECT_EQ(lines_of(f->document), c.margin ? " m\n" : "m\n") << c.margin_width;
		free_layout_options(&o);
		destroy_frame_view(f);
	}
}

TEST_F(fcache_fixture, private_record_resolves_against_the_request)
{
	fake_request r("http://h/p?x", "<a href='?q'>q</a>");
	cache_make_private(r.record);
	options.link_numbering = 1;
	formatted_document *d = show(session->main_frame, r);
	ASSERT_EQ(d->link_count, 1);
	EXPECT_STREQ(d->links[0].url, "http://h/p?q");
	release_frame_document(&session->main_frame->document);
}

TEST_F(fcache_fixture, clearing_a_frame_frees_its_subframes)
{
	frame_view *f = session->main_frame;
	frame_view *sub = create_frame_view(session, f);
	add_to_list_end(f->subframes, &sub->list);
	frame_view *deeper = create_frame_view(session, sub);
	add_to_list_end(sub->subframes, &deeper->list);
	EXPECT_EQ(deeper->depth, 3);
	EXPECT_GT(deeper->id, sub->id);
	EXPECT_EQ(deeper->scrolling, 2);
	session->target_frame = deeper;
	// The test never frees this string: the frame owns it, and it has to go with the frame when
	// clearing f destroys sub and then deeper. The session's target_frame must become null for the
	// same reason, as it would otherwise point to a freed frame.
	deeper->fragment_to_go = heap_copy_string("x");
	clear_frame_view(f);
	EXPECT_TRUE(list_empty(f->subframes));
	EXPECT_EQ(session->target_frame, nullptr);
}

} // namespace
