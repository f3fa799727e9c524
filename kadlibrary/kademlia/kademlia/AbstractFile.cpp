/*
 * Stores tags in a file description, overwriting the first stored tag that matches.
 */
#include "kademlia/AbstractFile.h"

namespace {

bool SameName(const CTag& a, const CTag& b)
{
	// An id never matches a text name; two nameless tags never match either.
	if (a.GetNameID() != 0 || b.GetNameID() != 0) {
		return a.GetNameID() == b.GetNameID();
	}
	return !a.GetName().empty() && a.GetName() == b.GetName();
}

} // namespace

void CAbstractFile::PutTag(const CTag& tag)
{
	for (CTag& stored : m_tagVector) {
		if (stored.GetType() == tag.GetType() && SameName(stored, tag)) {
			stored = tag;
			return;
		}
	}
	m_tagVector.push_back(tag);
}
