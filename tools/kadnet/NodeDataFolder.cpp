#include "NodeDataFolder.h"

#include "files/KadMemFile.h"
#include "platform/DataFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace kadnet {

namespace {

std::vector<uint8_t> Bytes(const CKadMemFile& file)
{
	return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

bool MakeFolders(const std::string& path)
{
	for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
		const std::string part = path.substr(0, slash);
		if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
			return false;
		}
		if (slash == std::string::npos) {
			return true;
		}
	}
}

} // namespace

NodeDataFolder::NodeDataFolder(std::string path) : m_path(std::move(path))
{
	while (m_path.size() > 1 && m_path.back() == '/') {
		m_path.pop_back();
	}
}

bool NodeDataFolder::Create() const
{
	MakeFolders(m_path);
	struct stat info;
	return stat(m_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string NodeDataFolder::FilePath(const std::string& name) const
{
	return m_path + '/' + name;
}

bool NodeDataFolder::WriteKadId(const Kademlia::CUInt128& id) const
{
	CKadMemFile file;
	file.WriteUInt32(0); // external IP
	file.WriteUInt16(0);
	file.WriteUInt128(id);
	file.WriteUInt8(0);
	return WriteFile("preferencesKad.dat", Bytes(file));
}

bool NodeDataFolder::WriteContacts(const std::vector<NodeContact>& contacts) const
{
	CKadMemFile file;
	file.WriteUInt32(0); // current form
	file.WriteUInt32(2); // version
	file.WriteUInt32(uint32(contacts.size()));
	for (const NodeContact& contact : contacts) {
		file.WriteUInt128(contact.id);
		file.WriteUInt32(contact.ip);
		file.WriteUInt16(contact.udpPort);
		file.WriteUInt16(contact.tcpPort);
		file.WriteUInt8(contact.version);
		file.WriteUInt32(0); // verify key
		file.WriteUInt32(0); // its address
		file.WriteUInt8(0);  // not verified
	}
	return WriteFile("nodes.dat", Bytes(file));
}

bool NodeDataFolder::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const
{
	return platform::WriteFileAtomically(FilePath(name), std::string(bytes.begin(), bytes.end()));
}

} // namespace kadnet
