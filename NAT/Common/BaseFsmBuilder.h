#ifndef NAT_COMMON_BASEFSMBUILDER_H
#define NAT_COMMON_BASEFSMBUILDER_H

// BaseFsmBuilder: builds the messages posted to a BaseFsmHandler's machine:
// the engine's head, then a derived head and a body that the subclass writes
// from a source record of its own kind. Holds nothing but its log module, so
// one builder serves all threads. The constructor ends the process when the
// log module cannot be had.

#include "FsmManager.h"

#include <cstdint>
#include <string>

struct DbgModule;

class BaseFsmBuilder {
public:
	explicit BaseFsmBuilder(const char* moduleName);
	virtual ~BaseFsmBuilder();
	BaseFsmBuilder(const BaseFsmBuilder&) = delete;
	BaseFsmBuilder& operator=(const BaseFsmBuilder&) = delete;

	// Write after the FSM head (*msg + 1) and after the derived head.
	virtual void BuildDerivedHead(const void* source, FsmMsgHead** msg) = 0;
	virtual void BuildBody(const void* source, FsmMsgHead** msg) = 0;
	virtual uint32_t GetDerivedHeadSize() = 0;
	virtual uint32_t GetBodySize() = 0;

	bool CreateDataMember();
	void DestroyDataMember();

	// A zeroed message for `fsmId` with the derived head and body written, in
	// *msg; the caller posts it without copy (FSMPostMsg) and frees it with
	// FSMFreeMsg when the post is refused. With fsmId 0, *msg is left as it
	// was; when no buffer can be had it becomes null.
	void MakeFsmMsg(FsmId fsmId, uint32_t msgId, const void* source, FsmMsgHead** msg);
	void MakeFsmMsgHead(FsmId fsmId, uint32_t msgId, const void* source, FsmMsgHead** msg);
	void MakeFsmMsgBaseHead(FsmId fsmId, uint32_t msgId, FsmMsgHead** msg);

	DbgModule* GetDbgTool() const { return m_dbgTool; }

private:
	DbgModule* m_dbgTool = nullptr;
	std::string m_moduleName;
};

#endif
