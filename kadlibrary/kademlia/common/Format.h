#ifndef KAD_COMMON_FORMAT_H
#define KAD_COMMON_FORMAT_H

// CFormat: a printf replacement that is fed its arguments one at a time.
//
//   wxString text = CFormat(wxT("Loaded %u ranges from '%s'.")) % count % path;
//
// The format is parsed once, at construction, into literal text and fields.
// Each operator% feeds the next argument to every field that waits for it
// ("%2$s" picks an argument by position). The type of the argument, not the
// conversion letter, decides how a number is printed: "%u" of -1 gives -1.
// A malformed format or a mismatched argument never throws: it raises a
// consistency check and leaves the field's own text in the output, so fields
// that receive no argument stay visible as written. Numbers are printed as in
// the C locale, whatever locale the process runs under.

#include <wx/string.h>

#include <vector>

class CPath;

class CFormat {
public:
	// A null pointer is taken as the empty format.
	CFormat(const wxChar* format);
	CFormat(const wxString& format);

	CFormat& operator%(const wxString& value);
	CFormat& operator%(wxChar value);
	CFormat& operator%(int value);
	CFormat& operator%(unsigned int value);
	CFormat& operator%(long value);
	CFormat& operator%(unsigned long value);
	CFormat& operator%(long long value);
	CFormat& operator%(unsigned long long value);
	CFormat& operator%(double value);
	// Fed as its printable form.
	CFormat& operator%(const CPath& value);

	// The format with every converted field in place; may be called at any time.
	wxString GetString() const;

private:
	struct Field {
		unsigned argument = 0;    // 1-based; 0 takes no argument
		wxChar flag = 0;          // 0 for none
		unsigned width = 0;       // 0 for none
		int precision = -1;       // -1 for none
		wxChar conversion = 0;
		size_t start = 0;         // index of the '%' in the format
		size_t end = 0;           // index of the conversion character
		wxString text;            // the specifier as written until converted
	};

	void Init();
	static bool ParseSpecifier(Field& field);

	// Hands the next argument to every field waiting for it.
	template <typename T>
	CFormat& Feed(const T& value);

	static void ProcessArgument(Field& field, const wxString& value);
	static void ProcessArgument(Field& field, wxChar value);
	static void ProcessArgument(Field& field, long long value);
	static void ProcessArgument(Field& field, unsigned long long value);
	static void ProcessArgument(Field& field, double value);

	// Converts by the C library's wide printf; on failure the field keeps its text.
	template <typename T>
	static void Print(Field& field, const wxChar* length, wxChar conversion, T value);

	wxString m_format;
	unsigned m_argumentCount = 0;
	std::vector<Field> m_fields;
};

#endif
