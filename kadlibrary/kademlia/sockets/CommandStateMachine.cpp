/*
 * Drives a negotiation of one request and one reply. For an event, ComputeNextState picks the next
 * state from the socket's condition, and RunState carries out that state's work through the
 * subclass hooks.
 */
#include "sockets/CommandStateMachine.h"

CCommandStateMachine::CCommandStateMachine(const wxString& name, const CProxySettings& settings, int command,
	ReplyComplete replyComplete)
	: CProxyStateMachine(name, NUMBER_OF_STATES, settings, command), m_replyComplete(replyComplete)
{
}

const wxChar* CCommandStateMachine::StateName(int state)
{
	// The order must follow enum State, since the state number is the index.
	static const wxChar* const names[NUMBER_OF_STATES] = {
		wxT("process_start"),
		wxT("process_end"),
		wxT("process_send_command_request"),
		wxT("process_receive_command_reply"),
		wxT("process_process_command_reply"),
	};
	return state >= 0 && state < NUMBER_OF_STATES ? names[state] : wxT("");
}

int CCommandStateMachine::ComputeNextState(int event)
{
	// Called in every state, even where its result goes unused; the result is the fallback when no
	// transition below applies.
	const int next = HandleEvent(event);
	switch (GetState()) {
	case PROCESS_START:
		return IsConnected() && !IsLost() && CanSend() ? PROCESS_SEND_COMMAND_REQUEST : next;
	case PROCESS_END:
		return next;
	case PROCESS_SEND_COMMAND_REQUEST:
		// Failure is tested first, so a broken connection ends the negotiation even if data could
		// still be read.
		return !IsOk() ? PROCESS_END : CanReceive() ? PROCESS_RECEIVE_COMMAND_REPLY : next;
	case PROCESS_RECEIVE_COMMAND_REPLY:
		return !IsOk() ? PROCESS_END : IsReplyComplete() ? PROCESS_PROCESS_COMMAND_REPLY : next;
	case PROCESS_PROCESS_COMMAND_REPLY:
		return PROCESS_END;
	}
	return next;
}

void CCommandStateMachine::RunState(int state, bool entry)
{
	switch (state) {
	case PROCESS_START: break;
	case PROCESS_END: ReactivateSocket(); break;
	case PROCESS_SEND_COMMAND_REQUEST: SendCommandRequest(entry); break;
	case PROCESS_RECEIVE_COMMAND_REPLY: CollectReply(entry, m_replyComplete); break;
	case PROCESS_PROCESS_COMMAND_REPLY: ProcessCommandReply(entry); break;
	}
}
