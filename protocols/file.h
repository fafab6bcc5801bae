// The protocol handler of "file" URLs: a local file read whole into the connection's cache
// record, or an HTML listing of a directory. Everything happens inside the handler call; no
// sockets are involved.
#pragma once

struct connection_record;

// One entry of a directory listing.
struct directory_entry {
	char *attributes; // type, size, time: "d     4096 Jan  5 12:00 "
	char *name;
};

// Fetches a file: URL for the connection and ends it with a state.
void file_protocol_handler(connection_record *c);
// The listing's order: ".." first, then directories, then by name in byte order.
int compare_directory_entries(const directory_entry *a, const directory_entry *b);
