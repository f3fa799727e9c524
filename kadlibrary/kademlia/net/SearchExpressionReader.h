#ifndef KAD_NET_SEARCHEXPRESSIONREADER_H
#define KAD_NET_SEARCHEXPRESSIONREADER_H

// Reads the search expression of a keyword search request into a tree of
// Kademlia::CSearchTerm. Peers choose the shape, so the tree is bounded: at
// most SEARCH_EXPRESSION_MAX_DEPTH nested boolean operators and at most
// SEARCH_EXPRESSION_MAX_NODES nodes in all; a larger expression is invalid.

#include "net/SearchTerm.h"

#include <cstddef>
#include <memory>

class CFileDataIO;

namespace Kademlia {

const int SEARCH_EXPRESSION_MAX_DEPTH = 23;
const size_t SEARCH_EXPRESSION_MAX_NODES = 256;

// One expression from data's position on. None when the expression is
// invalid (unknown lead byte, boolean operator or comparison; too deep; too
// many nodes); the stream's exceptions of a truncated one pass on. Nothing
// built survives either way.
std::unique_ptr<CSearchTerm> CreateSearchExpressionTree(CFileDataIO& data);

} // namespace Kademlia

#endif
