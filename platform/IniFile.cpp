/*
 * Holds an INI file as ordered lines grouped by section, so that comments, unknown lines and their
 * order survive a load and a save, while lookups go through indexes of case-folded names.
 * m_sectionIndex maps a section name to its position in m_sections, and each section's own index
 * maps a key to its position in lines. Every edit has to keep these positions in step with the
 * vectors. The public methods trim the names they are given; FindSection only folds them.
 */
#include "platform/IniFile.h"

#include "platform/DataFile.h"

#include <cstddef>
#include <cstdint>

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text)
{
	size_t begin = 0;
	size_t end = text.size();
	while (begin < end && IsBlank(text[begin])) {
		++begin;
	}
	while (end > begin && IsBlank(text[end - 1])) {
		--end;
	}
	return text.substr(begin, end - begin);
}

// ASCII only: UTF-8 bytes of other characters stay as they are.
std::string Fold(const std::string& name)
{
	std::string folded = name;
	for (char& c : folded) {
		if (c >= 'A' && c <= 'Z') {
			c = char(c - 'A' + 'a');
		}
	}
	return folded;
}

bool HasLineBreak(const std::string& text)
{
	return text.find_first_of("\r\n") != std::string::npos;
}

// A ']' would end the header early when the saved file is loaded again, giving a different name.
bool IsValidSectionName(const std::string& name)
{
	return !name.empty() && !HasLineBreak(name) && name.find(']') == std::string::npos;
}

// A key that fails here would be read back differently: '=' would cut it short, and a leading '[',
// ';' or '#' could turn the line into a header or a comment.
bool IsValidKeyName(const std::string& name)
{
	return !name.empty() && !HasLineBreak(name) && name.find('=') == std::string::npos
		&& name[0] != '[' && name[0] != ';' && name[0] != '#';
}

std::vector<std::string> SplitLines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t pos = 0;
	// Every leading byte-order mark goes: a repeated one is no text either,
	// and a kept one would be dropped by the next load.
	static const char kBom[] = "\xEF\xBB\xBF";
	while (text.compare(pos, 3, kBom) == 0) {
		pos += 3;
	}
	while (pos < text.size()) {
		const size_t end = text.find_first_of("\r\n", pos);
		if (end == std::string::npos) {
			lines.push_back(text.substr(pos));
			break;
		}
		lines.push_back(text.substr(pos, end - pos));
		pos = end + 1;
		// "\r\n" is one break; a '\r' or '\n' alone is one too.
		if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') {
			++pos;
		}
	}
	return lines;
}

// Windows reads at most this many characters of an integer value.
constexpr size_t kIntTextLimit = 29;

// An optional sign and the leading decimal digits, wrapping at 32 bits.
int ParseProfileInt(const std::string& text)
{
	size_t pos = 0;
	bool negative = false;
	if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
		negative = text[pos] == '-';
		++pos;
	}
	// Unsigned arithmetic gives the wrap without undefined overflow: "4294967295" ends as -1, and
	// "-5x" stops at the 'x' and gives -5. Text without a leading number gives 0.
	uint32_t result = 0;
	for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
		result = result * 10u + uint32_t(text[pos] - '0');
	}
	if (negative) {
		result = 0u - result;
	}
	return int32_t(result);
}

} // namespace

// Needed after lines have moved. emplace keeps the first position for a repeated key, the same
// choice LoadFromString makes.
void IniFile::Section::Reindex()
{
	index.clear();
	for (size_t i = 0; i < lines.size(); ++i) {
		if (lines[i].isEntry) {
			index.emplace(Fold(lines[i].text), i);
		}
	}
}

bool IniFile::Load(const std::string& path, std::string* reason)
{
	std::string contents;
	const bool read = ReadDataFile(path, kMaxFileSize, contents, reason);
	// After a failed read contents is empty, so the object is emptied too and keeps nothing of an
	// earlier load.
	LoadFromString(contents);
	return read;
}

void IniFile::LoadFromString(const std::string& text)
{
	m_preamble.clear();
	m_sections.clear();
	m_sectionIndex.clear();
	// Set anew at every header, the only place where a section is added, so it is not used after
	// m_sections has grown under it.
	Section* current = nullptr;
	for (std::string& raw : SplitLines(text)) {
		const std::string trimmed = Trim(raw);
		const size_t close = trimmed.find(']');
		if (!trimmed.empty() && trimmed[0] == '[' && close != std::string::npos) {
			// The name ends at the first ']' and the rest of the line is dropped: "[ a ] x" gives
			// "a".
			const std::string name = Trim(trimmed.substr(1, close - 1));
			// A repeated header continues the section already there, so a save writes the two
			// parts as one.
			current = FindSection(name);
			if (current == nullptr) {
				current = &AddSection(name);
			}
			continue;
		}
		if (current == nullptr) {
			m_preamble.push_back(std::move(raw));
			continue;
		}
		Line line;
		const size_t equals = raw.find('=');
		const bool comment = !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#');
		// Only the key is trimmed. " a = 1 " is stored as "a" and " 1 ", and is written back as
		// "a= 1 ".
		std::string key = equals == std::string::npos ? std::string() : Trim(raw.substr(0, equals));
		if (!comment && !key.empty()) {
			line.isEntry = true;
			line.value = raw.substr(equals + 1);
			line.text = std::move(key);
			// The size before push_back is the position this line is about to take. For a
			// duplicate key emplace changes nothing, so lookups keep finding the first.
			current->index.emplace(Fold(line.text), current->lines.size());
		} else {
			// Comments, blank lines and lines without a key are kept as they came, for ToString.
			line.text = std::move(raw);
		}
		current->lines.push_back(std::move(line));
	}
}

bool IniFile::Save(const std::string& path, std::string* reason) const
{
	return WriteFileAtomically(path, ToString(), std::nullopt, reason);
}

std::string IniFile::ToString() const
{
	std::string text;
	for (const std::string& raw : m_preamble) {
		text += raw;
		text += '\n';
	}
	for (const Section& section : m_sections) {
		text += '[';
		text += section.name;
		text += "]\n";
		for (const Line& line : section.lines) {
			text += line.text;
			if (line.isEntry) {
				text += '=';
				text += line.value;
			}
			text += '\n';
		}
	}
	return text;
}

std::optional<std::string> IniFile::Value(const std::string& section, const std::string& key) const
{
	const Section* found = FindSection(Trim(section));
	if (found == nullptr) {
		return std::nullopt;
	}
	const auto it = found->index.find(Fold(Trim(key)));
	if (it == found->index.end()) {
		return std::nullopt;
	}
	return found->lines[it->second].value;
}

std::string IniFile::Value(const std::string& section, const std::string& key, const std::string& fallback) const
{
	return Value(section, key).value_or(fallback);
}

int IniFile::IntValue(const std::string& section, const std::string& key, int fallback) const
{
	const std::optional<std::string> text = Value(section, key);
	const std::string trimmed = text ? Trim(*text) : std::string();
	// A missing or blank value gives the fallback, but text that is no number goes on to
	// ParseProfileInt and gives 0.
	if (trimmed.empty()) {
		return fallback;
	}
	return ParseProfileInt(trimmed.substr(0, kIntTextLimit));
}

bool IniFile::SetValue(const std::string& section, const std::string& key, const std::string& value)
{
	const std::string sectionName = Trim(section);
	const std::string keyName = Trim(key);
	// Checked before anything changes, so a refused key does not leave a new empty section behind.
	if (!IsValidSectionName(sectionName) || !IsValidKeyName(keyName)) {
		return false;
	}
	// A line break in the value would split it at the next load, and its rest would be read as
	// further lines or even a header.
	std::string cleaned = value;
	for (char& c : cleaned) {
		if (c == '\r' || c == '\n') {
			c = ' ';
		}
	}
	Section* target = FindSection(sectionName);
	if (target == nullptr) {
		target = &AddSection(sectionName);
	}
	const std::string folded = Fold(keyName);
	const auto it = target->index.find(folded);
	if (it != target->index.end()) {
		// The line keeps its place and the spelling of its key; only the value is replaced.
		target->lines[it->second].value = std::move(cleaned);
		return true;
	}
	Line line;
	line.isEntry = true;
	line.text = keyName;
	line.value = std::move(cleaned);
	target->index.emplace(folded, target->lines.size());
	target->lines.push_back(std::move(line));
	return true;
}

bool IniFile::RemoveKey(const std::string& section, const std::string& key)
{
	Section* found = FindSection(Trim(section));
	const std::string folded = Fold(Trim(key));
	if (found == nullptr || found->index.count(folded) == 0) {
		return false;
	}
	std::vector<Line> kept;
	for (Line& line : found->lines) {
		// Every duplicate goes as well; a remaining one would become the key's value once the
		// index is rebuilt.
		if (!line.isEntry || Fold(line.text) != folded) {
			kept.push_back(std::move(line));
		}
	}
	found->lines = std::move(kept);
	found->Reindex();
	return true;
}

bool IniFile::RemoveSection(const std::string& section)
{
	const auto found = m_sectionIndex.find(Fold(Trim(section)));
	if (found == m_sectionIndex.end()) {
		return false;
	}
	// Copied out because the iterator is no longer valid after the erase below.
	const size_t removed = found->second;
	m_sections.erase(m_sections.begin() + std::ptrdiff_t(removed));
	m_sectionIndex.erase(found);
	for (auto& entry : m_sectionIndex) {
		// Sections behind the gap move up by one: with position 1 removed, an entry of 2 becomes
		// 1.
		if (entry.second > removed) {
			--entry.second;
		}
	}
	return true;
}

std::vector<std::string> IniFile::Sections() const
{
	std::vector<std::string> names;
	names.reserve(m_sections.size());
	for (const Section& section : m_sections) {
		names.push_back(section.name);
	}
	return names;
}

std::vector<std::string> IniFile::Keys(const std::string& section) const
{
	std::vector<std::string> keys;
	const Section* found = FindSection(Trim(section));
	if (found == nullptr) {
		return keys;
	}
	for (size_t i = 0; i < found->lines.size(); ++i) {
		const Line& line = found->lines[i];
		// Only the first of duplicate keys is listed.
		if (line.isEntry && found->index.at(Fold(line.text)) == i) {
			keys.push_back(line.text);
		}
	}
	return keys;
}

IniFile::Section* IniFile::FindSection(const std::string& name)
{
	const auto found = m_sectionIndex.find(Fold(name));
	return found == m_sectionIndex.end() ? nullptr : &m_sections[found->second];
}

const IniFile::Section* IniFile::FindSection(const std::string& name) const
{
	// The cast adds no risk of a change, since the other overload only looks up and returns a
	// pointer.
	return const_cast<IniFile*>(this)->FindSection(name);
}

IniFile::Section& IniFile::AddSection(const std::string& name)
{
	// The index entry takes the size before the section is appended. Call this only after
	// FindSection found nothing: for a known name emplace would keep the old position, and the new
	// section could not be looked up.
	m_sectionIndex.emplace(Fold(name), m_sections.size());
	m_sections.emplace_back();
	m_sections.back().name = name;
	return m_sections.back();
}

} // namespace platform
