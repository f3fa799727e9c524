#include "utils/IPFilterFile.h"

#include "utils/IPFilterScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const size_t kBlockSize = 10240;

// An archive may hold another archive; a self-reproducing one would never
// end, so nesting is bounded.
const int kMaxUnpackRounds = 16;

// What one layer may unpack to: fifty times the largest public lists, and
// far below what a small archive made to explode would give.
const size_t kMaxUnpackedBytes = 64u * 1024u * 1024u;

// A temporary file beside a target, renamed over the target on Replace and
// removed otherwise. Writes beyond kMaxUnpackedBytes fail.
class TempFileBeside {
public:
	explicit TempFileBeside(const std::string& target) : m_target(target)
	{
		std::vector<char> name(target.begin(), target.end());
		static const char suffix[] = ".XXXXXX";
		name.insert(name.end(), suffix, suffix + sizeof(suffix));
		m_fd = mkstemp(name.data());
		if (m_fd >= 0) {
			m_name = name.data();
			// The unpacked list keeps the permissions of the file it replaces.
			struct stat st;
			if (stat(target.c_str(), &st) == 0) {
				fchmod(m_fd, st.st_mode & 07777);
			}
		}
	}
	~TempFileBeside()
	{
		if (m_fd >= 0) {
			close(m_fd);
		}
		if (!m_name.empty()) {
			unlink(m_name.c_str());
		}
	}
	TempFileBeside(const TempFileBeside&) = delete;
	TempFileBeside& operator=(const TempFileBeside&) = delete;

	bool IsOk() const { return m_fd >= 0; }
	const std::string& Name() const { return m_name; }
	size_t Written() const { return m_written; }
	bool TooLarge() const { return m_tooLarge; }

	bool Write(const void* data, size_t size)
	{
		if (size > kMaxUnpackedBytes - m_written) {
			m_tooLarge = true;
			return false;
		}
		const char* p = static_cast<const char*>(data);
		while (size > 0) {
			ssize_t n = write(m_fd, p, size);
			if (n < 0) {
				if (errno == EINTR) {
					continue;
				}
				return false;
			}
			p += n;
			size -= size_t(n);
			m_written += size_t(n);
		}
		return true;
	}

	// Flushes the data to disk and closes the file, which stays to be read.
	bool Finish()
	{
		bool ok = fsync(m_fd) == 0;
		ok = (close(m_fd) == 0) && ok;
		m_fd = -1;
		return ok;
	}

	// After Finish: the file takes the target's place.
	bool Replace()
	{
		if (rename(m_name.c_str(), m_target.c_str()) == 0) {
			m_name.clear();
			return true;
		}
		return false;
	}

private:
	std::string m_target;
	std::string m_name;
	int m_fd = -1;
	size_t m_written = 0;
	bool m_tooLarge = false;
};

bool IsPrintableOrSpace(unsigned char c)
{
	return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsFilterEntryName(std::string name)
{
	for (char& c : name) {
		if (c >= 'A' && c <= 'Z') {
			c = char(c - 'A' + 'a');
		}
	}
	return name == "ipfilter.dat" || name == "guardian.p2p" || name == "guarding.p2p";
}

// Name of the archive's current entry; false when it cannot be read.
bool CurrentEntryName(unzFile zip, std::string& name)
{
	unz_file_info64 info;
	if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
		return false;
	}
	// The zip format stores the length in 16 bits.
	if (info.size_filename > 0xFFFF) {
		return false;
	}
	std::vector<char> buffer(info.size_filename + 1, '\0');
	if (unzGetCurrentFileInfo64(zip, &info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
		return false;
	}
	name.assign(buffer.data(), info.size_filename);
	return true;
}

bool CopyCurrentEntry(unzFile zip, TempFileBeside& out, const std::function<bool()>& shouldStop)
{
	if (unzOpenCurrentFile(zip) != UNZ_OK) {
		return false;
	}
	std::vector<char> block(kBlockSize);
	bool ok = true;
	for (;;) {
		if (shouldStop()) {
			ok = false;
			break;
		}
		int n = unzReadCurrentFile(zip, block.data(), unsigned(block.size()));
		if (n < 0) {
			ok = false;
			break;
		}
		if (n == 0) {
			break;
		}
		if (!out.Write(block.data(), size_t(n))) {
			ok = false;
			break;
		}
	}
	// Reports a CRC mismatch once the whole entry was read.
	if (unzCloseCurrentFile(zip) != UNZ_OK) {
		ok = false;
	}
	return ok;
}

std::string UnpackZip(const std::string& path, TempFileBeside& out, const std::function<bool()>& shouldStop)
{
	unzFile zip = unzOpen64(path.c_str());
	if (!zip) {
		return "damaged zip archive";
	}
	std::string problem = "no ipfilter.dat, guardian.p2p or guarding.p2p in the zip archive";
	for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
		std::string name;
		if (!CurrentEntryName(zip, name)) {
			problem = "damaged zip archive";
			break;
		}
		if (IsFilterEntryName(name)) {
			if (!CopyCurrentEntry(zip, out, shouldStop)) {
				problem = "damaged zip entry " + name;
			} else if (out.Written() == 0) {
				problem = "empty zip entry " + name;
			} else {
				problem.clear();
			}
			break;
		}
	}
	unzClose(zip);
	return problem;
}

// Inflates the whole stream into out; true when it ended without error.
bool InflateInto(int in, TempFileBeside& out, const std::function<bool()>& shouldStop)
{
	z_stream stream{};
	// 15 + 32: gzip or zlib header, detected.
	if (inflateInit2(&stream, 15 + 32) != Z_OK) {
		return false;
	}
	std::vector<unsigned char> input(kBlockSize);
	std::vector<unsigned char> output(kBlockSize);
	bool ok = true;
	bool ended = false;
	while (ok && !ended) {
		if (shouldStop()) {
			ok = false;
			break;
		}
		ssize_t n = read(in, input.data(), input.size());
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			ok = false; // an error, or the data ended before the stream
			break;
		}
		stream.next_in = input.data();
		stream.avail_in = uInt(n);
		do {
			stream.next_out = output.data();
			stream.avail_out = uInt(output.size());
			int rc = inflate(&stream, Z_NO_FLUSH);
			if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
				ok = false;
				break;
			}
			ended = (rc == Z_STREAM_END);
			if (!out.Write(output.data(), output.size() - stream.avail_out)) {
				ok = false;
				break;
			}
		} while (!ended && stream.avail_out == 0);
	}
	inflateEnd(&stream);
	return ok && ended;
}

std::string UnpackGzip(const std::string& path, TempFileBeside& out, const std::function<bool()>& shouldStop)
{
	int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (in < 0) {
		return "cannot be opened";
	}
	const bool ok = InflateInto(in, out, shouldStop);
	close(in);
	return ok ? std::string() : "damaged gzip stream";
}

// Text from which the scanner reads at least one range.
bool ReadsAsFilter(const std::string& path)
{
	std::FILE* file = std::fopen(path.c_str(), "r");
	if (!file) {
		return false;
	}
	IPFilterRange range;
	bool found;
	{
		CIPFilterScanner scanner(file);
		found = scanner.Next(range);
	}
	std::fclose(file);
	return found;
}

} // namespace

FilterFileKind DetectFilterFileKind(const std::string& path)
{
	std::FILE* file = std::fopen(path.c_str(), "rb");
	if (!file) {
		return FilterFileKind::Error;
	}
	unsigned char head[10];
	size_t n = std::fread(head, 1, sizeof(head), file);
	std::fclose(file);

	if (n == 0) {
		return FilterFileKind::Unknown;
	}
	if (head[0] == 0x0E || head[0] == 0xE0) {
		return FilterFileKind::ServerList;
	}
	if (n >= 2 && head[0] == 0x1F && head[1] == 0x8B) {
		return FilterFileKind::Gzip;
	}
	if (n >= 2 && head[0] == 'P' && head[1] == 'K') {
		return FilterFileKind::Zip;
	}
	size_t i = 0;
	if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
		i = 3;
	}
	for (; i < n; ++i) {
		if (!IsPrintableOrSpace(head[i])) {
			return FilterFileKind::Unknown;
		}
	}
	return FilterFileKind::Text;
}

FilterFileKind UnpackFilterFile(const std::string& path, const std::function<bool()>& shouldStop, std::string* why)
{
	std::string problem;
	// Every layer is unpacked beside the archive, which stays as it is
	// until the last layer has turned out to be a filter list.
	std::unique_ptr<TempFileBeside> layer;
	std::string current = path;
	for (int round = 0;; ++round) {
		const FilterFileKind kind = DetectFilterFileKind(current);
		if (kind != FilterFileKind::Zip && kind != FilterFileKind::Gzip) {
			if (!layer) {
				if (kind != FilterFileKind::Text && why) {
					*why = kind == FilterFileKind::Error ? "cannot be opened" : "no text";
				}
				return kind;
			}
			if (kind == FilterFileKind::Text && ReadsAsFilter(current)) {
				if (layer->Replace()) {
					return FilterFileKind::Text;
				}
				problem = "the unpacked list cannot replace the archive";
			} else {
				problem = "the archive holds no IP filter list";
			}
			break;
		}
		if (round == kMaxUnpackRounds) {
			problem = "archives nested more than " + std::to_string(kMaxUnpackRounds) + " deep";
			break;
		}
		std::unique_ptr<TempFileBeside> next(new TempFileBeside(path));
		if (!next->IsOk()) {
			problem = "no room for the unpacked list";
			break;
		}
		problem = kind == FilterFileKind::Zip ? UnpackZip(current, *next, shouldStop)
											  : UnpackGzip(current, *next, shouldStop);
		if (next->TooLarge()) {
			problem = "unpacks to more than " + std::to_string(kMaxUnpackedBytes >> 20) + " MiB";
		}
		if (!next->Finish() && problem.empty()) {
			problem = "the unpacked list cannot be written";
		}
		if (!problem.empty()) {
			break;
		}
		layer = std::move(next);
		current = layer->Name();
	}
	if (why) {
		*why = problem;
	}
	return FilterFileKind::Error;
}
