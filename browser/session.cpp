// Browsing sessions: the list of all sessions.
#include "browser/session.h"

list_head all_sessions = {&all_sessions, &all_sessions};
