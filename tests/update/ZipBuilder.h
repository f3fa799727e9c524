#ifndef TESTS_UPDATE_ZIPBUILDER_H
#define TESTS_UPDATE_ZIPBUILDER_H

// Zip packages made by the update tests, with the Unix modes (and so the
// file kinds) each entry records.

#include <minizip/zip.h>
#include <zlib.h>

#include <string>

namespace updatetest {

class ZipBuilder {
public:
	explicit ZipBuilder(const std::string& path) : m_zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {}
	~ZipBuilder() { Close(); }

	// `mode`: the Unix mode with its file kind; `stored`: no compression.
	ZipBuilder& Add(const std::string& name, const std::string& contents, unsigned mode = 0100644, bool stored = false,
		const char* password = nullptr)
	{
		zip_fileinfo info {};
		info.external_fa = uLong(mode) << 16;
		const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(contents.data()), uInt(contents.size()));
		const uLong unixMadeBy = 3 << 8 | 20;
		m_ok = m_ok && m_zip != nullptr
			&& zipOpenNewFileInZip4_64(m_zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED,
				   stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, password, crc,
				   unixMadeBy, 0, 0)
				== ZIP_OK
			&& zipWriteInFileInZip(m_zip, contents.data(), unsigned(contents.size())) == ZIP_OK
			&& zipCloseFileInZip(m_zip) == ZIP_OK;
		return *this;
	}
	ZipBuilder& Folder(const std::string& name) { return Add(name, std::string(), 040755); }
	ZipBuilder& Link(const std::string& name, const std::string& target) { return Add(name, target, 0120777); }

	// True when every entry was written.
	bool Close()
	{
		if (m_zip != nullptr) {
			m_ok = zipClose(m_zip, nullptr) == ZIP_OK && m_ok;
			m_zip = nullptr;
		}
		return m_ok;
	}

private:
	zipFile m_zip;
	bool m_ok = true;
};

} // namespace updatetest

#endif
