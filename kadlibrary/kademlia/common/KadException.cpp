/*
 * Constructors hand a type label up the chain, each level adding its own prefix in front, until
 * the root joins label and description into the stored text. A CSeekFailureException with
 * description "x" therefore reads "SafeIO::IOFailure::SeekFailure: x".
 */
#include "common/KadException.h"

CKadException::CKadException(const wxString& type, const wxString& desc)
	: m_what(type + wxT(": ") + desc)
{
}

CRunTimeException::CRunTimeException(const wxString& type, const wxString& desc)
	: CKadException(wxT("CRunTimeException::") + type, desc)
{
}

// The label differs from the class name: the text begins with
// "CRunTimeException::CInvalidArgsException: ".
CInvalidParamsEx::CInvalidParamsEx(const wxString& desc)
	: CRunTimeException(wxT("CInvalidArgsException"), desc)
{
}

CInvalidStateEx::CInvalidStateEx(const wxString& desc)
	: CRunTimeException(wxT("CInvalidStateException"), desc)
{
}

CSafeIOException::CSafeIOException(const wxString& type, const wxString& desc)
	: CKadException(wxT("SafeIO::") + type, desc)
{
}

CEOFException::CEOFException(const wxString& desc)
	: CSafeIOException(wxT("EOF"), desc)
{
}

CIOFailureException::CIOFailureException(const wxString& desc)
	: CSafeIOException(wxT("IOFailure"), desc)
{
}

CIOFailureException::CIOFailureException(const wxString& type, const wxString& desc)
	: CSafeIOException(wxT("IOFailure::") + type, desc)
{
}

CSeekFailureException::CSeekFailureException(const wxString& desc)
	: CIOFailureException(wxT("SeekFailure"), desc)
{
}

CInvalidPacket::CInvalidPacket(const wxString& desc)
	: CKadException(wxT("CInvalidPacket"), desc)
{
}
