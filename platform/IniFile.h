#ifndef PLATFORM_INIFILE_H
#define PLATFORM_INIFILE_H

// An INI file in memory: "[Section]" headers and "key=value" lines, text in
// UTF-8 kept byte for byte.
//
// Reading:
// - Section and key names compare without regard to ASCII case and lose the
//   blanks (spaces, tabs) around them. A name keeps the spelling it was first
//   seen with.
// - A value is everything after the first '=' of its line, verbatim: no
//   blanks trimmed, no quotes stripped, no inline comments. What SetValue
//   stores is therefore what Value returns after a save and a load.
// - Lines starting with ';' or '#', blank lines, lines before the first
//   section and lines without '=' are not read but are kept and written back
//   where they stood.
// - The first of duplicate keys wins; a repeated section header continues the
//   section first seen with that name (on writing, the sections are merged).
// - Lines end at LF, CR or CR LF; leading UTF-8 byte-order marks are dropped.
//
// Writing keeps sections and keys in file order and appends new ones at the
// end. Because a line break inside a value would start a new key or section,
// SetValue replaces each CR and LF in a value with a space. Names that could
// not be read back as the same name are refused. Save replaces the file
// atomically (DataFile.h), so the file on disk is always either the old or
// the new one.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

class IniFile {
public:
	// Files larger than this are not read: they are no settings file of ours.
	static constexpr size_t kMaxFileSize = 16u * 1024u * 1024u;

	// Replaces the contents with the file's. A missing, unreadable or too
	// large file leaves the contents empty and returns false, with the
	// reason.
	bool Load(const std::string& path, std::string* reason = nullptr);
	// Replaces the contents with the parsed text.
	void LoadFromString(const std::string& text);

	// Atomic replacement of the file, keeping its permission bits; false,
	// with the reason, and the old file untouched, on failure.
	bool Save(const std::string& path, std::string* reason = nullptr) const;
	std::string ToString() const;

	std::optional<std::string> Value(const std::string& section, const std::string& key) const;
	std::string Value(const std::string& section, const std::string& key, const std::string& fallback) const;
	// The integer of a key as the Windows private-profile functions read it:
	// of the value without its surrounding blanks, at most 29 characters, an
	// optional sign and the leading decimal digits (no digits give 0), with
	// 32-bit wrap-around. A missing key or a blank value gives the fallback.
	int IntValue(const std::string& section, const std::string& key, int fallback) const;

	// Adds or changes a key (the section is created when missing). Returns
	// false, changing nothing, for a section name that is empty or holds ']',
	// CR or LF, or a key name that is empty, holds '=', CR or LF, or starts
	// with '[', ';' or '#'.
	bool SetValue(const std::string& section, const std::string& key, const std::string& value);
	// Both return whether anything was removed. RemoveKey removes every line
	// of that key in the section.
	bool RemoveKey(const std::string& section, const std::string& key);
	bool RemoveSection(const std::string& section);

	// Names in file order, each once.
	std::vector<std::string> Sections() const;
	std::vector<std::string> Keys(const std::string& section) const;

private:
	struct Line {
		bool isEntry = false;
		std::string text; // the raw line, or the key name of an entry
		std::string value;
	};
	struct Section {
		std::string name;
		std::vector<Line> lines;
		// Folded key name -> index in lines of its first entry.
		std::unordered_map<std::string, size_t> index;
		void Reindex();
	};

	Section* FindSection(const std::string& name);
	const Section* FindSection(const std::string& name) const;
	Section& AddSection(const std::string& name);

	std::vector<std::string> m_preamble;
	std::vector<Section> m_sections;
	// Folded section name -> index in m_sections, so that loading stays
	// linear in the number of sections.
	std::unordered_map<std::string, size_t> m_sectionIndex;
};

} // namespace platform

#endif
