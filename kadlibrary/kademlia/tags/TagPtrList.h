#ifndef KAD_TAGS_TAGPTRLIST_H
#define KAD_TAGS_TAGPTRLIST_H

// A list of tags owned by the list's holder; FreeTagPtrList releases them.

#include <vector>

class CTag;

typedef std::vector<CTag*> TagPtrList;

// Deletes every tag of the list and leaves it empty.
void FreeTagPtrList(TagPtrList& taglist);

#endif
