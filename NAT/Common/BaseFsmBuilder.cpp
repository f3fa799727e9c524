/*
 * Allocates an engine message in one zeroed block and fills it in layers. MakeFsmMsg calls
 * MakeFsmMsgHead, which calls MakeFsmMsgBaseHead; on the way back BuildDerivedHead runs, then
 * BuildBody. A null *msg after the base step stops both, so the subclass is not called without a
 * buffer.
 */
#include "BaseFsmBuilder.h"

#include "DbgTool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

BaseFsmBuilder::BaseFsmBuilder(const char* moduleName)
	: m_moduleName(moduleName ? moduleName : "")
{
	if (!CreateDataMember()) std::abort();
}

BaseFsmBuilder::~BaseFsmBuilder()
{
	DestroyDataMember();
}

bool BaseFsmBuilder::CreateDataMember()
{
	m_dbgTool = DBGTOOL_Init(m_moduleName.c_str());
	if (!m_dbgTool) {
		std::printf("BaseFsmBuilder::CreateDataMember func, call DBGTOOL_Init failure!\n");
		return false;
	}
	return true;
}

void BaseFsmBuilder::DestroyDataMember()
{
	if (m_dbgTool) {
		DBGTOOL_Release(m_dbgTool);
		m_dbgTool = nullptr;
	}
}

void BaseFsmBuilder::MakeFsmMsg(FsmId fsmId, uint32_t msgId, const void* source, FsmMsgHead** msg)
{
	if (fsmId == 0) {
		if (m_dbgTool && m_dbgTool->level >= DBG_LEVEL_FAILURE) {
			DBGTOOL_Log(m_dbgTool, DBG_LEVEL_FAILURE, __FILE__, __LINE__, nullptr,
				"MakeFsmMsg func, parameters not legal!");
		}
		return;
	}
	MakeFsmMsgHead(fsmId, msgId, source, msg);
	if (*msg) BuildBody(source, msg);
}

void BaseFsmBuilder::MakeFsmMsgHead(FsmId fsmId, uint32_t msgId, const void* source, FsmMsgHead** msg)
{
	MakeFsmMsgBaseHead(fsmId, msgId, msg);
	if (*msg) BuildDerivedHead(source, msg);
}

void BaseFsmBuilder::MakeFsmMsgBaseHead(FsmId fsmId, uint32_t msgId, FsmMsgHead** msg)
{
	// Counts only what follows the FsmMsgHead: a derived head of 8 and a body of 20 give 28, which
	// is also stored in the head, while the memset clears sizeof(FsmMsgHead) + 28 bytes.
	const uint32_t size = GetDerivedHeadSize() + GetBodySize();
	*msg = FSMGetMsgBuffer(size);
	if (!*msg) {
		if (m_dbgTool && m_dbgTool->level >= DBG_LEVEL_FAILURE) {
			DBGTOOL_Log(m_dbgTool, DBG_LEVEL_FAILURE, __FILE__, __LINE__, nullptr,
				"MakeFsmMsgBaseHead func, FSMGetMsgBuffer failure!");
		}
		return;
	}
	std::memset(*msg, 0, sizeof(FsmMsgHead) + size);
	(*msg)->head = MsgHead{0, fsmId, size, msgId};
	// FSMPostMsg clears the flag again; the dispatcher decides.
	(*msg)->newInstance = 1;
}
