/*
 * Expands a printf-like format in three stages. Init walks the format once to find the specifiers,
 * and ParseSpecifier reads the parts of each into a Field; both are driven by state tables. Each
 * operator% then goes through Feed, which numbers the argument and passes it to the
 * ProcessArgument overload for its type. Numbers are printed by the C library from a rebuilt
 * specifier, while texts are cut and padded here. GetString only joins literal text and the
 * fields' current texts, so feeding and reading can alternate.
 */
#include "common/Format.h"

#include "files/Path.h"

#include <wx/debug.h>
#include <wx/translation.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cwchar>
#include <locale.h>

namespace {

// The test for zero matters: wcschr also finds the terminating null, so a zero character would
// otherwise count as a conversion.
bool IsConversion(wxChar c)
{
	return c != 0 && std::wcschr(L"ACEFGSXacdefgimnopsux", c) != nullptr;
}

// Splitting the format into literal text and specifiers.
enum SplitState { esNonFormat, esFormatStart, esFormat, esFormatEnd, esInvalidFormat };

// A '%' inside an unfinished specifier ends it as invalid and begins the next one, hence
// esInvalidFormat has the same row as esFormatStart. Other characters keep a specifier open, even
// a blank: "100% of" yields the specifier "% o", so a literal percent sign has to be written "%%".
SplitState NextSplitState(SplitState state, wxChar c)
{
	// Columns: '%', a conversion character, anything else.
	static const SplitState table[5][3] = {
		/* esNonFormat */     {esFormatStart, esNonFormat, esNonFormat},
		/* esFormatStart */   {esFormatEnd, esFormatEnd, esFormat},
		/* esFormat */        {esInvalidFormat, esFormatEnd, esFormat},
		/* esFormatEnd */     {esFormatStart, esNonFormat, esNonFormat},
		/* esInvalidFormat */ {esFormatEnd, esFormatEnd, esFormat},
	};
	const int column = c == wxT('%') ? 0 : IsConversion(c) ? 1 : 2;
	return table[state][column];
}

// Parsing one specifier after its '%'.
enum SpecState {
	// The first eight values index the rows of the table in NextSpecState, so their order must
	// match it. efConversion and efError have no row: the caller must stop on reaching either.
	efStart, efNumber, efPosition, efFlag, efWidth,
	efPrecisionStart, efPrecision, efLength, efConversion, efError
};

// Accepts at most one flag, and '0' is a flag only ahead of the width: "%05d" has flag '0' and
// width 5, "%10d" has width 10, and "%-05d" is an error.
SpecState NextSpecState(SpecState state, wxChar c)
{
	// Columns: 1-9, 0, flag, '.', length modifier, conversion, '$'.
	static const SpecState table[8][7] = {
		/* efStart */          {efNumber, efFlag, efFlag, efPrecisionStart, efLength, efConversion, efError},
		/* efNumber */         {efNumber, efNumber, efError, efPrecisionStart, efLength, efConversion, efPosition},
		/* efPosition */       {efWidth, efFlag, efFlag, efPrecisionStart, efLength, efConversion, efError},
		/* efFlag */           {efWidth, efError, efError, efPrecisionStart, efLength, efConversion, efError},
		/* efWidth */          {efWidth, efWidth, efError, efPrecisionStart, efLength, efConversion, efError},
		/* efPrecisionStart */ {efPrecision, efPrecision, efError, efError, efLength, efConversion, efError},
		/* efPrecision */      {efPrecision, efPrecision, efError, efError, efLength, efConversion, efError},
		/* efLength */         {efError, efError, efError, efError, efLength, efConversion, efError},
	};
	int column;
	if (c >= wxT('1') && c <= wxT('9')) {
		column = 0;
	} else if (c == wxT('0')) {
		column = 1;
	} else if (c != 0 && std::wcschr(L" #'+-I", c)) {
		column = 2;
	} else if (c == wxT('.')) {
		column = 3;
	} else if (c != 0 && std::wcschr(L"Lhjlqtz", c)) {
		column = 4;
	} else if (IsConversion(c)) {
		column = 5;
	} else if (c == wxT('$')) {
		column = 6;
	} else {
		return efError;
	}
	return table[state][column];
}

bool IsLengthModifier(const wxString& length)
{
	static const wxChar* const valid[] = {
		wxT("hh"), wxT("h"), wxT("l"), wxT("ll"), wxT("L"), wxT("z"), wxT("j"), wxT("t"), wxT("q")};
	for (const wxChar* v : valid) {
		if (length == v) {
			return true;
		}
	}
	return false;
}

// Numbers are printed as in the C locale (decimal point, no grouping), not
// in the desktop's, which Qt installs from the environment: a text must not
// change with the user's language.
locale_t ClassicLocale()
{
	static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
	return locale;
}

// The room a printf conversion can need: the widest double in %f is about
// 310 digits; width and precision add theirs.
size_t PrintRoom(unsigned width, int precision)
{
	return size_t(width) + size_t(precision > 0 ? precision : 0) + 400;
}

// One conversion by the C library's wide printf; empty on failure. The
// usual short conversion needs no allocation.
template <typename T>
wxString PrintOne(const wxString& specifier, size_t room, T value)
{
	wchar_t local[512];
	std::vector<wchar_t> large;
	wchar_t* buffer = local;
	// A width and precision that add up to more than 112 exceed the local buffer once the 400
	// spare places are added.
	if (room > sizeof(local) / sizeof(local[0])) {
		large.resize(room);
		buffer = large.data();
	}
	// uselocale changes the locale of the calling thread only, and the previous one is put back
	// right after the call.
	const locale_t previous = uselocale(ClassicLocale());
	const int written = std::swprintf(buffer, room, specifier.wc_str(), value);
	uselocale(previous);
	// Unlike snprintf, swprintf returns a negative number when the buffer is too small, not the
	// length it needs, so the room has to be enough beforehand.
	return written < 0 ? wxString() : wxString(buffer, size_t(written));
}

// Texts and characters are placed directly: the C library's %s and %c would
// take them as narrow text.
wxString Justify(const wxString& text, wxChar flag, unsigned width)
{
	if (text.length() >= width) {
		return text;
	}
	const wxString padding(wxT(' '), width - text.length());
	return flag == wxT('-') ? text + padding : padding + text;
}

// Rebuilds a specifier for the type really passed, without the position and length modifier that
// were written: "%2$5hd" fed the int 7 becomes "%5lli", because the value arrives as a long long.
wxString Specifier(wxChar flag, unsigned width, int precision, const wxChar* length, wxChar conversion)
{
	wxString specifier(wxT("%"));
	if (flag) {
		specifier += flag;
	}
	if (width) {
		specifier << width;
	}
	if (precision != -1) {
		specifier << wxT('.') << precision;
	}
	return specifier + length + conversion;
}

bool IsFloatConversion(wxChar c)
{
	return c != 0 && std::wcschr(L"aAeEfFgG", c) != nullptr;
}

bool IsOctalOrHex(wxChar c)
{
	return c == wxT('o') || c == wxT('x') || c == wxT('X');
}

} // namespace

CFormat::CFormat(const wxChar* format)
	: m_format(format ? format : wxT(""))
{
	Init();
}

CFormat::CFormat(const wxString& format)
	: m_format(format)
{
	Init();
}

void CFormat::Init()
{
	// Taken first: building the fields may disturb it.
	const int lastError = errno;

	SplitState state = esNonFormat;
	size_t start = 0;
	for (size_t i = 0; i < m_format.length(); ++i) {
		const SplitState next = NextSplitState(state, m_format[i]);
		if (next == esFormatStart) {
			start = i;
		} else if (next == esFormatEnd) {
			Field field;
			field.start = start;
			field.end = i;
			field.text = m_format.Mid(start, i - start + 1);
			m_fields.push_back(field);
		} else if (next == esInvalidFormat) {
			wxFAIL_MSG(wxT("Invalid format specifier: ") + m_format.Mid(start, i - start + 1));
			start = i;
		}
		state = next;
	}
	// Ending inside a specifier, as in "50%", only raises the check: no field was made, so the
	// tail is output as literal text.
	if (state != esNonFormat && state != esFormatEnd) {
		wxFAIL_MSG(wxT("Incomplete format specifier: ") + m_format.Mid(start));
	}

	unsigned counted = 0;
	for (auto it = m_fields.begin(); it != m_fields.end();) {
		Field& field = *it;
		// An escaped percent sign keeps argument 0 and is not counted, so in "%d%% %s" the text is
		// argument 2.
		if (field.text == wxT("%%")) {
			field.text = wxT("%");
			++it;
			continue;
		}
		field.argument = counted + 1;
		if (!ParseSpecifier(field)) {
			wxFAIL_MSG(wxT("Invalid format specifier: ") + field.text);
			// Without its field the specifier lies between its neighbours, and GetString copies it
			// as literal text. It is not counted either, so the next specifier takes its place in
			// the order.
			it = m_fields.erase(it);
			continue;
		}
		++counted;
		if (field.conversion == wxT('m')) {
			// Takes no argument but keeps its position in the count.
			field.argument = 0;
			field.text = (CFormat(wxGetTranslation(wxT("Unable to get error description for error %d")))
				% lastError).GetString();
			wxFAIL_MSG((CFormat(wxT("Unable to get error description for error %d.")) % lastError).GetString());
		}
		++it;
	}
}

// Acts on each state that NextSpecState enters. In "%08.3f", '0' is stored as the flag, 8 gathers
// in number, '.' moves it to the width and sets afterDot, 3 gathers, and 'f' makes settlePending
// store it as the precision. On false the field may be half filled, so the caller must drop it.
bool CFormat::ParseSpecifier(Field& field)
{
	// Digits accumulate into number; it becomes the position, the width or
	// the precision depending on what follows.
	const unsigned numberLimit = (INT_MAX - 9) / 10;
	SpecState state = efStart;
	unsigned number = 0;
	bool afterDot = false;
	wxString length;
	auto settlePending = [&] {
		if (afterDot) {
			field.precision = int(number);
			afterDot = false;
		} else if (number != 0) {
			field.width = number;
		}
		number = 0;
	};

	for (size_t i = 1; i < field.text.length(); ++i) {
		const wxChar c = field.text[i];
		state = NextSpecState(state, c);
		switch (state) {
		case efNumber:
		case efWidth:
		case efPrecision:
			// Tested before the multiplication: the largest number let through, 214748363, becomes
			// at most 2147483639, which still fits the int that holds the precision.
			if (number > numberLimit) {
				return false;
			}
			number = number * 10 + unsigned(c - wxT('0'));
			break;
		case efPosition:
			field.argument = number;
			number = 0;
			break;
		case efFlag:
			field.flag = c;
			break;
		case efPrecisionStart:
			field.width = number;
			number = 0;
			afterDot = true;
			break;
		case efLength:
			// A second letter, as in "ll", finds nothing pending. The length is checked and then
			// dropped, as the argument's type decides it.
			settlePending();
			length += c;
			if (!IsLengthModifier(length)) {
				return false;
			}
			break;
		case efConversion:
			settlePending();
			field.conversion = c;
			return true;
		case efStart:
		case efError:
			return false;
		}
	}
	return false;
}

// Counts first, so the first argument is number 1 and fields with argument 0 are passed over.
// Several fields may share a number, as in "%1$d %1$x"; an argument that no field waits for is
// counted and otherwise ignored.
template <typename T>
CFormat& CFormat::Feed(const T& value)
{
	++m_argumentCount;
	for (Field& field : m_fields) {
		if (field.argument != m_argumentCount) {
			continue;
		}
		if (field.conversion == wxT('C') || field.conversion == wxT('S') || field.conversion == wxT('n')) {
			wxFAIL_MSG(wxT("Not supported conversion type in format field: ") + field.text);
			continue;
		}
		ProcessArgument(field, value);
	}
	return *this;
}

CFormat& CFormat::operator%(const wxString& value) { return Feed(value); }
CFormat& CFormat::operator%(wxChar value) { return Feed(value); }
CFormat& CFormat::operator%(int value) { return Feed(static_cast<long long>(value)); }
CFormat& CFormat::operator%(unsigned int value) { return Feed(static_cast<unsigned long long>(value)); }
CFormat& CFormat::operator%(long value) { return Feed(static_cast<long long>(value)); }
CFormat& CFormat::operator%(unsigned long value) { return Feed(static_cast<unsigned long long>(value)); }
CFormat& CFormat::operator%(long long value) { return Feed(value); }
CFormat& CFormat::operator%(unsigned long long value) { return Feed(value); }
CFormat& CFormat::operator%(double value) { return Feed(value); }
CFormat& CFormat::operator%(const CPath& value) { return Feed(value.GetPrintable()); }

template <typename T>
void CFormat::Print(Field& field, const wxChar* length, wxChar conversion, T value)
{
	const wxString text = PrintOne(Specifier(field.flag, field.width, field.precision, length, conversion),
		PrintRoom(field.width, field.precision), value);
	if (!text.empty()) {
		field.text = text;
	}
}

void CFormat::ProcessArgument(Field& field, const wxString& value)
{
	if (field.conversion != wxT('s')) {
		wxFAIL_MSG(wxT("String value passed for non-string format field: ") + field.text);
		return;
	}
	// The precision cuts before the width pads: "%-5.2s" of "abcd" gives "ab" and three blanks.
	const wxString cut = field.precision >= 0 ? value.Left(size_t(field.precision)) : value;
	field.text = Justify(cut, field.flag, field.width);
}

void CFormat::ProcessArgument(Field& field, wxChar value)
{
	const wxChar c = field.conversion;
	const uint32_t code = static_cast<uint32_t>(value);
	if (c == wxT('c') || c == wxT('s')) {
		field.text = Justify(wxString(value), field.flag, field.width);
	} else if (c == wxT('d') || c == wxT('i') || c == wxT('u') || IsOctalOrHex(c)) {
		const wxChar conversion = IsOctalOrHex(c) ? c : wxT('u');
		Print(field, wxT("ll"), conversion, static_cast<unsigned long long>(code));
	} else if (IsFloatConversion(c)) {
		ProcessArgument(field, static_cast<double>(code));
	} else {
		wxFAIL_MSG(wxT("Character value passed to non-character format field: ") + field.text);
	}
}

void CFormat::ProcessArgument(Field& field, long long value)
{
	const wxChar c = field.conversion;
	if (c == wxT('d') || c == wxT('i') || c == wxT('u') || c == wxT('s')) {
		Print(field, wxT("ll"), wxT('i'), value);
	} else if (IsOctalOrHex(c)) {
		// Octal and hex have no sign: an int of -1 was widened first, so "%x" prints sixteen f
		// digits, not eight.
		ProcessArgument(field, static_cast<unsigned long long>(value));
	} else if (c == wxT('c')) {
		ProcessArgument(field, static_cast<wxChar>(value));
	} else if (IsFloatConversion(c)) {
		ProcessArgument(field, static_cast<double>(value));
	} else {
		wxFAIL_MSG(wxT("Integer value passed for non-integer format field: ") + field.text);
	}
}

void CFormat::ProcessArgument(Field& field, unsigned long long value)
{
	const wxChar c = field.conversion;
	if (c == wxT('d') || c == wxT('i') || c == wxT('u') || c == wxT('s') || IsOctalOrHex(c)) {
		const wxChar conversion = IsOctalOrHex(c) ? c : wxT('u');
		Print(field, wxT("ll"), conversion, value);
	} else if (c == wxT('c')) {
		ProcessArgument(field, static_cast<wxChar>(value));
	} else if (IsFloatConversion(c)) {
		ProcessArgument(field, static_cast<double>(value));
	} else {
		wxFAIL_MSG(wxT("Integer value passed for non-integer format field: ") + field.text);
	}
}

void CFormat::ProcessArgument(Field& field, double value)
{
	const wxChar c = field.conversion;
	if (!IsFloatConversion(c) && c != wxT('s')) {
		wxFAIL_MSG(wxT("Floating-point value passed for non-floating-point format field: ") + field.text);
		return;
	}
	const wxChar conversion = c == wxT('s') ? wxT('g') : c;
	Print(field, wxT(""), conversion, value);
}

wxString CFormat::GetString() const
{
	if (m_fields.empty()) {
		return m_format;
	}
	// Relies on the fields staying in order of start. For "a%db" fed 7 the field spans 1 to 2, so
	// the parts are "a", "7" and, from position 3, "b". A '%' inside an argument is not read as a
	// format.
	wxString result;
	size_t position = 0;
	for (const Field& field : m_fields) {
		result += m_format.Mid(position, field.start - position);
		result += field.text;
		position = field.end + 1;
	}
	result += m_format.Mid(position);
	return result;
}
