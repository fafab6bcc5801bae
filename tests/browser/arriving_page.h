// A page that arrives in pieces, for the frame loading's pacing: the main frame of a session
// shows a new location whose request has a cache record that the caller fills.
#pragma once

#include "browser/frames.h"
#include "browser/session.h"
#include "browser/view.h"
#include "net/cache.h"
#include "net/objreq.h"
#include "os/os_dep.h"
#include "runtime/error.h"

// Makes the main frame show url as HTML through a request in state "arriving"; the record
// receives the data (cache_add_data), the request's state says when it has ended.
inline url_request *start_arriving_page(browsing_session *s, const char *url,
					cache_record **record)
{
	frame_view *f = s->main_frame;
	history_location *l = push_history_location(s);
	l->url = heap_copy_string(url);
	f->location = l;
	f->view = l->view;
	f->view->plain = 0;
	url_request *rq = mem_calloc<url_request>();
	init_list(rq->list);
	rq->refcount = 1;
	rq->url = heap_copy_string(url);
	rq->state = RQ_ARRIVING;
	cache_create_entry(rq->url, record);
	(*record)->head = heap_copy_string("\r\nContent-Type: text/html\r\n");
	rq->shown = *record;
	f->request = rq;
	f->next_reformat_ms = now_ms();
	return rq;
}
