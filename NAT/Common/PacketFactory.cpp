/*
 * Turns a received datagram into a packet object by cloning the prototype registered for its
 * message type and letting the clone decode the bytes. Registration fills the map that creation
 * only searches, and one mutex covers both. A type must therefore be registered before its first
 * datagram arrives, or that datagram yields null.
 */
#include "PacketFactory.h"

#include "DbgTool.h"
#include "Packet.h"
#include "SyncGuard.h"

#include <cstdio>
#include <cstdlib>

#define FACTORY_LOG(lvl, ...)                                                \
	do {                                                                     \
		if (m_dbgTool && m_dbgTool->level >= (lvl))                          \
			DBGTOOL_Log(m_dbgTool, (lvl), __FILE__, __LINE__, nullptr, __VA_ARGS__); \
	} while (0)

PacketFactory& PacketFactory::Instance()
{
	// Initialised once even when several threads make the first call together: the language makes
	// the others wait for the constructor.
	static PacketFactory factory;
	return factory;
}

PacketFactory::PacketFactory()
{
	if (!CreateDataMember()) std::abort();
}

PacketFactory::~PacketFactory()
{
	DestroyDataMember();
}

bool PacketFactory::CreateDataMember()
{
	// The log module comes first so that a mutex failure can be logged; its own failure has only
	// printf.
	m_dbgTool = DBGTOOL_Init("PacketFactory");
	if (!m_dbgTool) {
		std::printf("PacketFactory::CreateDataMember func, call DBGTOOL_Init failure!\n");
		return false;
	}
	m_mutex = SYNC_CreateMutex();
	if (!m_mutex) {
		FACTORY_LOG(DBG_LEVEL_FAILURE, "CreateMember func, call SYNC_CreateMutex failure!");
		return false;
	}
	m_prototypes.clear();
	return true;
}

void PacketFactory::DestroyDataMember()
{
	{
		// The inner block ends the guard before the mutex is deleted below.
		SyncGuard lock(m_mutex);
		m_prototypes.clear();
	}
	SYNC_DeleteMutex(m_mutex);
	m_mutex = nullptr;
}

bool PacketFactory::RegistPacket(uint32_t type, Packet* prototype)
{
	// Ownership is taken before the checks, so the early return deletes a refused prototype too.
	std::unique_ptr<Packet> offered(prototype);
	if (type == 0 || !offered) {
		FACTORY_LOG(DBG_LEVEL_FAILURE, "RegistPacket func, param[msg_type:%lu, packet:%p] error!",
			(unsigned long)type, static_cast<void*>(prototype));
		return false;
	}
	{
		SyncGuard lock(m_mutex);
		// A type already there keeps its first prototype; the offered one is
		// deleted when `offered` goes.
		m_prototypes.try_emplace(type, std::move(offered));
	}
	FACTORY_LOG(DBG_LEVEL_SUCCESS, "RegistPacket func, regist [msg_type:%lu, packet:%p] succ!",
		(unsigned long)type, static_cast<void*>(prototype));
	return true;
}

bool PacketFactory::UnregistPacket(uint32_t type)
{
	if (type == 0) {
		FACTORY_LOG(DBG_LEVEL_FAILURE, "UnregistPacket func, param[msg_type:%lu] error!", (unsigned long)type);
		return false;
	}
	{
		SyncGuard lock(m_mutex);
		m_prototypes.erase(type);
	}
	FACTORY_LOG(DBG_LEVEL_SUCCESS, "UnregistPacket func, unregist [msg_type:%lu] succ!", (unsigned long)type);
	return true;
}

Packet* PacketFactory::CreatePacket(const uint8_t* data, uint32_t length)
{
	uint32_t type = 0;
	if (!Packet::ResolveMsgType(data, length, &type) || type == 0) {
		FACTORY_LOG(DBG_LEVEL_FAILURE, "CreatePacket func, call ResolveHead[data:%p, data_length:%lu] failure!",
			static_cast<const void*>(data), (unsigned long)length);
		return nullptr;
	}
	SyncGuard lock(m_mutex);
	// The type is big-endian in the frame: bytes 00 00 00 05 look up key 5.
	const auto found = m_prototypes.find(type);
	if (found == m_prototypes.end()) {
		// Not one the client accepts; only the trace level says so.
		FACTORY_LOG(DBG_LEVEL_DETAIL, "CreatePacket func, msg_type:%lu not registered!", (unsigned long)type);
		return nullptr;
	}
	std::unique_ptr<Packet> packet(found->second->Clone());
	if (!packet) {
		FACTORY_LOG(DBG_LEVEL_FAILURE, "CreatePacket func, call Clone[msg_type:%lu] failure!", (unsigned long)type);
		return nullptr;
	}
	// Unpack may stop halfway; the unique_ptr then deletes the partly filled clone.
	if (!packet->Unpack(data, length)) {
		FACTORY_LOG(DBG_LEVEL_FAILURE, "CreatePacket func, call Unpack[data:%p, data_length:%lu] failure!",
			static_cast<const void*>(data), (unsigned long)length);
		return nullptr;
	}
	return packet.release();
}
