// The association and extension editors: the list-window descriptions of the two lists of
// protocols/types.h, their item callbacks and edit dialogs (built on the list editor's item
// dialog), and the menu actions that open them. The items' texts are kept in 7-bit ASCII.
#pragma once

#include "terminal/listedit.h"

struct text_terminal;

extern list_editor_desc association_list_desc;
extern list_editor_desc extension_list_desc;

// Setup menu actions: open the list window on the terminal (data unused; session: the
// session's record).
void open_associations_manager(text_terminal *term, void *data, void *session);
void open_extensions_manager(text_terminal *term, void *data, void *session);
// Frees the two search histories (shutdown).
void free_type_editor_histories();
