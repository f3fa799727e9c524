// Helpers for the IP filter tests: a temporary folder, file contents, and
// zip and gzip archives built in memory.

#ifndef TESTS_KADSUPPORT_IPFILTERTESTSUPPORT_H
#define TESTS_KADSUPPORT_IPFILTERTESTSUPPORT_H

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <wx/string.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace ipfilter_test {

// "a.b.c.d" in host order (first octet highest).
inline uint32_t HostIP(const char* dotted)
{
	unsigned a, b, c, d;
	EXPECT_EQ(std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d), 4) << dotted;
	return (a << 24) | (b << 16) | (c << 8) | d;
}

// Host order to the network byte order that CIPFilter::IsBlockedIP takes.
inline uint32_t NetIP(uint32_t host)
{
	return htonl(host);
}

// The common temporary folder, with the file helpers of these tests.
class FilterFolder : public ::TempFolder {
public:
	FilterFolder() : ::TempFolder("quill-ipfilter") {}

	wxString WxPath(const std::string& name = std::string()) const
	{
		// An empty name stands for the folder itself. The path bytes are read as UTF-8, so names
		// outside ASCII reach wx unchanged.
		return wxString::FromUTF8((name.empty() ? Path() : PathOf(name)).c_str());
	}

	// Missing parent folders are made as well, and a folder that already exists is no error.
	void MakeFolder(const std::string& name) const { std::filesystem::create_directories(PathOf(name)); }

	void Write(const std::string& name, const std::string& content) const
	{
		// Binary mode keeps archive bytes and line ends exactly as given; trunc replaces an
		// earlier file of the same name.
		std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
		out << content;
		// ASSERT_TRUE returns from the function it stands in, so this must stay a void function;
		// the calling test carries on after a failure.
		ASSERT_TRUE(out.good()) << name;
	}

	std::string Read(const std::string& name) const
	{
		std::ifstream in(PathOf(name), std::ios::binary);
		// A file that can't be opened reads as an empty string, the same as an empty file; Exists
		// tells the two apart.
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	bool Exists(const std::string& name) const { return access(PathOf(name).c_str(), F_OK) == 0; }

	// Names of the entries of a sub-folder ("" for the folder itself).
	std::set<std::string> List(const std::string& name = std::string()) const
	{
		// A set makes comparisons independent of the order in which the file system lists entries.
		// Sub-folders appear by name but are not entered.
		std::set<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(name.empty() ? Path() : PathOf(name))) {
			names.insert(entry.path().filename().string());
		}
		return names;
	}
};

// Appends the low bytes of value, least significant first: 0x04034b50 with 4 bytes becomes 50 4B
// 03 04. The count must not exceed 4, as a shift by 32 or more is undefined for a 32-bit value.
inline void PutLE(std::string& out, uint32_t value, int bytes)
{
	for (int i = 0; i < bytes; ++i) {
		out.push_back(char((value >> (8 * i)) & 0xFF));
	}
}

// Raw deflate (no header), as zip stores it.
inline std::string RawDeflate(const std::string& data)
{
	z_stream s{};
	// Negative window bits make zlib leave out its header and checksum trailer; MakeZip writes the
	// sizes and CRC into the zip records itself.
	EXPECT_EQ(deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
	// The bound depends on the settings given to deflateInit2, so it is asked for afterwards. A
	// buffer this large lets a single Z_FINISH call take all the input and return Z_STREAM_END.
	std::string out(deflateBound(&s, uLong(data.size())) + 16, '\0');
	s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
	s.avail_in = uInt(data.size());
	s.next_out = reinterpret_cast<Bytef*>(&out[0]);
	s.avail_out = uInt(out.size());
	EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
	out.resize(s.total_out);
	deflateEnd(&s);
	return out;
}

// windowBits 15 + 16: gzip header; 15: zlib header.
inline std::string Deflate(const std::string& data, int windowBits)
{
	z_stream s{};
	EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
	std::string out(deflateBound(&s, uLong(data.size())) + 64, '\0');
	s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
	s.avail_in = uInt(data.size());
	s.next_out = reinterpret_cast<Bytef*>(&out[0]);
	s.avail_out = uInt(out.size());
	EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
	// Cuts the buffer from its worst-case size to the bytes really produced.
	out.resize(s.total_out);
	deflateEnd(&s);
	return out;
}

inline std::string Gzip(const std::string& data)
{
	return Deflate(data, 15 + 16);
}

inline std::string Zlib(const std::string& data)
{
	return Deflate(data, 15);
}

// One file for MakeZip. With deflated false the data goes in as it is, under method 0; with true
// it is compressed under method 8.
struct ZipEntry {
	std::string name;
	std::string data;
	bool deflated;
};

// A zip archive of the entries, in order.
inline std::string MakeZip(const std::vector<ZipEntry>& entries)
{
	std::string archive;
	// The central directory repeats each entry's details plus the offset of its local record, so
	// it is gathered alongside and appended once all the entries are written.
	std::string central;
	for (const ZipEntry& e : entries) {
		const std::string stored = e.deflated ? RawDeflate(e.data) : e.data;
		// Zip defines the CRC over the uncompressed data, so it comes from e.data and not from
		// stored.
		const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
		// Must be taken before the local header is appended, because the directory points to the
		// header's first byte.
		const uint32_t offset = uint32_t(archive.size());
		const uint32_t method = e.deflated ? 8 : 0;

		PutLE(archive, 0x04034b50, 4);
		PutLE(archive, 20, 2);     // version needed
		PutLE(archive, 0, 2);      // flags
		PutLE(archive, method, 2);
		PutLE(archive, 0, 2);      // time
		// A packed DOS date: month 1 in the bits from 5 up and day 1 in the low five, with year 0
		// meaning 1980. Plain zero would be month 0 and day 0.
		PutLE(archive, 0x21, 2);   // date
		PutLE(archive, crc, 4);
		// Compressed size first, then uncompressed; the two are equal for a stored entry.
		PutLE(archive, uint32_t(stored.size()), 4);
		PutLE(archive, uint32_t(e.data.size()), 4);
		PutLE(archive, uint32_t(e.name.size()), 2);
		PutLE(archive, 0, 2);      // extra
		archive += e.name;
		archive += stored;

		PutLE(central, 0x02014b50, 4);
		PutLE(central, 20, 2);     // made by
		PutLE(central, 20, 2);     // needed
		PutLE(central, 0, 2);
		PutLE(central, method, 2);
		PutLE(central, 0, 2);
		PutLE(central, 0x21, 2);
		PutLE(central, crc, 4);
		PutLE(central, uint32_t(stored.size()), 4);
		PutLE(central, uint32_t(e.data.size()), 4);
		PutLE(central, uint32_t(e.name.size()), 2);
		PutLE(central, 0, 2);      // extra
		PutLE(central, 0, 2);      // comment
		PutLE(central, 0, 2);      // disk
		PutLE(central, 0, 2);      // internal attributes
		PutLE(central, 0, 4);      // external attributes
		PutLE(central, offset, 4);
		central += e.name;
	}
	// Read before the directory is appended, so that it marks where the directory starts.
	const uint32_t centralOffset = uint32_t(archive.size());
	archive += central;
	// The end record: two disk numbers, the entry count for this disk and in total, directory size
	// and offset, and an empty comment. With no entries the archive is just these 22 bytes.
	PutLE(archive, 0x06054b50, 4);
	PutLE(archive, 0, 2);
	PutLE(archive, 0, 2);
	PutLE(archive, uint32_t(entries.size()), 2);
	PutLE(archive, uint32_t(entries.size()), 2);
	PutLE(archive, uint32_t(central.size()), 4);
	PutLE(archive, centralOffset, 4);
	PutLE(archive, 0, 2);
	return archive;
}

// A filter list of n ranges of 16 addresses, 32 apart, in the text form.
inline std::string GeneratedList(size_t n, uint32_t first = 0x01000000)
{
	std::string text;
	text.reserve(n * 44);
	char line[96];
	for (size_t i = 0; i < n; ++i) {
		const uint32_t start = first + uint32_t(i) * 32;
		const uint32_t end = start + 15;
		std::snprintf(line, sizeof(line), "%u.%u.%u.%u - %u.%u.%u.%u , 0 , generated\n", start >> 24,
			(start >> 16) & 0xFF, (start >> 8) & 0xFF, start & 0xFF, end >> 24, (end >> 16) & 0xFF,
			(end >> 8) & 0xFF, end & 0xFF);
		text += line;
	}
	return text;
}

// True while this process holds the file open.
inline bool ProcessHasOpen(const std::string& path)
{
	std::error_code ec;
	// Relies on the Linux /proc folder, where each descriptor is a link to its file. If the folder
	// can't be read, the error code keeps the iterator from throwing and the answer is false.
	for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
		std::error_code linkError;
		// The texts must match exactly, so path has to be absolute and free of symbolic links, as
		// the kernel reports it. A link that can't be read gives an empty path.
		if (std::filesystem::read_symlink(fd.path(), linkError).string() == path) {
			return true;
		}
	}
	return false;
}

} // namespace ipfilter_test

#endif
