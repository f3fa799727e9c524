#ifndef KAD_COMMON_KADEXCEPTION_H
#define KAD_COMMON_KADEXCEPTION_H

// The exception family of the Kad code. Each exception holds one text,
// composed eagerly at construction from a type prefix and a description, so
// that what() never allocates. Catch sites tell truncated input (CEOFException),
// malformed input (CInvalidPacket) and disk failures (CSafeIOException) apart.
// CKadException is the root of everything the Kad code throws of its own,
// the plain texts of CKadPlainText included.

#include <wx/string.h>

class CKadException {
public:
	CKadException(const wxString& type, const wxString& desc);
	virtual ~CKadException() = default;

	virtual const wxString& what() const { return m_what; }

protected:
	// The text as it stands, without a type prefix.
	explicit CKadException(const wxString& text) : m_what(text) {}

private:
	wxString m_what;
};

struct CRunTimeException : public CKadException {
	CRunTimeException(const wxString& type, const wxString& desc);
};

// A caller passed something unusable.
struct CInvalidParamsEx : public CRunTimeException {
	explicit CInvalidParamsEx(const wxString& desc);
};

// The object is in the wrong state for the call.
struct CInvalidStateEx : public CRunTimeException {
	explicit CInvalidStateEx(const wxString& desc);
};

struct CSafeIOException : public CKadException {
	CSafeIOException(const wxString& type, const wxString& desc);
};

// A read ran past the end of a buffer or file.
struct CEOFException : public CSafeIOException {
	explicit CEOFException(const wxString& desc);
};

struct CIOFailureException : public CSafeIOException {
	explicit CIOFailureException(const wxString& desc);
	CIOFailureException(const wxString& type, const wxString& desc);
};

struct CSeekFailureException : public CIOFailureException {
	explicit CSeekFailureException(const wxString& desc);
};

// The content is malformed.
struct CInvalidPacket : public CKadException {
	explicit CInvalidPacket(const wxString& desc);
};

#endif
