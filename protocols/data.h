// The protocol handler of "data:" URLs: the object carried in the URL itself, percent-encoded or
// in base64, stored with a made-up head that gives its media type.
#pragma once

#include <cstddef>

struct connection_record;

// Decodes the data: URL of the connection into its cache record and ends it with a state.
void data_protocol_handler(connection_record *c);
// Appends the bytes that base64 text stands for to a growable string: characters outside the
// standard alphabet are skipped, bits left over at the end are dropped.
void data_add_base64_decoded(char **string, int *length, const char *text, size_t n);
